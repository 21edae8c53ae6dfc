#include "platform/audio/SinkBuilder.h"

#include <cstdlib>

std::string AudioSinkDescription()
{
    const char* description = std::getenv(kAudioSinkVariable);
    return description != nullptr ? description : "";
}

TGstElementPtr BuildAudioSink(const std::string& description, std::string& error)
{
    if (description.empty()) {
        GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
        if (sink == nullptr) {
            error = "autoaudiosink is not installed";
            return {};
        }
        // Our reference must not be the floating one, or playbin would sink
        // it and our unref would drop playbin's.
        return TGstElementPtr(GST_ELEMENT(gst_object_ref_sink(sink)));
    }
    GError* rawError = nullptr;
    // Ghost pads make a chain ("audioconvert ! wavenc ! filesink") usable as
    // one sink element.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &rawError);
    TGErrorPtr parseError(rawError);
    if (bin == nullptr || parseError) {
        error = std::string(kAudioSinkVariable) + " \"" + description +
                "\" is not a usable sink: " + (parseError ? parseError->message : "no element");
        // A parse with a recoverable error still hands back a floating bin.
        if (bin != nullptr)
            gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    return TGstElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
}
