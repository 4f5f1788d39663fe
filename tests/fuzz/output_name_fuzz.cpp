// Any template, source path, counter and moment: the name is built inside its
// buffers, never holds a separator, and its expansion stays within 4095 bytes
// in front of the extension. Also drives replace_first on exact-size heap
// blocks of any capacity.
#include "batch/messages.h"
#include "batch/output_name.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Bytes 1 to 6 stand for whole placeholders and separators, so that random
// input reaches the interesting shapes ("[NAME]" inside a base name, long
// "#" runs) without a dictionary.
std::string with_placeholders(const std::string &raw) {
  static const char *const pieces[] = {"[NAME]",  "[DATE]", "[TIME]",
                                       "#######", "/",      "."};
  std::string out;
  for (char c : raw) {
    unsigned u = static_cast<unsigned char>(c);
    if (u >= 1 && u <= 6)
      out += pieces[u - 1];
    else
      out += c;
  }
  return out;
}

void fail(const char *what) {
  std::fprintf(stderr, "output_name_fuzz: %s\n", what);
  std::abort();
}

void check_replace_first(FuzzedDataProvider &in) {
  std::size_t capacity = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  std::string start = in.ConsumeRandomLengthString(capacity - 1);
  std::string token = in.ConsumeRandomLengthString(16);
  std::string text = in.ConsumeRandomLengthString(64);
  if (start.size() >= capacity)
    return;

  std::unique_ptr<char[]> buf(new char[capacity]);
  std::memcpy(buf.get(), start.c_str(), start.size() + 1);
  std::size_t before = std::strlen(buf.get());
  char *end = replace_first(buf.get(), capacity, token.c_str(), text.c_str());
  if (end < buf.get() || end >= buf.get() + capacity)
    fail("replace_first returned a position outside the buffer");
  std::size_t after = std::strlen(buf.get());
  if (after >= capacity)
    fail("replace_first overfilled the buffer");
  if (end == buf.get() && after != before && std::strlen(text.c_str()) != 0)
    fail("replace_first changed the buffer but reported no replacement");

  replace_all(buf.get(), capacity, token.c_str(), text.c_str());
  if (std::strlen(buf.get()) >= capacity)
    fail("replace_all overfilled the buffer");
}

void check_name(FuzzedDataProvider &in) {
  int counter = in.ConsumeIntegral<int>();
  bool rename_only = in.ConsumeBool();
  LocalTime moment{};
  if (in.ConsumeBool()) {
    moment = LocalTime{in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(),
                         in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(),
                         in.ConsumeIntegral<int>()};
  } else {
    moment = LocalTime{2025, 3, 3, 9, 5};
  }
  set_name_clock([moment] { return moment; });

  std::string path = with_placeholders(in.ConsumeRandomLengthString(600));
  std::string tmpl = with_placeholders(in.ConsumeRemainingBytesAsString());
  const char *t = tmpl.c_str(); // stops at the first zero, like the field

  SourceName source = split_source_name(path.c_str());
  if (source.base.empty() || source.base.find('/') != std::string::npos ||
      source.extension.empty() || source.extension[0] != '.' ||
      source.extension.find('/') != std::string::npos)
    fail("bad split of the source path");

  if (!check_template(t))
    return;

  std::string name = build_output_name(t, source, counter, rename_only);

  // The extension the name must end with, worked out independently.
  std::string extension = source.extension;
  std::size_t length = std::strlen(t);
  if (length >= 1 && length <= 999 && !rename_only) {
    const char *dot = std::strrchr(t + 1, '.');
    if (dot)
      extension = dot;
  }
  if (name.size() < extension.size() ||
      name.compare(name.size() - extension.size(), std::string::npos,
                   extension) != 0)
    fail("name does not end with its extension");
  if (name.size() - extension.size() > 4095)
    fail("expansion longer than 4095 bytes");
  if (name.find('/') != std::string::npos)
    fail("name holds a separator");
  if (name.find('\0') != std::string::npos)
    fail("name holds a zero byte");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No real message box may open; the refusals are simply counted out.
  struct Silent : MessageBoxes {
    void alert(const std::string &) override {}
    void message(const std::string &) override {}
    int choice(const std::string &, const char *, const char *,
               const char *) override {
      return 0;
    }
  };
  static Silent silent;
  use_message_boxes(&silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    check_replace_first(in);
  else
    check_name(in);
  return 0;
}
