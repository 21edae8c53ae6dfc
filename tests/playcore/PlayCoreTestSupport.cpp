/*
 * Renders a 440 Hz stereo tone at 44.1 kHz through a GStreamer pipeline with the given encoder
 * into a file, and returns true only if the pipeline reached end of stream.
 */
#include "tests/playcore/PlayCoreTestSupport.h"

#include <gst/gst.h>

namespace playcore_test {

bool MakeTone(const std::string& path, const std::string& encoder, double seconds)
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    // audiotestsrc emits 1024 samples per buffer by default; for 1.0 s this gives 44100 / 1024 =
    // 43.07, rounded to 43 buffers, about 0.998 s.
    const int buffers = static_cast<int>(seconds * 44100 / 1024 + 0.5);
    const std::string description = "audiotestsrc freq=440 volume=0.5 num-buffers=" + std::to_string(buffers) +
                                    " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + encoder +
                                    " ! filesink location=\"" + path + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        if (error)
            g_error_free(error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks for at most 30 s; a timeout yields no message and therefore counts as failure, as
    // does an error message.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // The pipeline is set back to NULL before the final unref, so the file sink is shut down
    // before the pipeline is released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

}  // namespace playcore_test
