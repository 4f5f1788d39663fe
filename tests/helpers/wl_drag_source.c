/* A Wayland client that drags a text/uri-list, as a file manager does.

   wl_drag_source TEXT

   Shows a small magenta window (the tests find it on a screenshot). When a
   pointer button is pressed on it, it starts a drag offering TEXT as
   text/uri-list; the drag ends where the button is released. Prints one word
   per step on standard output: "ready" once the window is shown, "dragging",
   "sent <mime type>" when a target took the text, then "dropped" and
   "finished", or "cancelled". Exits 0 after a drop that the target finished,
   1 when it was cancelled, 2 on errors. Needs WAYLAND_DISPLAY. */

#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

/* Carries out a single drag from a small window and turns the compositor's answers into printed
   words and an exit status. main binds the interfaces and creates the window; after that the work
   is done in listener callbacks run by wl_display_dispatch, which share the static variables
   below. The first surface configure draws the window, a button press on it creates the data
   source, and the events of that source hand over the text and end the run. A callback stops the
   loop in main by setting result. */
enum { WIDTH = 160, HEIGHT = 120 };

static const char *text;
static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct wl_seat *seat;
static struct wl_data_device_manager *manager;
static struct xdg_wm_base *wm_base;
static struct wl_surface *surface;
static struct wl_data_device *data_device;
static struct wl_pointer *pointer;
/* result stays -1 while the run goes on; 0, 1 or 2 ends the loop and becomes the exit status.
   shown follows configured one roundtrip later. dragging is never reset, so a run makes at most
   one drag. */
static int configured, shown, dragging, result = -1;

static void say(const char *what, const char *detail) {
  /* Without a detail the format has a single %s, and printf ignores the surplus argument. */
  printf(detail ? "%s %s\n" : "%s\n", what, detail);
  /* Output to a pipe is fully buffered, so without the flush a waiting test would not see the word
     until the program exits. */
  fflush(stdout);
}

static void source_target(void *data, struct wl_data_source *source,
                          const char *mime_type) {
  (void)data, (void)source, (void)mime_type;
}

static void source_send(void *data, struct wl_data_source *source,
                        const char *mime_type, int32_t fd) {
  (void)data, (void)source;
  size_t left = strlen(text);
  const char *p = text;
  /* write may take fewer bytes than asked, so p and left advance by what it took: if 60 of 100
     bytes go out, the next call offers the last 40. An interrupted call is simply repeated. */
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    p += n;
    left -= (size_t)n;
  }
  /* The receiver reads until end of file, so it learns that the text is complete only when this
     descriptor is closed. */
  close(fd);
  say("sent", mime_type);
}

static void source_cancelled(void *data, struct wl_data_source *source) {
  (void)data;
  wl_data_source_destroy(source);
  say("cancelled", NULL);
  result = 1;
}

static void source_drop_performed(void *data, struct wl_data_source *source) {
  (void)data, (void)source;
  /* The target may still be fetching the text at this point, so result is left alone until the
     finished or cancelled event arrives. */
  say("dropped", NULL);
}

static void source_finished(void *data, struct wl_data_source *source) {
  (void)data;
  wl_data_source_destroy(source);
  say("finished", NULL);
  result = 0;
}

static void source_action(void *data, struct wl_data_source *source,
                          uint32_t action) {
  (void)data, (void)source, (void)action;
}

/* libwayland aborts on an event whose handler is NULL, so the events of no interest here have
   empty functions as well. */
static const struct wl_data_source_listener source_listener = {
    .target = source_target,
    .send = source_send,
    .cancelled = source_cancelled,
    .dnd_drop_performed = source_drop_performed,
    .dnd_finished = source_finished,
    .action = source_action,
};

static void pointer_enter(void *data, struct wl_pointer *p, uint32_t serial,
                          struct wl_surface *s, wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)p, (void)serial, (void)s, (void)x, (void)y;
}
static void pointer_leave(void *data, struct wl_pointer *p, uint32_t serial,
                          struct wl_surface *s) {
  (void)data, (void)p, (void)serial, (void)s;
}
static void pointer_motion(void *data, struct wl_pointer *p, uint32_t time,
                           wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)p, (void)time, (void)x, (void)y;
}
static void pointer_button(void *data, struct wl_pointer *p, uint32_t serial,
                           uint32_t time, uint32_t button, uint32_t state) {
  (void)data, (void)p, (void)time, (void)button;
  /* Whichever button is pressed starts the drag; releases, and presses after the first, are
     ignored. */
  if (state != WL_POINTER_BUTTON_STATE_PRESSED || dragging)
    return;
  struct wl_data_source *source =
      wl_data_device_manager_create_data_source(manager);
  wl_data_source_add_listener(source, &source_listener, NULL);
  wl_data_source_offer(source, "text/uri-list");
  /* The type and the actions have to be set before start_drag; the protocol treats setting actions
     on a source already in use as an error. */
  wl_data_source_set_actions(source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
  /* The serial of this press ties the drag to the button being held; a compositor ignores a
     request without a matching grab. The NULL is the icon: none is shown. */
  wl_data_device_start_drag(data_device, source, surface, NULL, serial);
  dragging = 1;
  say("dragging", NULL);
}
static void pointer_axis(void *data, struct wl_pointer *p, uint32_t time,
                         uint32_t axis, wl_fixed_t value) {
  (void)data, (void)p, (void)time, (void)axis, (void)value;
}

/* Five handlers are enough because the pointer inherits version 1 from the seat; frame and the
   later axis events start at version 5. */
static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter,
    .leave = pointer_leave,
    .motion = pointer_motion,
    .button = pointer_button,
    .axis = pointer_axis,
};

