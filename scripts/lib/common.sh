# Shared by the scripts in scripts/: package installation, build helpers and
# the stage messages they print. Sourced, not run.

MQ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What building and running the program and its resizer needs. FLTK 1.4 is
# not in Debian 12: scripts/fltk-deps builds it from third_party/fltk, with
# what its Wayland and X11 drawing needs (the -dev packages below). The
# Liberation faces are the ones the window layouts are measured in.
MQ_BUILD_PACKAGES=(
  cmake make ninja-build g++ pkg-config xz-utils
  libjpeg62-turbo-dev libpng-dev libdeflate-dev libwebp-dev libexif-dev
  liblcms2-dev libvips-dev libtiff-dev fonts-liberation2
)
MQ_FLTK_PACKAGES=(
  libx11-dev libxext-dev libxinerama-dev libxcursor-dev libxfixes-dev
  libxft-dev libxrender-dev libfontconfig-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
  libpango1.0-dev libcairo2-dev libdbus-1-dev zlib1g-dev
)
MQ_BUILD_PACKAGES+=("${MQ_FLTK_PACKAGES[@]}")

# What the tests need on top: GoogleTest, clang for the sanitizer and fuzz
# build, an X server without a screen, and the tools that drive it. GTK 2
# only so that the folder chooser is tested with GTK's dialog as well as
# with FLTK's own, which FLTK uses where GTK 2 is missing. Openbox as a real
# window manager that frames and places the windows; the Liberation faces,
# again, because the layout tests measure in them. lintian checks the Debian
# package; exiftool reads back the metadata of the resizer's TIFF and JPEG
# XL output. weston is the Wayland compositor the Wayland tests run the
# program under (its X11 back end, inside Xvfb); their drag source is a
# client of libwayland, built with wayland-scanner from wayland-protocols'
# xdg-shell.
MQ_TEST_PACKAGES=(
  libgtest-dev clang libclang-rt-14-dev llvm-14 git
  xvfb xauth xdotool x11-utils x11-apps imagemagick
  python3 desktop-file-utils dpkg-dev file lintian libgtk2.0-0
  openbox fonts-liberation2 libimage-exiftool-perl
  weston libwayland-dev wayland-protocols
)

# What the Windows build (scripts/windows) needs: the mingw-w64 cross
# compilers with POSIX threads (std::thread), zlib for them, nasm for
# libjpeg-turbo's SIMD code, ninja, nsis for the installer, and wine to
# run the tests.
MQ_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  libz-mingw-w64-dev wine wine64 nasm ninja-build nsis
)

mq_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# -- Telling what happens ------------------------------------------------------
# Every stage announces itself and reports how long it took, so that a long
# first run never sits silent; the whole run's time is reported at exit.

MQ_SCRIPT="$(basename "$0")"
MQ_RUN_START=$SECONDS

# 75 -> "1m 15s"
mq_duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%dm %02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

mq_say() { printf '==> %s\n' "$*"; }

# Runs a command as one named stage: a heading first, then its time, or its
# failure and exit status. The command's status is passed on unchanged.
mq_stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  mq_say "$name"
  "$@" || rc=$?
  if [ "$rc" -eq 0 ]; then
    mq_say "$name: done in $(mq_duration $((SECONDS - start)))"
  else
    mq_say "$name: failed (status $rc) after $(mq_duration $((SECONDS - start)))"
  fi
  return "$rc"
}

# For a stage whose own output says nothing worth reading (CMake's
# configure report); errors still come through on standard error.
mq_quiet() { "$@" >/dev/null; }

# At exit, the whole run's time; the exit status stays what it was. A
# script asks for it with mq_report_at_exit: sourcing this file sets no trap.
mq_report_total() {
  local rc=$?
  if [ "$rc" -eq 0 ]; then
    mq_say "$MQ_SCRIPT finished in $(mq_duration $((SECONDS - MQ_RUN_START)))"
  else
    mq_say "$MQ_SCRIPT stopped with status $rc after $(mq_duration $((SECONDS - MQ_RUN_START)))"
  fi
  return "$rc"
}
mq_report_at_exit() { trap mq_report_total EXIT; }

# -- Time estimates ------------------------------------------------------------
# What each step of a first run took in a fresh Debian 12 root on 2 cores
# (scripts/fresh-root under taskset -c 0-1, on a busy machine), in seconds. Every
# estimate the scripts print comes from here. Building scales with the
# cores, down to a third of the figure, the tests (whose longest ones wait
# for windows and processes) down to a half; downloading and installing
# packages does not scale.
declare -A MQ_STEP_SECONDS=(
  [packages-run]=60 [packages-test]=80 [packages-windows]=35
  [fltk]=35 [build-run]=50 [build-test]=50 [tests]=190
  [windows-deps]=250 [build-windows]=45 [windows-tests]=110
)
# N: down to 1/N of the figure with more cores; none: not at all.
declare -A MQ_STEP_SCALES=(
  [fltk]=3 [build-run]=3 [build-test]=3 [tests]=2
  [windows-deps]=3 [build-windows]=3
)

