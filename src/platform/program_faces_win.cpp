#include "platform/program_faces.h"

#include <windows.h>

namespace {

int CALLBACK found_face(const LOGFONTW *, const TEXTMETRICW *, DWORD,
                        LPARAM found) {
  *reinterpret_cast<bool *>(found) = true;
  return 0;
}

// A face asked for by a name the system does not have is quietly replaced
// by some other one, often of other widths: only installed faces are
// chosen.
bool installed(const wchar_t *face) {
  HDC screen = GetDC(nullptr);
  if (!screen)
    return false;
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(screen, &wanted, found_face,
                      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

std::string first_installed(std::initializer_list<const wchar_t *> faces,
                            const char *last_resort) {
  for (const wchar_t *face : faces)
    if (installed(face)) {
      char name[LF_FACESIZE * 3];
      if (WideCharToMultiByte(CP_UTF8, 0, face, -1, name, sizeof name, nullptr,
                              nullptr) > 0)
        return name;
    }
  return last_resort;
}

} // namespace

// The system's own faces: what the user reads everywhere else. Segoe UI is
// Windows' UI face since Vista, Tahoma the one before it; Consolas is the
// system's monospace face, Courier New the one every Windows has.
ProgramFaces program_faces() {
  return {first_installed({L"Segoe UI", L"Tahoma", L"Arial"}, "Arial"),
          first_installed({L"Consolas", L"Courier New"}, "Courier New")};
}
