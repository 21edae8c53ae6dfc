/* Visualisation plug-in interface of Sonavi.
 *
 * A plug-in is a shared library named vis_<name>.so in the program's
 * Plugins folder. It exports one C function, sonavi_vis_get_header, that
 * answers a header listing up to 8 modules. The host picks a module, fills
 * in the host fields and calls init once, render once per frame and quit
 * once, all three on one thread of the host's own (never the window's).
 *
 * Drawing: before init and before every render the host points `surface`
 * at a frame of width x height pixels, 32 bits each, laid out R, G, B, A in
 * memory, `stride` bytes per row. render paints the whole frame; the host
 * shows it in its visualisation panel once render has returned. The frame
 * may move between calls: never keep the pointer.
 *
 * Host requests: `request` is the plug-in's way to ask its host window,
 * with the request numbers below; it may only be called from init, render
 * and quit.
 *
 * See docs/plugins.md.
 */
#ifndef SONAVI_VIS_H
#define SONAVI_VIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SONAVI_VIS_VERSION 0x101
#define SONAVI_VIS_MAX_MODULES 8
#define SONAVI_VIS_BANDS 576

/* Requests (the second argument of `request`). */
#define SONAVI_VIS_REQ_VERSION 0     /* answers the host version, 0x5010 */
#define SONAVI_VIS_REQ_INI_FILE 334  /* answers a const char* to the plug-in settings file */
#define SONAVI_VIS_REQ_SERVICES 3025 /* answers a const sonavi_vis_services*, or 0 */

/* Colour roles of the skin, for sonavi_vis_services.skin_color. */
#define SONAVI_VIS_COLOR_BACKGROUND 0
#define SONAVI_VIS_COLOR_BARS 1
#define SONAVI_VIS_COLOR_PEAKS 2
#define SONAVI_VIS_COLOR_WAVE 3

typedef struct sonavi_vis_services {
    int version; /* SONAVI_VIS_VERSION */
    /* 0xAARRGGBB of a colour role of the current skin. */
    uint32_t (*skin_color)(int role);
    /* One line into the program's log. */
    void (*log)(const char* line);
} sonavi_vis_services;

typedef struct sonavi_vis_module sonavi_vis_module;

struct sonavi_vis_module {
    /* Set by the plug-in. */
    const char* description;
    int latency_ms;        /* wanted time between two render calls */
    int delay_ms;          /* how far behind the newest audio the data may lie */
    int spectrum_channels; /* 0, 1 or 2: how many rows of spectrum_data to fill */
    int waveform_channels; /* 0, 1 or 2: how many rows of waveform_data to fill */

    /* Set by the host. */
    void* host_context;
    intptr_t (*request)(sonavi_vis_module* self, intptr_t wparam, intptr_t lparam);
    int sample_rate;
    int channels;
    /* Band i covers i * sample_rate / 2 / 576 Hz and up; 0..255, loudness in dB. */
    unsigned char spectrum_data[2][SONAVI_VIS_BANDS];
    /* 576 consecutive samples, 128 is silence. */
    unsigned char waveform_data[2][SONAVI_VIS_BANDS];
    uint8_t* surface;
    int width;
    int height;
    int stride;

    /* Entries of the plug-in: 0 is success. render answering non-zero ends the run. */
    int (*init)(sonavi_vis_module* self);
    int (*render)(sonavi_vis_module* self);
    void (*quit)(sonavi_vis_module* self);

    void* user_data; /* the plug-in's own */
};

typedef struct sonavi_vis_header {
    int version; /* SONAVI_VIS_VERSION */
    const char* description;
    /* Module i (0-based), or NULL past the last one. */
    sonavi_vis_module* (*get_module)(int index);
} sonavi_vis_header;

typedef sonavi_vis_header* (*sonavi_vis_get_header_fn)(void);
#define SONAVI_VIS_HEADER_SYMBOL "sonavi_vis_get_header"

#ifdef __cplusplus
}
#endif

#endif
