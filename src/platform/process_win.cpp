#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <io.h>

namespace {

// Enough for the last lines of any message; a tool that writes megabytes to
// its error output must not make the program hold them.
constexpr std::size_t kept_errors = 4096;

// The exit code TerminateProcess gives; the end is then reported as forced.
constexpr UINT stopped_code = 0xC000013A;

// One word of a command line as the C runtime's parser reads it back: in
// quotes when it holds blanks or quotes (or is empty), a quote escaped by a
// backslash, and backslashes doubled only where a quote follows them.
void append_quoted(std::string &line, const std::string &word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += word;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char ch : word) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    if (ch == '"')
      line.append(backslashes * 2 + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += ch;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

HANDLE inheritable_null() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// A handle of ours made inheritable as a copy, or the null device when there
// is none (a program without a console has no standard handles).
HANDLE inheritable_copy(HANDLE h, HANDLE null_device) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return null_device;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0,
                       TRUE, DUPLICATE_SAME_ACCESS))
    return null_device;
  return copy;
}

std::string quoted_command_line(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &w : words) {
    if (!line.empty())
      line += ' ';
    append_quoted(line, w);
  }
  return line;
}

// The name of a "NAME=value" entry, with its '=', in upper case: Windows
// does not tell names apart by case.
std::string variable_of(const std::string &entry) {
  std::string::size_type eq = entry.find('=', 1);
  std::string name =
      eq == std::string::npos ? entry + '=' : entry.substr(0, eq + 1);
  for (char &c : name)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// This process's environment block with the given entries in place of the
// variables they name: "NAME=value" strings each ended by a zero, and one
// more zero at the end.
std::string child_environment(const std::vector<std::string> &added) {
  std::string block;
  char *own = GetEnvironmentStringsA();
  for (const char *e = own; e && *e; e += std::strlen(e) + 1) {
    const std::string entry(e);
    bool replaced = false;
    for (const std::string &a : added)
      replaced = replaced || variable_of(entry) == variable_of(a);
    if (!replaced)
      block.append(entry).push_back('\0');
  }
  if (own)
    FreeEnvironmentStringsA(own);
  for (const std::string &a : added)
    block.append(a).push_back('\0');
  block.push_back('\0');
  return block;
}

} // namespace

void force_process_polling(bool) {
  // The process handle is always there to wait on.
}

ChildProcess::~ChildProcess() {
  if (process_) {
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    CloseHandle(static_cast<HANDLE>(process_));
  }
  if (errors_pipe_)
    CloseHandle(static_cast<HANDLE>(errors_pipe_));
}

bool ChildProcess::start(const std::vector<std::string> &words, bool capture,
                         const std::vector<std::string> &environment) {
  if (process_ || words.empty())
    return false;
  exit_code_ = -1;
  errors_.clear();
  std::string line = quoted_command_line(words);

  HANDLE null_device = inheritable_null();
  if (null_device == INVALID_HANDLE_VALUE)
    return false;
  HANDLE errors_read = nullptr, errors_write = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&errors_read, &errors_write, &sa, 0)) {
      CloseHandle(null_device);
      return false;
    }
    // Only the child's end is inherited: with ours in the child too, the
    // pipe would never report its end.
    SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE out = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE), null_device);
  HANDLE err =
      capture ? errors_write
              : inheritable_copy(GetStdHandle(STD_ERROR_HANDLE), null_device);

  STARTUPINFOEXA info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  info.StartupInfo.wShowWindow = SW_HIDE;
  info.StartupInfo.hStdInput = null_device;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;

  // Only these handles go to the child, whatever else of ours a library
  // has made inheritable.
  HANDLE handed[3] = {null_device, out, err};
  DWORD handed_count = 1;
  if (out != null_device)
    handed[handed_count++] = out;
  if (err != null_device && err != out)
    handed[handed_count++] = err;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::string list_room(list_size, '\0');
  auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&list_room[0]);
  DWORD flags = CREATE_NO_WINDOW;
  if (list_size && InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  handed, handed_count * sizeof(HANDLE),
                                  nullptr, nullptr)) {
      info.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      DeleteProcThreadAttributeList(list);
    }
  }

  std::string env_block;
  if (!environment.empty())
    env_block = child_environment(environment);
  PROCESS_INFORMATION pi{};
  // The program file is named apart from the command line, so the system
  // neither searches the path nor splits a name with blanks its own way.
  BOOL started =
      CreateProcessA(words[0].c_str(), &line[0], nullptr, nullptr, TRUE, flags,
                     env_block.empty() ? nullptr : &env_block[0], nullptr,
                     &info.StartupInfo, &pi);
  // Kept for the caller through the clean-up below, which may overwrite it.
  const DWORD why = started ? 0 : GetLastError();
  if (info.lpAttributeList)
    DeleteProcThreadAttributeList(list);
  if (out != null_device)
    CloseHandle(out);
  if (err != null_device)
    CloseHandle(err);
  CloseHandle(null_device);
  if (!started) {
    if (errors_read)
      CloseHandle(errors_read);
    SetLastError(why);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  id_ = static_cast<long>(pi.dwProcessId);
  errors_pipe_ = errors_read;
  return true;
}

