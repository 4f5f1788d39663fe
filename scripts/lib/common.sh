# Shared by the scripts in scripts/: package installation and build helpers.
# Sourced, not run.

MQ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What building and running the program and its resizer needs. fluid only
# because Debian's FLTK CMake package refuses to load when its fluid target is
# missing. The Liberation faces are the ones the window layouts are measured in.
MQ_BUILD_PACKAGES=(
  cmake make g++ pkg-config
  libfltk1.3-dev fluid libx11-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libexif-dev liblcms2-dev
  libvips-dev fonts-liberation2
)

# What the tests need on top: GoogleTest, clang for the sanitizer and fuzz
# build, an X server without a screen, and the tools that drive it. GTK 2
# only so that the folder chooser is tested with GTK's dialog as well as
# with FLTK's own, which FLTK uses where GTK 2 is missing. Openbox as a real
# window manager that frames and places the windows; the Liberation faces,
# again, because the layout tests measure in them. exiftool reads back the
# metadata of the resizer's TIFF and JPEG XL output.
MQ_TEST_PACKAGES=(
  libgtest-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils x11-apps imagemagick
  python3 desktop-file-utils dpkg-dev file libgtk2.0-0
  openbox fonts-liberation2 libimage-exiftool-perl
)

# What the Windows build (scripts/windows) needs: the mingw-w64 cross
# compilers with POSIX threads (std::thread), zlib for them, nasm for
# libjpeg-turbo's SIMD code, ninja, and wine to run the tests.
MQ_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  libz-mingw-w64-dev wine wine64 nasm ninja-build
)

mq_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet, quietly.
mq_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  mq_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  mq_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

mq_jobs() { nproc 2>/dev/null || echo 2; }
