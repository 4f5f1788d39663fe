// One program per user and display (per session on Windows): a start with
// files while the program runs hands the files to it and ends.
//
//   join_running_program(files, on_files)
//                  called once at start, files being the start's own
//                  (absolute paths). When another program of this user
//                  runs on this display and files is not empty, hands them
//                  over; when it takes them, returns handed_over and the
//                  caller ends. Otherwise the start goes on, alone when no
//                  other program runs, else beside_another (a start without
//                  files, or files that could not be handed over). When no
//                  running program takes hand-overs, this one does from now
//                  on: on_files gets the paths of each later start, from the
//                  event loop.
//   hand_over_descriptor()
//                  where the system brings hand-overs through a descriptor
//                  (a socket), the one to watch for reading; -1 where they
//                  come by the event loop's own messages, or this program
//                  takes none.
//   take_hand_over()
//                  called when that descriptor is readable: takes one
//                  waiting hand-over and calls on_files with its paths.
//   leave_running_program()
//                  at a normal end, once the event loop has ended: later
//                  starts no longer hand over to this one. That the program
//                  runs (what the Windows installer looks at) stays true
//                  until the process ends.
//
//   hand_over_message(paths), read_hand_over_message(data, size, paths)
//                  what travels: "MQH1", the number of paths and each path
//                  with its length, every number 4 bytes little-endian.
//                  The reader takes only a whole message within the limits
//                  below whose paths hold no zero byte; paths are data,
//                  never run or interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class StartRole { alone, beside_another, handed_over };

using HandedOverFiles = std::function<void(std::vector<std::string> paths)>;

StartRole join_running_program(const std::vector<std::string> &files,
                               HandedOverFiles on_files);
int hand_over_descriptor();
void take_hand_over();
void leave_running_program();

// Far above what a command line can hold on either system, and small enough
// that a stray message cannot make the program hold much memory.
constexpr std::size_t hand_over_max_bytes = 8u << 20;
constexpr std::size_t hand_over_max_paths = 1u << 16;
constexpr std::size_t hand_over_max_path = 1u << 16;

inline void put_hand_over_number(std::string &out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

inline std::string hand_over_message(const std::vector<std::string> &paths) {
  std::string out = "MQH1";
  put_hand_over_number(out, static_cast<std::uint32_t>(paths.size()));
  for (const std::string &p : paths) {
    put_hand_over_number(out, static_cast<std::uint32_t>(p.size()));
    out += p;
  }
  return out;
}

inline bool read_hand_over_message(const char *data, std::size_t size,
                                   std::vector<std::string> &paths) {
  paths.clear();
  std::vector<std::string> read;
  if (size < 8 || size > hand_over_max_bytes || std::string(data, 4) != "MQH1")
    return false;
  std::size_t at = 4;
  auto number = [&](std::uint32_t &n) {
    if (size - at < 4)
      return false;
    n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]))
           << (8 * i);
    at += 4;
    return true;
  };
  std::uint32_t count = 0;
  if (!number(count) || count > hand_over_max_paths)
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!number(length) || length > hand_over_max_path || size - at < length)
      return false;
    std::string p(data + at, length);
    if (p.find('\0') != std::string::npos)
      return false;
    read.push_back(std::move(p));
    at += length;
  }
  if (at != size)
    return false;
  paths.swap(read);
  return true;
}
