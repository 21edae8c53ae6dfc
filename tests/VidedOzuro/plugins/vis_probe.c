/* A plug-in for the tests: it reports what it is given by painting it.
 * Pixel (0,0): R,G = the strongest spectrum band between 80 and 2000 Hz
 * (high, low byte), B = the waveform's peak-to-peak (0..255), A = 255.
 * Pixel (1,0): R,G = the host version its init asked for (high, low byte),
 * B = 1 when the host handed a service entry. Pixel (2,0): R,G,B = the
 * frame count's low three bytes.
 * Built as variants: PROBE_NO_HEADER exports no header function,
 * PROBE_INIT_FAILS answers 1 from init. */
#include <sonavi/vis.h>

#include <stddef.h>

#ifndef PROBE_NO_HEADER
static intptr_t g_version;
static int g_services;
static unsigned g_frames;

static void put(sonavi_vis_module* m, int x, int r, int g, int b)
{
    uint8_t* p = m->surface + (size_t)x * 4;
    p[0] = (uint8_t)r;
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)b;
    p[3] = 255;
}

static int init(sonavi_vis_module* m)
{
#ifdef PROBE_INIT_FAILS
    (void)m;
    return 1;
#else
    g_frames = 0;
    g_version = m->request(m, 0, SONAVI_VIS_REQ_VERSION);
    g_services = m->request(m, 0, SONAVI_VIS_REQ_SERVICES) != 0;
    return 0;
#endif
}

static int render(sonavi_vis_module* m)
{
    const int rate = m->sample_rate > 0 ? m->sample_rate : 44100;
    int best = 0, bestLevel = -1;
    for (int band = 0; band < SONAVI_VIS_BANDS; ++band) {
        const int hz = (int)((band + 0.5) * rate / 2 / SONAVI_VIS_BANDS);
        if (hz < 80 || hz > 2000)
            continue;
        if (m->spectrum_data[0][band] > bestLevel) {
            bestLevel = m->spectrum_data[0][band];
            best = band;
        }
    }
    int low = 255, high = 0;
    for (int i = 0; i < SONAVI_VIS_BANDS; ++i) {
        if (m->waveform_data[0][i] < low)
            low = m->waveform_data[0][i];
        if (m->waveform_data[0][i] > high)
            high = m->waveform_data[0][i];
    }
    ++g_frames;
    put(m, 0, best >> 8, best & 255, high - low);
    put(m, 1, (int)(g_version >> 8) & 255, (int)g_version & 255, g_services);
    put(m, 2, (int)(g_frames >> 16) & 255, (int)(g_frames >> 8) & 255, (int)g_frames & 255);
    return 0;
}

static void quit(sonavi_vis_module* m)
{
    (void)m;
}

static sonavi_vis_module g_module = {
    .description = "Probe",
    .latency_ms = 20,
    .delay_ms = 0,
    .spectrum_channels = 2,
    .waveform_channels = 2,
    .init = init,
    .render = render,
    .quit = quit,
};

static sonavi_vis_module* get_module(int index)
{
    return index == 0 ? &g_module : NULL;
}

static sonavi_vis_header g_header = {SONAVI_VIS_VERSION, "Probe", get_module};

__attribute__((visibility("default"))) sonavi_vis_header* sonavi_vis_get_header(void)
{
    return &g_header;
}
#else
__attribute__((visibility("default"))) int sonavi_vis_something_else(void)
{
    return 0;
}
#endif