// Takes what the child has written so far without blocking: a pipe left
// full would stop a talkative child for ever. Passed on to our own error
// output as well.
void ChildProcess::drain_errors() {
  if (!errors_pipe_)
    return;
  HANDLE pipe = static_cast<HANDLE>(errors_pipe_);
  char buf[4096];
  for (;;) {
    DWORD ready = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) {
      // Every writer has gone.
      CloseHandle(pipe);
      errors_pipe_ = nullptr;
      return;
    }
    if (ready == 0)
      return;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, ready < sizeof buf ? ready : sizeof buf, &n,
                  nullptr) ||
        n == 0) {
      CloseHandle(pipe);
      errors_pipe_ = nullptr;
      return;
    }
    std::fwrite(buf, 1, n, stderr);
    errors_.append(buf, n);
    if (errors_.size() > kept_errors)
      errors_.erase(0, errors_.size() - kept_errors);
  }
}

void ChildProcess::reaped(int status) {
  exit_code_ = status;
  id_ = -1;
  CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
  drain_errors();
  if (errors_pipe_) {
    // Left open only by something the tool started and left running.
    CloseHandle(static_cast<HANDLE>(errors_pipe_));
    errors_pipe_ = nullptr;
  }
}

bool ChildProcess::wait_for_end(int timeout_ms) {
  if (!process_)
    return true;
  HANDLE process = static_cast<HANDLE>(process_);
  const ULONGLONG deadline =
      GetTickCount64() +
      static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    drain_errors();
    ULONGLONG now = GetTickCount64();
    DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    // Short slices while the error output is read; the wait itself returns
    // at the moment of the end.
    DWORD slice = errors_pipe_ && left > 10 ? 10 : left;
    DWORD r = WaitForSingleObject(process, slice);
    if (r == WAIT_OBJECT_0) {
      DWORD code = 0;
      int status = -1;
      if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE &&
          code != stopped_code)
        status = static_cast<int>(code);
      reaped(status);
      return true;
    }
    if (r == WAIT_FAILED || left == 0)
      return false;
  }
}

void ChildProcess::stop(int grace_ms) {
  if (!process_)
    return;
  // A console program without a console of its own can be asked nothing:
  // it gets the grace to finish what it is doing, then is ended. Its
  // unfinished output file is marked for deletion and goes with it.
  if (wait_for_end(grace_ms))
    return;
  TerminateProcess(static_cast<HANDLE>(process_), stopped_code);
  while (!wait_for_end(1000)) {
  }
}

void ChildProcess::ask_to_end() {
  // A console program without a console of its own can be asked nothing;
  // stop() gives it its grace.
}

void wait_for_any(const std::vector<ChildProcess *> &children, int timeout_ms) {
  const ULONGLONG deadline =
      GetTickCount64() +
      static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    std::vector<HANDLE> handles;
    std::vector<ChildProcess *> owners;
    for (ChildProcess *c : children) {
      if (!c || !c->process_)
        continue;
      c->drain_errors();
      if (handles.size() < MAXIMUM_WAIT_OBJECTS) {
        handles.push_back(static_cast<HANDLE>(c->process_));
        owners.push_back(c);
      }
    }
    if (handles.empty())
      return;
    ULONGLONG now = GetTickCount64();
    DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    // Short slices while error output is read; the wait itself returns at
    // the moment of an end.
    DWORD r =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                               handles.data(), FALSE, left > 10 ? 10 : left);
    if (r < WAIT_OBJECT_0 + handles.size()) {
      // Every child that has ended by now, not only the first one found.
      for (ChildProcess *c : owners)
        c->wait_for_end(0);
      return;
    }
    if (r == WAIT_FAILED || left == 0)
      return;
  }
}
