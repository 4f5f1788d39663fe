/* A drag-and-drop source for tests: drops files on an X window the way a
 * file manager does, by the XDND protocol (version 5), without a pointer.
 *
 * Called as:
 *   xdnd_drop [options] [path ...]
 * Options:
 *   --window ID     drop on this top-level window (decimal or 0x hex), at its
 *                   centre unless --at is given.
 *   --at X Y        drop at these root coordinates; without --window the
 *                   XDND-aware window under the point is the target.
 *   --text TEXT     drop TEXT as it stands instead of the file URIs built
 *                   from the paths.
 *   --plain         offer text/plain besides text/uri-list (same text).
 *   --timeout MS    how long to wait for each answer (5000).
 * Each path becomes one line "file://<path>\r\n", every byte but letters,
 * digits, "-._~/" percent-encoded.
 *
 * Prints what happened, one word a line: "accepted" or "refused" (the
 * target's status for the position), then "sent <n>" when the target asked
 * for the data, and "finished".
 * Exit status: 0 accepted, data sent and finished; 2 refused at the position
 * (the drag is then left, as a source does when the drop is not wanted);
 * 3 accepted but the drop was declined without asking for the data;
 * 1 usage error, no target, or a time-out. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

static Display *dpy;
static Window source;
static Atom a_aware, a_enter, a_position, a_status, a_leave, a_drop, a_finished,
    a_selection, a_copy, a_uri_list, a_plain, a_targets;
static char *data;
static size_t data_len;
static int timeout_ms = 5000;

static long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

/* The next event, or 0 when none came within the time-out. */
static int next_event(XEvent *ev, long deadline) {
  for (;;) {
    if (XPending(dpy)) {
      XNextEvent(dpy, ev);
      return 1;
    }
    long left = deadline - now_ms();
    if (left <= 0)
      return 0;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    struct timeval tv = {left / 1000, (left % 1000) * 1000};
    select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
  }
}

static void send_message(Window target, Atom type, long d0, long d1, long d2,
                         long d3, long d4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = d0;
  ev.xclient.data.l[1] = d1;
  ev.xclient.data.l[2] = d2;
  ev.xclient.data.l[3] = d3;
  ev.xclient.data.l[4] = d4;
  XSendEvent(dpy, target, False, NoEventMask, &ev);
  XFlush(dpy);
}

static int xdnd_version(Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *prop = NULL;
  int version = -1;
  if (XGetWindowProperty(dpy, w, a_aware, 0, 1, False, AnyPropertyType, &type,
                         &format, &n, &after, &prop) == Success &&
      prop && n == 1 && format == 32)
    version = (int)*(long *)prop;
  if (prop)
    XFree(prop);
  return version;
}

/* The innermost-first search a file manager makes: down from the root
 * through the windows under the point, to the first one that is XDND-aware. */
static Window aware_window_at(int x, int y) {
  Window root = DefaultRootWindow(dpy), cur = root, child;
  int dx, dy;
  for (;;) {
    if (!XTranslateCoordinates(dpy, root, cur, x, y, &dx, &dy, &child) ||
        child == None)
      return None;
    cur = child;
    if (xdnd_version(cur) >= 0)
      return cur;
  }
}

/* A server time stamp: the time of a property change on our own window. */
static Time server_time(void) {
  XEvent ev;
  XChangeProperty(dpy, source, XA_WM_NAME, XA_STRING, 8, PropModeAppend,
                  (const unsigned char *)"", 0);
  XFlush(dpy);
  long deadline = now_ms() + timeout_ms;
  while (next_event(&ev, deadline))
    if (ev.type == PropertyNotify && ev.xproperty.window == source)
      return ev.xproperty.time;
  return CurrentTime;
}

static void append(const char *s, size_t n) {
  data = realloc(data, data_len + n + 1);
  memcpy(data + data_len, s, n);
  data_len += n;
  data[data_len] = '\0';
}

static void append_uri(const char *path) {
  static const char hex[] = "0123456789ABCDEF";
  append("file://", 7);
  for (const unsigned char *p = (const unsigned char *)path; *p; ++p) {
    int plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                (*p >= '0' && *p <= '9') || strchr("-._~/", *p);
    if (plain) {
      append((const char *)p, 1);
    } else {
      char esc[3] = {'%', hex[*p >> 4], hex[*p & 15]};
      append(esc, 3);
    }
  }
  append("\r\n", 2);
}

