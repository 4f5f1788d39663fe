#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// The running program listens on a Unix socket named by the user and the
// display. In the user's runtime folder (private to the user) nobody else
// can take the name; without one, the name is in the abstract namespace,
// which anyone may bind, so both ends check who is at the other one
// (SO_PEERCRED) and talk only to the same user.

namespace {

int listener = -1;
std::string socket_path; // empty for an abstract name
std::string display;     // the display's part of the names
ino_t socket_inode = 0;
HandedOverFiles handler;

// How long a start waits for the running program to take its files. The
// running program answers from its event loop, which turns at least every
// tenth of a second even during a batch.
const int answer_ms = 10000;
// How long the running program waits for a started connection's message.
const int message_ms = 2000;

// FNV-1a: a display name too long for a socket name is shortened to this.
std::uint64_t fnv1a(const std::string &s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The display this start talks to, as the toolkit picks it: Wayland where
// a compositor is named (unless told to use X11), else the X display
// without its screen number (":0.0" and ":0" are one display). Empty when
// there is none.
std::string display_key() {
  const char *backend = std::getenv("FLTK_BACKEND");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  std::string key;
  if (wayland && *wayland && !(backend && std::strcmp(backend, "x11") == 0)) {
    key = std::string("wl-") + wayland;
  } else {
    const char *x = std::getenv("DISPLAY");
    if (!x || !*x)
      return "";
    key = std::string("x-") + x;
    const std::size_t colon = key.rfind(':');
    const std::size_t dot = key.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon)
      key.erase(dot);
  }
  for (char &c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '-' || c == '.'))
      c = '_';
  if (key.size() > 40) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fnv1a(key)));
    key = key.substr(0, 3) + hex;
  }
  return key;
}

// The user's runtime folder when it is what it should be: a folder of the
// user's own that nobody else may enter.
std::string runtime_folder() {
  const char *dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/')
    return "";
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return "";
  return dir;
}

struct Address {
  sockaddr_un un;
  socklen_t length;
};

bool make_address(const std::string &key, Address &a) {
  std::memset(&a.un, 0, sizeof a.un);
  a.un.sun_family = AF_UNIX;
  const std::string folder = runtime_folder();
  const std::string name = "marbelquist-" + key;
  if (!folder.empty()) {
    const std::string path = folder + "/" + name + ".socket";
    if (path.size() < sizeof a.un.sun_path) {
      socket_path = path;
      std::memcpy(a.un.sun_path, path.c_str(), path.size() + 1);
      a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                        path.size() + 1);
      return true;
    }
  }
  // The abstract name starts with a zero byte and carries the user's id.
  const std::string abstract =
      name + "-" + std::to_string(static_cast<unsigned long>(getuid()));
  if (abstract.size() + 1 > sizeof a.un.sun_path)
    return false;
  std::memcpy(a.un.sun_path + 1, abstract.data(), abstract.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                    abstract.size());
  return true;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == getuid();
}

// Held while a start decides whether a program runs, so that two starts
// at once never both take the name, nor one remove the other's socket. The
// lock is an abstract name bound for the moment: it leaves no file behind
// and goes with a start that dies holding it. One that never lets go
// (stopped in a debugger), or another user holding the name, does not stop
// this start for long: it goes on without the lock.
struct NameLock {
  int fd = -1;
  explicit NameLock(const std::string &key) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    const std::string name =
        "marbelquist-lock-" +
        std::to_string(static_cast<unsigned long>(getuid())) + "-" + key;
    if (name.size() + 1 > sizeof un.sun_path)
      return;
    std::memcpy(un.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + 1 + name.size());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return;
    for (int i = 0; i < 250; ++i) {
      if (bind(fd, reinterpret_cast<const sockaddr *>(&un), length) == 0)
        return;
      if (errno != EADDRINUSE)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    fd = -1;
  }
  ~NameLock() {
    if (fd >= 0)
      close(fd);
  }
  NameLock(const NameLock &) = delete;
  NameLock &operator=(const NameLock &) = delete;
};