# The seconds a number of seconds measured on 2 cores takes here, for work
# that goes down to 1/FLOOR of it (3 unless told).
mq_scaled_seconds() {
  local s=$1 floor=${2:-3} n
  n=$(mq_jobs)
  [ "$n" -le 2 ] && { echo "$s"; return; }
  local scaled=$((s * 2 / n))
  [ "$scaled" -lt $((s / floor)) ] && scaled=$((s / floor))
  echo "$scaled"
}

# The seconds the named steps take here, together.
mq_step_seconds() {
  local step total=0 s
  for step in "$@"; do
    s=${MQ_STEP_SECONDS[$step]:?unknown step $step}
    [ -n "${MQ_STEP_SCALES[$step]:-}" ] && s=$(mq_scaled_seconds "$s" "${MQ_STEP_SCALES[$step]}")
    total=$((total + s))
  done
  echo "$total"
}

# "about 4 minutes" for the named steps on this machine.
mq_estimate() {
  local s
  s=$(mq_step_seconds "$@")
  if [ "$s" -lt 60 ]; then
    echo "under a minute"
  else
    echo "about $(((s + 30) / 60)) minute$([ $(((s + 30) / 60)) -gt 1 ] && echo s)"
  fi
}

# -- Packages ------------------------------------------------------------------

mq_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$pkg"
    fi
  done
}

# apt-get without questions: no debconf dialogs, and changed configuration
# files keep the local version instead of asking.
mq_apt() {
  local fancy=()
  # dpkg's progress bar only where someone watches a terminal; in a log the
  # per-package lines say as much.
  [ -t 1 ] && fancy=(-o Dpkg::Progress-Fancy=1)
  mq_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${fancy[@]}" "$@" </dev/null
}