/* Returns 1 when the dropped text itself was handed over. */
static int answer_request(XSelectionRequestEvent *req, int plain) {
  int sent = 0;
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = req->requestor;
  reply.xselection.selection = req->selection;
  reply.xselection.target = req->target;
  reply.xselection.time = req->time;
  reply.xselection.property = None;
  Atom property = req->property != None ? req->property : req->target;
  if (req->target == a_targets) {
    Atom list[3] = {a_targets, a_uri_list, a_plain};
    XChangeProperty(dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace,
                    (unsigned char *)list, plain ? 3 : 2);
    reply.xselection.property = property;
  } else if (req->target == a_uri_list || (plain && req->target == a_plain)) {
    XChangeProperty(dpy, req->requestor, property, req->target, 8,
                    PropModeReplace, (unsigned char *)data, (int)data_len);
    reply.xselection.property = property;
    printf("sent %zu\n", data_len);
    fflush(stdout);
    sent = 1;
  }
  XSendEvent(dpy, req->requestor, False, NoEventMask, &reply);
  XFlush(dpy);
  return sent;
}

static int usage(void) {
  fputs("usage: xdnd_drop [--window ID] [--at X Y] [--text TEXT] [--plain] "
        "[--timeout MS] [path ...]\n",
        stderr);
  return 1;
}

int main(int argc, char **argv) {
  Window target = None;
  int x = -1, y = -1, have_point = 0, plain = 0, have_text = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (!strcmp(argv[i], "--window") && i + 1 < argc) {
      target = (Window)strtoul(argv[++i], NULL, 0);
    } else if (!strcmp(argv[i], "--at") && i + 2 < argc) {
      x = atoi(argv[++i]);
      y = atoi(argv[++i]);
      have_point = 1;
    } else if (!strcmp(argv[i], "--text") && i + 1 < argc) {
      ++i;
      append(argv[i], strlen(argv[i]));
      have_text = 1;
    } else if (!strcmp(argv[i], "--plain")) {
      plain = 1;
    } else if (!strcmp(argv[i], "--timeout") && i + 1 < argc) {
      timeout_ms = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--")) {
      ++i;
      break;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return usage();
    } else {
      break;
    }
  }
  for (; i < argc; ++i)
    if (!have_text)
      append_uri(argv[i]);
  if (!data)
    append("", 0);
  if (target == None && !have_point)
    return usage();

  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fputs("xdnd_drop: cannot open display\n", stderr);
    return 1;
  }
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_leave = XInternAtom(dpy, "XdndLeave", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_uri_list = XInternAtom(dpy, "text/uri-list", False);
  a_plain = XInternAtom(dpy, "text/plain", False);
  a_targets = XInternAtom(dpy, "TARGETS", False);

  Window root = DefaultRootWindow(dpy);
  if (target != None && !have_point) {
    XWindowAttributes wa;
    Window child;
    if (!XGetWindowAttributes(dpy, target, &wa) ||
        !XTranslateCoordinates(dpy, target, root, wa.width / 2, wa.height / 2,
                               &x, &y, &child)) {
      fputs("xdnd_drop: no such window\n", stderr);
      return 1;
    }
  }
  if (target == None)
    target = aware_window_at(x, y);
  int version = target != None ? xdnd_version(target) : -1;
  if (version < 0) {
    fputs("xdnd_drop: no XDND-aware window there\n", stderr);
    return 1;
  }
  if (version > 5)
    version = 5;

  source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, source, PropertyChangeMask);
  Time stamp = server_time();
  XSetSelectionOwner(dpy, a_selection, source, stamp);

  send_message(target, a_enter, (long)source, (long)version << 24,
               (long)a_uri_list, plain ? (long)a_plain : 0, 0);
  // The protocol packs the root position as two 16-bit fields: masked
  // first, so a point left of or above the screen shifts no sign bit.
  send_message(target, a_position, (long)source, 0,
               ((long)(x & 0xffff) << 16) | (long)(y & 0xffff), (long)stamp,
               (long)a_copy);

  XEvent ev;
  long deadline = now_ms() + timeout_ms;
  int status = -1;
  while (status < 0) {
    if (!next_event(&ev, deadline)) {
      fputs("xdnd_drop: no status from the target\n", stderr);
      return 1;
    }
    if (ev.type == ClientMessage && ev.xclient.message_type == a_status)
      status = ev.xclient.data.l[1] & 1;
    else if (ev.type == SelectionRequest)
      answer_request(&ev.xselectionrequest, plain);
  }
  puts(status ? "accepted" : "refused");
  fflush(stdout);
  if (!status) {
    send_message(target, a_leave, (long)source, 0, 0, 0, 0);
    XCloseDisplay(dpy);
    return 2;
  }

  send_message(target, a_drop, (long)source, 0, (long)stamp, 0, 0);
  int sent = 0;
  deadline = now_ms() + timeout_ms;
  for (;;) {
    if (!next_event(&ev, deadline)) {
      fputs("xdnd_drop: the target did not finish the drop\n", stderr);
      return 1;
    }
    if (ev.type == SelectionRequest) {
      sent |= answer_request(&ev.xselectionrequest, plain);
    } else if (ev.type == ClientMessage &&
               ev.xclient.message_type == a_finished) {
      break;
    }
  }
  puts("finished");
  XCloseDisplay(dpy);
  free(data);
  return sent ? 0 : 3;
}
