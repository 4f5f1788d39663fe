; The per-user installer: no administrator rights, everything in the user's
; own folders and registry hive. It installs into the user's programs folder
; and adds a Start menu entry, an entry among the installed apps that
; uninstalls it, "Open with" for the image types and a "Send to" entry; the
; uninstaller takes all of them away again. Built on Linux with makensis:
;   makensis -DVERSION=1.2.0 -DFILES=<folder> -DICON=<.ico> -DOUTFILE=<.exe>
; FILES holds marbelquist.exe, pixelGrind.exe, LICENSE.txt and README.txt.

; A 64-bit installer for a 64-bit program: it also runs where no 32-bit
; layer is present (a 64-bit-only wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Marbelquist"
!define MAKER "Tolvarnik"
!define EXE "marbelquist.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Marbelquist"
; The program's file type for "Open with", and the key under which Explorer
; lists it among the programs that open a file.
!define PROGID "Marbelquist.Image"
!define CLASSES "Software\Classes"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${MAKER}"
VIAddVersionKey "LegalCopyright" "MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Every running program holds this mutex (Local: per session). A program
; that runs keeps its files open, and would write its settings into a
; folder the uninstaller has emptied: with it running, setup and uninstall
; change nothing and say why, and in silent mode end with a non-zero exit.
!define RUNNING_MUTEX "Local\${PRODUCT}"
!macro REFUSE_WHILE_RUNNING
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
  ${If} $0 != 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running. Close it, then try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

; The entry among the installed apps runs the uninstaller in place
; (_?=), so that what it says, a refusal included, is its exit code:
; NSIS otherwise runs it from a copy of itself and returns 0 at once. Once
; it has seen that the program is not running, it goes on as NSIS always
; runs an uninstaller, from a copy, which can remove this file; the copy
; looks again.
Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING
  ${If} $EXEDIR == $INSTDIR
    ClearErrors
    ${If} ${Silent}
      ExecWait '"$EXEPATH" /S' $0
    ${Else}
      ExecWait '"$EXEPATH"' $0
    ${EndIf}
    ${If} ${Errors}
      StrCpy $0 2
    ${EndIf}
    ; What starting the copy came to: 0 once it runs.
    SetErrorLevel $0
    Quit
  ${EndIf}
FunctionEnd

; The image types the program takes: those it always reads, and those read
; where the system has their codecs.
!macro EACH_TYPE DO
  !insertmacro ${DO} ".jpg"
  !insertmacro ${DO} ".jpeg"
  !insertmacro ${DO} ".jpe"
  !insertmacro ${DO} ".jfif"
  !insertmacro ${DO} ".png"
  !insertmacro ${DO} ".webp"
  !insertmacro ${DO} ".bmp"
  !insertmacro ${DO} ".dib"
  !insertmacro ${DO} ".gif"
  !insertmacro ${DO} ".tif"
  !insertmacro ${DO} ".tiff"
  !insertmacro ${DO} ".ico"
  !insertmacro ${DO} ".jxr"
  !insertmacro ${DO} ".wdp"
  !insertmacro ${DO} ".heic"
  !insertmacro ${DO} ".heif"
  !insertmacro ${DO} ".avif"
  !insertmacro ${DO} ".dng"
  !insertmacro ${DO} ".cr2"
  !insertmacro ${DO} ".cr3"
  !insertmacro ${DO} ".nef"
  !insertmacro ${DO} ".arw"
!macroend

!macro ADD_TYPE EXT
  WriteRegStr HKCU "${CLASSES}\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\SupportedTypes" "${EXT}" ""
!macroend

; Only what the installer added: another program's entries, and keys that
; hold anything else, stay.
!macro REMOVE_TYPE EXT
  DeleteRegValue HKCU "${CLASSES}\${EXT}\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\${EXT}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${CLASSES}\${EXT}"
!macroend

Section
  ; Started while the pages were shown.
  !insertmacro REFUSE_WHILE_RUNNING
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${FILES}\${EXE}"
  File "${FILES}\pixelGrind.exe"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" \
    "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "Batch resize and rename images"
  ; Sent files arrive on the command line, all in one start: one drop.
  CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" \
    "$INSTDIR\${EXE}" 0

  ; "Open with": the program's own file type, offered for each image type,
  ; and the program under its own name for "Choose another app", for a
  ; selection of any size. Explorer starts the command once per file; each
  ; start hands its file to the program already running, whose next drop
  ; it is, so the counter goes on. "Send to" takes a selection as one drop.
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Image for ${PRODUCT}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\DefaultIcon" "" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\shell\open" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${CLASSES}\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  !insertmacro EACH_TYPE ADD_TYPE

  ; The entry among the installed apps.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer reads the new types at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  ; Started while the confirmation was shown.
  !insertmacro REFUSE_WHILE_RUNNING
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SENDTO\${PRODUCT}.lnk"
  !insertmacro EACH_TYPE REMOVE_TYPE
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${CLASSES}\Applications\${EXE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\pixelGrind.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  ; The settings the program kept beside itself.
  Delete "$INSTDIR\pg_config.dat"
  ; The in-place uninstaller that started this copy ends a moment after it:
  ; until then its file cannot be removed.
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${OrIf} $1 >= 100
      ${Break}
    ${EndIf}
    Sleep 50
    IntOp $1 $1 + 1
  ${Loop}
  ; Never recursively: the folder may have been chosen by hand and hold
  ; the user's own files, which stay, and the folder with them.
  RMDir "$INSTDIR"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
