// quorvel-virtual-pointer: a pointer for wlroots compositors whose seat has none (headless sway),
// through the wlr virtual-pointer protocol.
//
//   quorvel-virtual-pointer [--size WxH] STEP...
//   steps: move X Y | click [left|right|middle] | scroll N (notches, positive is down) | sleep MS
//
// Positions are in the output layout's pixels; --size gives its extent when it is not the first
// output's mode (scaled or several outputs).

#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-pointer-protocol.h"

// Filled by the registry and output listeners during the roundtrips. width and height come either
// from --size or from the first output's current mode.
struct state {
  struct wl_seat* seat;
  struct wl_output* output;
  struct zwlr_virtual_pointer_manager_v1* manager;
  int32_t width;
  int32_t height;
};

// Every slot of the output listener is filled, since the dispatcher calls the handler of whichever
// event arrives; only the mode event matters here.
static void OutputGeometry(void* data, struct wl_output* o, int32_t x, int32_t y, int32_t pw, int32_t ph, int32_t sub,
                           const char* make, const char* model, int32_t transform) {
  (void)data, (void)o, (void)x, (void)y, (void)pw, (void)ph, (void)sub, (void)make, (void)model, (void)transform;
}

static void OutputMode(void* data, struct wl_output* o, uint32_t flags, int32_t w, int32_t h, int32_t refresh) {
  (void)o, (void)refresh;
  struct state* s = data;
  // Only the current mode counts, and only while width is still 0. A --size of 3840x1080, set
  // before connecting, therefore survives an output reporting 1920x1080.
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0 && s->width == 0) {
    s->width = w;
    s->height = h;
  }
}

static void OutputDone(void* data, struct wl_output* o) { (void)data, (void)o; }
static void OutputScale(void* data, struct wl_output* o, int32_t f) { (void)data, (void)o, (void)f; }

static const struct wl_output_listener kOutputListener = {
    .geometry = OutputGeometry, .mode = OutputMode, .done = OutputDone, .scale = OutputScale};

// Binds the first seat and the first output. The output is bound at version 2 and gets the
// listener. The manager is bound at the advertised version, capped at 2. The seat stays NULL when
// none is offered.
static void Global(void* data, struct wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
  struct state* s = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && s->seat == NULL) {
    s->seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, wl_output_interface.name) == 0 && s->output == NULL) {
    s->output = wl_registry_bind(r, name, &wl_output_interface, 2);
    wl_output_add_listener(s->output, &kOutputListener, s);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    s->manager = wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, version < 2 ? version : 2);
  }
}

static void GlobalRemove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }

static const struct wl_registry_listener kRegistryListener = {.global = Global, .global_remove = GlobalRemove};

// Monotonic milliseconds, cut to 32 bits by the cast.
static uint32_t NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static int Usage(const char* problem) {
  fprintf(stderr,
          "quorvel-virtual-pointer: %s\n"
          "usage: quorvel-virtual-pointer [--size WxH] STEP...\n"
          "steps: move X Y | click [left|right|middle] | scroll N | sleep MS\n",
          problem);
  return 2;
}

// Base 10, and the whole text must be consumed: "12px" and "" are rejected.
static int ParseNumber(const char* text, long* out) {
  char* end = NULL;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0') return 0;
  *out = v;
  return 1;
}

int main(int argc, char** argv) {
  struct state s = {0};
  int first = 1;
  // --size is recognised only as the first argument, and needs its value right after it.
  if (argc > 2 && strcmp(argv[1], "--size") == 0) {
    if (sscanf(argv[2], "%dx%d", &s.width, &s.height) != 2 || s.width <= 0 || s.height <= 0) {
      return Usage("--size wants WxH");
    }
    first = 3;
  }
  // "--help" is honoured only as the first argument, and goes through Usage, so it exits 2.
  if (first >= argc || strcmp(argv[1], "--help") == 0) return Usage("no steps");

  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "quorvel-virtual-pointer: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &s);
  // The first roundtrip delivers the globals and binds them. The second delivers the events of the
  // bound output, among them its modes.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  if (s.manager == NULL) {
    fprintf(stderr, "quorvel-virtual-pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  if (s.width <= 0 || s.height <= 0) {
    fprintf(stderr, "quorvel-virtual-pointer: no output size known; give --size\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s.manager, s.seat);

  int status = 0;
  // Each step advances i past its own arguments. A step missing an argument falls to "unknown
  // step", and the first bad step ends the run with status 2.
  for (int i = first; i < argc && status == 0; ++i) {
    const char* step = argv[i];
    if (strcmp(step, "move") == 0 && i + 2 < argc) {
      long x = 0, y = 0;
      // The bounds include the edge, so x equal to the width is accepted.
      if (!ParseNumber(argv[i + 1], &x) || !ParseNumber(argv[i + 2], &y) || x < 0 || y < 0 || x > s.width ||
          y > s.height) {
        status = Usage("move wants X Y inside the output");
        break;
      }
      // The position is given against the layout's extent. "move 960 540" with an extent of
      // 1920x1080 lands in the middle.
      zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), (uint32_t)x, (uint32_t)y, (uint32_t)s.width,
                                              (uint32_t)s.height);
      zwlr_virtual_pointer_v1_frame(pointer);
      i += 2;
    } else if (strcmp(step, "click") == 0) {
      uint32_t button = BTN_LEFT;
      // The button word is optional. Any other word after click is left as the next step, so
      // "click sleep 100" clicks left, then sleeps.
      if (i + 1 < argc && strcmp(argv[i + 1], "right") == 0) button = BTN_RIGHT, ++i;
      else if (i + 1 < argc && strcmp(argv[i + 1], "middle") == 0) button = BTN_MIDDLE, ++i;
      else if (i + 1 < argc && strcmp(argv[i + 1], "left") == 0) ++i;
      zwlr_virtual_pointer_v1_button(pointer, NowMs(), button, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
      // Flushing before the 30 ms pause sends the press on its own, rather than together with the
      // release in one buffer.
      wl_display_flush(display);
      usleep(30000);
      zwlr_virtual_pointer_v1_button(pointer, NowMs(), button, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (strcmp(step, "scroll") == 0 && i + 1 < argc) {
      long notches = 0;
      if (!ParseNumber(argv[i + 1], &notches)) {
        status = Usage("scroll wants a number of notches");
        break;
      }
      zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
      // Each notch is 15 units of axis value, with the notch count as the discrete step. "scroll
      // -2" sends -30 and -2, upward.
      zwlr_virtual_pointer_v1_axis_discrete(pointer, NowMs(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                            wl_fixed_from_int((int)(notches * 15)), (int32_t)notches);
      zwlr_virtual_pointer_v1_frame(pointer);
      ++i;
    } else if (strcmp(step, "sleep") == 0 && i + 1 < argc) {
      long ms = 0;
      if (!ParseNumber(argv[i + 1], &ms) || ms < 0) {
        status = Usage("sleep wants milliseconds");
        break;
      }
      // Queued steps are flushed first, so they reach the compositor before the pause, not after
      // it.
      wl_display_flush(display);
      usleep((useconds_t)ms * 1000);
      ++i;
    } else {
      status = Usage("unknown step");
      break;
    }
    // The roundtrip after each step waits until the compositor has handled it, which keeps steps
    // and sleeps in order.
    wl_display_roundtrip(display);
  }

  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(s.manager);
  // This roundtrip sends the destroy requests before the connection closes.
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return status;
}
