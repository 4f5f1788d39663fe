// Sends a WM_COPYDATA to the running program's hand-over window, as another
// start of it does, or as any other program could:
//   send_copydata TAG HEX   dwData TAG (a number), the bytes HEX
// Prints the window's answer (1 taken, 0 refused); exit 0 when sent, 1 when
// there is no such window, 2 when the message could not be sent.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3)
    return 64;
  HWND to =
      FindWindowExW(HWND_MESSAGE, nullptr, L"Marbelquist.HandOver", nullptr);
  if (!to)
    return 1;
  std::string bytes;
  for (const char *h = argv[2]; h[0] && h[1]; h += 2) {
    const char pair[3] = {h[0], h[1], 0};
    bytes += static_cast<char>(std::strtoul(pair, nullptr, 16));
  }
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(std::strtoull(argv[1], nullptr, 0));
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.empty() ? nullptr : &bytes[0];
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_ABORTIFHUNG, 10000, &answer))
    return 2;
  std::printf("%u\n", static_cast<unsigned>(answer));
  return 0;
}
