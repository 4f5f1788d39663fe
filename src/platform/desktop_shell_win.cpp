#include "platform/desktop_shell.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace {

// Opens the tree at the start folder once the dialog is up.
int CALLBACK on_dialog_event(HWND dialog, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start)
    SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, start);
  return 0;
}

} // namespace

bool run_folder_dialog(const char *title, const std::string &start,
                       std::string &chosen) {
  char display_name[MAX_PATH] = "";
  BROWSEINFOA info{};
  // Owned by the active window of ours, which the dialog disables while it
  // runs: no drop or click reaches the program under it.
  info.hwndOwner = GetActiveWindow();
  info.pszDisplayName = display_name;
  info.lpszTitle = title;
  // File-system folders only, with a field to type a path into and the
  // button for a new folder.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  info.lpfn = on_dialog_event;
  info.lParam =
      reinterpret_cast<LPARAM>(start.empty() ? nullptr : start.c_str());

  // The new dialog style needs COM in this thread; the toolkit has
  // usually started it already, and a second start is only counted.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE picked = SHBrowseForFolderA(&info);
  bool ok = false;
  if (picked) {
    char path[MAX_PATH] = "";
    ok = SHGetPathFromIDListA(picked, path) && path[0];
    if (ok)
      chosen = path;
    CoTaskMemFree(picked);
  }
  if (SUCCEEDED(com))
    CoUninitialize();
  return ok;
}

void open_web_page(const char *uri) {
  // The shell hands the address to the default browser and returns at once.
  if (uri && *uri)
    ShellExecuteA(nullptr, "open", uri, nullptr, nullptr, SW_SHOWNORMAL);
}