static void seat_capabilities(void *data, struct wl_seat *s, uint32_t caps) {
  (void)data;
  /* Capabilities can be announced more than once; the check on pointer keeps a second object, and
     so doubled button events, from being made. */
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = wl_seat_get_pointer(s);
    wl_pointer_add_listener(pointer, &pointer_listener, NULL);
  }
}
static void seat_name(void *data, struct wl_seat *s, const char *name) {
  (void)data, (void)s, (void)name;
}
static const struct wl_seat_listener seat_listener = {
    .capabilities = seat_capabilities, .name = seat_name};

static void wm_ping(void *data, struct xdg_wm_base *base, uint32_t serial) {
  (void)data;
  /* A client that leaves pings unanswered may be treated as hung by the compositor. */
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {.ping = wm_ping};

/* Called for each interface the compositor announces. The data device manager is bound at version
   3, where drag actions and the dnd_finished event begin; the other interfaces are used only in
   their version 1 form. */
static void global(void *data, struct wl_registry *registry, uint32_t name,
                   const char *interface, uint32_t version) {
  (void)data, (void)version;
  if (!strcmp(interface, wl_compositor_interface.name))
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
  else if (!strcmp(interface, wl_shm_interface.name))
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  else if (!strcmp(interface, wl_seat_interface.name)) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    /* The seat answers the bind with its capabilities, so the listener must be there before events
       are next dispatched. */
    wl_seat_add_listener(seat, &seat_listener, NULL);
  } else if (!strcmp(interface, wl_data_device_manager_interface.name))
    manager =
        wl_registry_bind(registry, name, &wl_data_device_manager_interface, 3);
  else if (!strcmp(interface, xdg_wm_base_interface.name)) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_listener, NULL);
  }
}
static void global_remove(void *data, struct wl_registry *r, uint32_t name) {
  (void)data, (void)r, (void)name;
}
static const struct wl_registry_listener registry_listener = {
    .global = global, .global_remove = global_remove};

/* One magenta buffer, drawn once. */
static struct wl_buffer *magenta_buffer(void) {
  /* Four bytes a pixel: a row is 640 bytes and the whole buffer 640 * 120 = 76800. */
  const int stride = WIDTH * 4, size = stride * HEIGHT;
  int fd = memfd_create("wl_drag_source", MFD_CLOEXEC);
  /* A new memfd is empty, and touching a mapping beyond the end of its file raises SIGBUS, so it
     is given its size first. */
  if (fd < 0 || ftruncate(fd, size) != 0)
    return NULL;
  uint32_t *pixels =
      mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return NULL;
  }
  /* In XRGB8888 the top byte is unused, then come red ff, green 00 and blue ff. */
  for (int i = 0; i < WIDTH * HEIGHT; ++i)
    pixels[i] = 0xffff00ff;
  munmap(pixels, (size_t)size);
  struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer *buffer = wl_shm_pool_create_buffer(
      pool, 0, WIDTH, HEIGHT, stride, WL_SHM_FORMAT_XRGB8888);
  /* The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
     request was made, so pool and descriptor can both go now. */
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

static void surface_configure(void *data, struct xdg_surface *xs,
                              uint32_t serial) {
  (void)data;
  /* The acknowledgement has to come before the commit that answers this configure. */
  xdg_surface_ack_configure(xs, serial);
  /* Only the first configure attaches a buffer. Later ones just commit, which leaves the attached
     content in place. */
  if (!configured) {
    struct wl_buffer *buffer = magenta_buffer();
    if (!buffer) {
      result = 2;
      return;
    }
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, WIDTH, HEIGHT);
  }
  wl_surface_commit(surface);
  configured = 1;
}
static const struct xdg_surface_listener surface_listener = {
    .configure = surface_configure};

/* The suggested size is ignored, so the window stays 160x120. */
static void toplevel_configure(void *data, struct xdg_toplevel *t, int32_t w,
                               int32_t h, struct wl_array *states) {
  (void)data, (void)t, (void)w, (void)h, (void)states;
}
static void toplevel_close(void *data, struct xdg_toplevel *t) {
  (void)data, (void)t;
  result = 1;
}
static const struct xdg_toplevel_listener toplevel_listener = {
    .configure = toplevel_configure, .close = toplevel_close};

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wl_drag_source TEXT\n");
    return 2;
  }
  text = argv[1];
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wl_drag_source: no Wayland display\n");
    return 2;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* The first roundtrip delivers the globals and binds them; the second delivers what the bound
     objects send in reply, above all the seat's capabilities, from which the pointer is made. */
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  if (!compositor || !shm || !seat || !manager || !wm_base) {
    fprintf(stderr, "wl_drag_source: the compositor lacks an interface\n");
    return 2;
  }
  data_device = wl_data_device_manager_get_data_device(manager, seat);
  surface = wl_compositor_create_surface(compositor);
  struct xdg_surface *xs = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xs, &surface_listener, NULL);
  struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "drag source");
  /* xdg-shell wants a first commit without a buffer; the compositor replies with the configure
     event that surface_configure waits for. Attaching a buffer earlier is a protocol error. */
  wl_surface_commit(surface);

  while (result < 0 && wl_display_dispatch(display) != -1) {
    if (configured && !shown) {
      /* "ready" must wait until the compositor has handled the commit made in surface_configure,
         which this roundtrip ensures. */
      wl_display_roundtrip(display);
      shown = 1;
      say("ready", NULL);
    }
  }
  wl_display_disconnect(display);
  /* A negative result here means that the connection failed before a callback settled the outcome. */
  return result < 0 ? 2 : result;
}
