#include "files.h"

#include "image.h"
#include "platform/atomic_file.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

// libvips has no Windows build here: only the formats with a reader of our
// own (JPEG, PNG, WebP) are read and written; every other one is refused
// with a reason, as on a Linux system without libvips.

namespace pg {

namespace {

std::string reason(DWORD err) {
  char *text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string out =
      n && text ? std::string(text, n) : "error " + std::to_string(err);
  if (text)
    LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' ||
                          out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

} // namespace

// Read whole into memory rather than mapped: a mapping would keep the file
// from being replaced when source and target are one file.
SourceFile::SourceFile(const std::string &path) {
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw Failure(kBadSource, "cannot open: " + reason(GetLastError()));
  auto fail = [h](const std::string &why) {
    CloseHandle(h);
    throw Failure(kBadSource, why);
  };
  BY_HANDLE_FILE_INFORMATION info;
  // Devices and pipes open too; only a file on a disk is read.
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    fail("not a regular file");
  const uint64_t size =
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size == 0)
    fail("file is empty");
  if (size > SIZE_MAX / 2)
    fail("file is too large");
  uint8_t *bytes =
      static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
  if (!bytes)
    fail("not enough memory to read the file");
  size_t done = 0;
  while (done < size) {
    const size_t left = static_cast<size_t>(size) - done;
    const DWORD chunk =
        left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(h, bytes + done, chunk, &got, nullptr) || got == 0) {
      const DWORD err = GetLastError();
      std::free(bytes);
      fail(got == 0 && err == ERROR_SUCCESS ? "file became shorter while read"
                                            : "cannot read: " + reason(err));
    }
    done += got;
  }
  CloseHandle(h);
  data_ = bytes;
  size_ = done;
}

SourceFile::~SourceFile() { std::free(const_cast<uint8_t *>(data_)); }

// The shared atomic file: a hidden temporary file beside the target, marked
// for deletion until it is complete (so a terminated run leaves nothing),
// then MoveFileExA over the target.
void replace_file(const std::string &target, const uint8_t *bytes,
                  size_t size) {
  AtomicFile out;
  if (!out.create(target.c_str()))
    throw Failure(kWriteFailed, std::string("cannot create the file: ") +
                                    std::strerror(out.error()));
  if (!out.write(bytes, size))
    throw Failure(kWriteFailed,
                  std::string("cannot write: ") + std::strerror(out.error()));
  if (!out.commit())
    throw Failure(kWriteFailed, std::string("cannot replace the target: ") +
                                    std::strerror(out.error()));
}

// Windows takes either separator, and so does the tool.
size_t file_name_start(const std::string &path) {
  const size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? 0 : slash + 1;
}

void *open_libvips(std::string &why) {
  why = "not part of the Windows build";
  return nullptr;
}

void *library_symbol(void *, const char *) { return nullptr; }

void set_environment(const char *name, const char *value) {
  _putenv_s(name, value);
}

} // namespace pg
