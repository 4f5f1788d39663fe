#include "platform/single_instance.h"

#include <windows.h>

#include <chrono>

// Every program of the session holds a named mutex: its name is how the
// installer too sees that the program runs. One of them, the first, also
// has a message-only window of a private class, which a later start finds
// and sends its files to with WM_COPYDATA; the window procedure runs from
// the toolkit's event loop, which retrieves the sent message.

namespace {

const wchar_t *const mutex_name = L"Local\\Marbelquist";
const wchar_t *const receiver_class = L"Marbelquist.HandOver";
// "MQH1" read as a little-endian number: what the message's dwData says.
const ULONG_PTR hand_over_tag = 0x3148514D;
const UINT answer_ms = 10000;

HANDLE mutex = nullptr;
HWND receiver = nullptr;
HandedOverFiles handler;

bool valid_utf8(const std::string &s) {
  return s.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                             static_cast<int>(s.size()), nullptr, 0) > 0;
}

// A drive's root or a share: a name that means the same file in any
// program, whatever its working folder.
bool absolute(const std::string &p) {
  const bool drive =
      p.size() >= 3 &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
      p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  const bool share = p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
  return drive || share;
}

LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam,
                         LPARAM lparam) {
  if (message != WM_COPYDATA)
    return DefWindowProcW(window, message, wparam, lparam);
  const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
  std::vector<std::string> paths;
  if (!data || data->dwData != hand_over_tag || !data->lpData ||
      data->cbData > hand_over_max_bytes ||
      !read_hand_over_message(static_cast<const char *>(data->lpData),
                              data->cbData, paths) ||
      !handler)
    return FALSE;
  // A name only means something from the folder it was given in, and only
  // UTF-8 names anything; any other comes as a name that leads nowhere.
  for (std::string &p : paths)
    if (!valid_utf8(p) || !absolute(p))
      p.clear();
  handler(std::move(paths));
  return TRUE;
}

HWND find_receiver() {
  return FindWindowExW(HWND_MESSAGE, nullptr, receiver_class, nullptr);
}

bool make_receiver() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = receive;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = receiver_class;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;
  receiver = CreateWindowExW(0, receiver_class, L"", 0, 0, 0, 0, 0,
                             HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return receiver != nullptr;
}

bool hand_over(HWND to, const std::vector<std::string> &files) {
  const std::string message = hand_over_message(files);
  if (message.size() > hand_over_max_bytes)
    return false;
  COPYDATASTRUCT data{};
  data.dwData = hand_over_tag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char *>(message.data());
  // The running program comes to the front for the files it is given;
  // Windows lets it only when the start that the user made says so.
  DWORD running = 0;
  if (GetWindowThreadProcessId(to, &running))
    AllowSetForegroundWindow(running);
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(to, WM_COPYDATA, 0,
                             reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             answer_ms, &answer) != 0 &&
         answer == TRUE;
}

} // namespace

StartRole join_running_program(const std::vector<std::string> &files,
                               HandedOverFiles on_files) {
  mutex = CreateMutexW(nullptr, FALSE, mutex_name);
  const bool another = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
  HWND running = find_receiver();
  // A program started a moment ago holds the name but may not have its
  // window yet: it makes it straight after.
  if (another && !running && !files.empty()) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (!running && std::chrono::steady_clock::now() < end) {
      Sleep(20);
      running = find_receiver();
    }
  }
  if (running) {
    if (!files.empty() && hand_over(running, files))
      return StartRole::handed_over;
    return StartRole::beside_another;
  }
  // Nobody takes hand-overs (none runs, or those that run were started
  // beside the one that did): this program does from now on.
  handler = std::move(on_files);
  make_receiver();
  return another ? StartRole::beside_another : StartRole::alone;
}

int hand_over_descriptor() { return -1; }

void take_hand_over() {}

void leave_running_program() {
  if (receiver)
    DestroyWindow(receiver);
  receiver = nullptr;
  // The mutex is left to go with the process: until the very end the
  // program still writes its settings beside itself, and the installer and
  // uninstaller must not touch the folder before that is done.
}
