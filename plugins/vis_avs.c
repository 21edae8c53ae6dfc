/* Spectrum bars with falling peak caps over an oscilloscope line, in the
 * colours of the current skin (asked of the host; fixed ones without). */
#include <sonavi/vis.h>

#include <string.h>

#define BARS 32
#define PEAK_HOLD 12 /* frames a cap rests before it falls */

typedef struct {
    int height[BARS];
    int peak[BARS];
    int hold[BARS];
    uint32_t background, bars, peaks, wave;
} state_t;

/* There is one state for the whole library. The single module's init resets it, and the levels,
   caps and colours then carry from frame to frame. */
static state_t g_state;

/* Writes one pixel in the surface's R, G, B, A order, taking red, green and blue from an
   0xAARRGGBB value and making alpha opaque. Points off the frame are dropped, so callers may draw
   past the edges. */
static void put(sonavi_vis_module* m, int x, int y, uint32_t argb)
{
    if (x < 0 || y < 0 || x >= m->width || y >= m->height)
        return;
    uint8_t* p = m->surface + (size_t)y * m->stride + (size_t)x * 4;
    p[0] = (uint8_t)(argb >> 16);
    p[1] = (uint8_t)(argb >> 8);
    p[2] = (uint8_t)argb;
    p[3] = 255;
}

static void fill(sonavi_vis_module* m, int x0, int y0, int x1, int y1, uint32_t argb)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            put(m, x, y, argb);
}

static int init(sonavi_vis_module* m)
{
    memset(&g_state, 0, sizeof g_state);
    g_state.background = 0xff000000u;
    g_state.bars = 0xff2e8b57u;
    g_state.peaks = 0xffe0e0e0u;
    g_state.wave = 0xff87cefau;
    const sonavi_vis_services* services =
        m->request ? (const sonavi_vis_services*)m->request(m, 0, SONAVI_VIS_REQ_SERVICES) : NULL;
    if (services && services->version == SONAVI_VIS_VERSION && services->skin_color) {
        g_state.background = services->skin_color(SONAVI_VIS_COLOR_BACKGROUND);
        g_state.bars = services->skin_color(SONAVI_VIS_COLOR_BARS);
        g_state.peaks = services->skin_color(SONAVI_VIS_COLOR_PEAKS);
        g_state.wave = services->skin_color(SONAVI_VIS_COLOR_WAVE);
    }
    return 0;
}

static int render(sonavi_vis_module* m)
{
    const int w = m->width, h = m->height;
    if (!m->surface || w <= 0 || h <= 0)
        return 0;
    fill(m, 0, 0, w, h, g_state.background);

    /* Music lives in the lower bands: the bars share the first 192 of 576
     * (up to about 7 kHz at 44.1 kHz), more bands per bar higher up. */
    const int barWidth = w / BARS;
    int band = 1;
    for (int b = 0; b < BARS; ++b) {
        /* Bars 0 to 5 take one band each, 6 to 11 two, and so on up to six for bars 30 and 31.
           Starting at band 1, that covers bands 1 to 102. */
        const int span = 1 + b / 6;
        int level = 0;
        for (int i = 0; i < span && band < SONAVI_VIS_BANDS; ++i, ++band) {
            const int v = (m->spectrum_data[0][band] + m->spectrum_data[1][band]) / 2;
            if (v > level)
                level = v;
        }
        /* Below -54 dB counts as nothing. */
        int target = level > 102 ? (level - 102) * h / (255 - 102) : 0;
        /* Bars rise at once but fall a quarter of the gap per frame, rounded up. Falling from 40
           toward 0, a bar goes 40, 30, 22, 16. */
        if (target > g_state.height[b])
            g_state.height[b] = target;
        else
            g_state.height[b] -= (g_state.height[b] - target + 3) / 4;
        /* A cap rides its bar, rests PEAK_HOLD frames after the bar drops, then sinks two pixels a
           frame. An odd cap can reach -1, which the test below leaves undrawn. */
        if (g_state.height[b] >= g_state.peak[b]) {
            g_state.peak[b] = g_state.height[b];
            g_state.hold[b] = PEAK_HOLD;
        } else if (g_state.hold[b] > 0) {
            --g_state.hold[b];
        } else if (g_state.peak[b] > 0) {
            g_state.peak[b] -= 2;
        }
        /* Each bar leaves one pixel free on each side. The w % 32 columns at the right get no bar. */
        const int x0 = b * barWidth + 1, x1 = (b + 1) * barWidth - 1;
        fill(m, x0, h - g_state.height[b], x1, h, g_state.bars);
        if (g_state.peak[b] > 0)
            fill(m, x0, h - g_state.peak[b] - 2, x1, h - g_state.peak[b], g_state.peaks);
    }

    /* The oscilloscope across the whole width, over the bars. */
    int lastY = -1;
    for (int x = 0; x < w; ++x) {
        /* Each column reads a sample spread evenly over the 576. At w = 288, column x reads sample
           2x. */
        const int i = x * SONAVI_VIS_BANDS / w;
        const int v = (m->waveform_data[0][i] + m->waveform_data[1][i]) / 2;
        const int y = h / 2 + (v - 128) * (h / 2) / 128;
        if (lastY < 0)
            lastY = y;
        /* Filling every row between the previous column's point and this one joins the trace into
           a line. */
        const int y0 = lastY < y ? lastY : y, y1 = lastY < y ? y : lastY;
        for (int yy = y0; yy <= y1; ++yy)
            put(m, x, yy, g_state.wave);
        lastY = y;
    }
    return 0;
}

static void quit(sonavi_vis_module* m)
{
    (void)m;
}

static sonavi_vis_module g_module = {
    .description = "Spectrum and oscilloscope",
    .latency_ms = 33,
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

static sonavi_vis_header g_header = {
    .version = SONAVI_VIS_VERSION,
    .description = "Sonavi spectrum",
    .get_module = get_module,
};

__attribute__((visibility("default"))) sonavi_vis_header* sonavi_vis_get_header(void)
{
    return &g_header;
}