int unix_socket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// A connection to the running program of this user, or -1; nobody_there
// when the name is free or stale, not merely busy.
int connect_to_running(const Address &a, bool &nobody_there) {
  nobody_there = false;
  int fd = unix_socket();
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a.un), a.length) != 0) {
    nobody_there = errno == ECONNREFUSED || errno == ENOENT;
    close(fd);
    return -1;
  }
  if (!same_user(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string &data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The files sent, then the running program's one-byte answer once it has
// them. Without an answer in time, this start keeps its files: the
// connection is closed first, so that a late reader cannot answer any more
// and takes nothing.
bool hand_over(int fd, const std::vector<std::string> &files) {
  if (!send_all(fd, hand_over_message(files)) || shutdown(fd, SHUT_WR) != 0)
    return false;
  pollfd p{fd, POLLIN, 0};
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      break;
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR)
      continue;
    break;
  }
  char answer = 0;
  ssize_t n = recv(fd, &answer, 1, MSG_DONTWAIT);
  return n == 1 && answer == 'K';
}

bool listen_on(const Address &a) {
  int fd = unix_socket();
  if (fd < 0)
    return false;
  if (!socket_path.empty()) {
    // Left by a program that did not end normally: nobody answered on it.
    struct stat st;
    if (lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      unlink(socket_path.c_str());
  }
  if (bind(fd, reinterpret_cast<const sockaddr *>(&a.un), a.length) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return false;
  }
  // Readiness says a start is waiting; taking it must never wait when the
  // start has gone again meanwhile.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct stat st;
  if (!socket_path.empty() && stat(socket_path.c_str(), &st) == 0)
    socket_inode = st.st_ino;
  listener = fd;
  return true;
}

} // namespace

StartRole join_running_program(const std::vector<std::string> &files,
                               HandedOverFiles on_files) {
  const std::string key = display_key();
  Address a;
  if (key.empty() || !make_address(key, a))
    return StartRole::alone;
  display = key;
  NameLock lock(display);
  bool nobody_there = false;
  int running = connect_to_running(a, nobody_there);
  if (running >= 0) {
    const bool taken = !files.empty() && hand_over(running, files);
    close(running);
    return taken ? StartRole::handed_over : StartRole::beside_another;
  }
  // A program that is there but cannot be reached now keeps its name.
  if (!nobody_there && !socket_path.empty())
    return StartRole::beside_another;
  // Nobody of this user answers: this program takes the name. Where
  // another user holds an abstract name, it goes on without hand-overs.
  if (listen_on(a))
    handler = std::move(on_files);
  return StartRole::alone;
}

int hand_over_descriptor() { return listener; }

void take_hand_over() {
  if (listener < 0)
    return;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  if (!same_user(fd)) {
    close(fd);
    return;
  }
  timeval wait{message_ms / 1000, (message_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string message;
  char buffer[65536];
  bool whole = false;
  while (message.size() <= hand_over_max_bytes) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      whole = true;
    if (n <= 0)
      break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<std::string> paths;
  const bool read =
      whole && read_hand_over_message(message.data(), message.size(), paths);
  // Taken only when the start still waits to hear it: one that gave up
  // goes on with its files itself.
  const bool answered = read && send(fd, "K", 1, MSG_NOSIGNAL) == 1;
  close(fd);
  if (!answered || !handler)
    return;
  // A name only means something from the folder it was given in; the start
  // sends whole paths, and any other comes as a name that leads nowhere.
  for (std::string &p : paths)
    if (!p.empty() && p[0] != '/')
      p.clear();
  handler(std::move(paths));
}

void leave_running_program() {
  if (listener < 0)
    return;
  NameLock lock(display);
  struct stat st;
  // Only this program's own socket: after a stale one was taken over, the
  // name may be another program's.
  if (!socket_path.empty() && stat(socket_path.c_str(), &st) == 0 &&
      st.st_ino == socket_inode)
    unlink(socket_path.c_str());
  close(listener);
  listener = -1;
}