# Installs the named Debian packages that are not installed yet, with apt's
# own progress, after saying how many there are and about how long it takes.
mq_ensure_packages() {
  local missing
  mapfile -t missing < <(mq_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0

  mq_say "${#missing[@]} Debian package(s) missing: ${missing[*]}"
  mq_say "They are installed now with what they depend on; the package lists come first."
  mq_stage "Updating the package lists (apt-get update)" mq_apt update

  # What apt will really add, counted before it starts: dependencies make up
  # most of the time, and their number is what the estimate rests on.
  local total bytes
  total=$(mq_apt install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
  bytes=$(mq_apt install -qq --print-uris --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '{ s += $3 } END { print s + 0 }' || true)
  # About 300-500 packages a minute: a fresh Debian 12 root took 76 seconds
  # for scripts/test's 664 (download included, from a near mirror).
  local lo=$(((total + 499) / 500)) hi=$(((total + 299) / 300))
  [ "$hi" -le "$lo" ] && hi=$((lo + 1))
  local eta="about $lo-$hi minutes"
  [ "$total" -le 40 ] && eta="about a minute"
  mq_say "Installing ${#missing[@]} package(s), $total with their dependencies ($(((bytes + 999999) / 1000000)) MB to download): $eta"
  mq_stage "Installing packages (apt-get install)" \
    mq_apt install -y --no-install-recommends "${missing[@]}"
}

mq_jobs() { nproc 2>/dev/null || echo 2; }

# The commands the tests call, checked once the packages are in, so that a
# missing one is named at the start rather than found by a failing (or a
# skipped) test half an hour later.
MQ_TEST_COMMANDS=(
  cmake ctest clang clang++ python3 git flock sha256sum tar xz unshare
  Xvfb xauth xdotool xprop xwininfo convert identify import openbox weston
  wayland-scanner desktop-file-validate dpkg-deb file lintian exiftool
)
MQ_WINDOWS_COMMANDS=(
  cmake ctest ninja python3 git x86_64-w64-mingw32-g++-posix nasm makensis
  wine wineserver wineboot winepath Xvfb xauth xwininfo convert
)
mq_require_commands() {
  local cmd missing=()
  for cmd in "$@"; do command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  mq_say "The tests need these commands, which are not installed: ${missing[*]}"
  return 1
}

# The sanitizers' symbolizer, as the compiler that built them names it;
# without one they print "invalid path to external symbolizer!" and cannot
# tell a suppressed library's leak from the program's own.
mq_symbolizer() {
  local path
  path="$(clang++ -print-prog-name=llvm-symbolizer 2>/dev/null)"
  [ -x "$path" ] || path="$(command -v llvm-symbolizer || true)"
  [ -x "$path" ] || { mq_say "No llvm-symbolizer for the sanitizers (Debian package llvm-14)" >&2; return 1; }
  printf '%s\n' "$path"
}

# -- Long builds -----------------------------------------------------------------
# The dependencies built from source (scripts/fltk-deps, scripts/windows-deps)
# take minutes each: their own output goes to a log, and in its place a line
# every half minute says how far the build got and about how long it has to go.

MQ_PROGRESS_EVERY=${MQ_PROGRESS_EVERY:-30}

# The last "[12/227]" (ninja) or "[ 45%]" (make) line of a log, as "12 227" or
# "45 100"; nothing before the compiler has started.
mq_build_progress() {
  sed -n -e 's/^\[\([0-9][0-9]*\)\/\([0-9][0-9]*\)\].*/\1 \2/p' \
    -e 's/^\[ *\([0-9][0-9]*\)%\].*/\1 100/p' "$1" 2>/dev/null | tail -n 1
}

# Runs a build command as one named step with its output in LOG:
#   mq_build_step NAME ESTIMATE LOG COMMAND...
# ESTIMATE (seconds on 2 cores, scaled here to this machine's) is what the
# step's first line promises; the later lines count from the build's own
# progress once it has some. On failure the end of the log is shown.
# Reports go to standard error.
mq_build_step() {
  local name=$1 estimate=$2 log=$3 start=$SECONDS rc=0
  shift 3
  estimate=$(mq_scaled_seconds "$estimate")
  mq_say "Building $name: about $(mq_duration "$estimate")" >&2
  "$@" >"$log" 2>&1 &
  local pid=$! next=$((SECONDS + MQ_PROGRESS_EVERY))
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    [ "$SECONDS" -lt "$next" ] && continue
    next=$((SECONDS + MQ_PROGRESS_EVERY))
    local spent=$((SECONDS - start)) done total left progress
    progress="$(mq_build_progress "$log")"
    if [ -n "$progress" ]; then
      read -r done total <<<"$progress"
      if [ "$done" -gt 0 ] && [ "$done" -ge $((total / 10)) ]; then
        left=$((spent * (total - done) / done))
      else
        left=$((estimate > spent ? estimate - spent : 30))
      fi
      mq_say "  $name: $done of $total steps after $(mq_duration $spent), about $(mq_duration $left) to go" >&2
    else
      left=$((estimate > spent ? estimate - spent : 30))
      mq_say "  $name: still building after $(mq_duration $spent), about $(mq_duration $left) to go" >&2
    fi
  done
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" >&2
    mq_say "$name failed (status $rc) after $(mq_duration $((SECONDS - start)))" >&2
    return "$rc"
  fi
  mq_say "$name built in $(mq_duration $((SECONDS - start)))" >&2
}

# The folder of the static FLTK 1.4 build the Linux builds use, built once
# per machine by scripts/fltk-deps; its progress goes to standard error.
mq_fltk_prefix() { "$MQ_ROOT/scripts/fltk-deps"; }

# Whether a dependency script's cache is there already (no build, nothing
# printed): scripts/fltk-deps or scripts/windows-deps.
mq_dependency_cached() {
  MQ_DEPS_CACHED_ONLY=1 "$MQ_ROOT/scripts/$1" >/dev/null 2>&1
}

# -- Built once per machine --------------------------------------------------------
# A dependency built from source (FLTK, the Windows libraries) goes into a
# cache folder named by KEY, a hash of everything that shapes the result and
# never of a path, so that every clone finds it again:
#   mq_cached_build NAME CACHE KEY BUILD
# ${XDG_CACHE_HOME:-~/.cache}/CACHE/KEY is printed on descriptor 3 once it
# is complete. BUILD runs in a subshell (its failure, or its exit, ends the
# build, not the caller), with MQ_DEP_PREFIX (where it
# installs: the tools' files keep absolute paths, so the final folder, which
# counts only once .complete is written) and MQ_DEP_WORK (a scratch folder,
# removed after). One build at a time holds the cache's lock; the others
# wait for it and take its result; an unfinished folder is started afresh.
# MQ_DEPS_CACHED_ONLY=1 (the tests) turns a missing cache into status 3
# rather than a build.
mq_cached_build() {
  local name=$1 cache=$2 key=$3 build=$4 rc=0
  local root="${XDG_CACHE_HOME:-$HOME/.cache}/$cache"
  MQ_DEP_PREFIX="$root/$key"
  if [ -f "$MQ_DEP_PREFIX/.complete" ]; then
    mq_say "$name: cached in $MQ_DEP_PREFIX"
    printf '%s\n' "$MQ_DEP_PREFIX" >&3
    return 0
  fi
  if [ "${MQ_DEPS_CACHED_ONLY:-0}" = 1 ]; then
    mq_say "No cached build of $name in $MQ_DEP_PREFIX"
    return 3
  fi
  mkdir -p "$root"
  exec 9>"$root/.lock"
  if ! flock -n 9; then
    mq_say "Another run is building $name; waiting for it"
    flock 9
  fi
  if [ ! -f "$MQ_DEP_PREFIX/.complete" ]; then
    rm -rf "$MQ_DEP_PREFIX"
    MQ_DEP_WORK="$(mktemp -d "$root/.work-$key.XXXXXX")"
    local started=$SECONDS
    ("$build") || rc=$?
    rm -rf "$MQ_DEP_WORK"
    if [ "$rc" -ne 0 ]; then
      exec 9>&-
      return "$rc"
    fi
    touch "$MQ_DEP_PREFIX/.complete"
    mq_say "$name ready after $(mq_duration $((SECONDS - started))): $MQ_DEP_PREFIX"
  else
    mq_say "$name: built meanwhile by another run, in $MQ_DEP_PREFIX"
  fi
  exec 9>&-
  printf '%s\n' "$MQ_DEP_PREFIX" >&3
}
