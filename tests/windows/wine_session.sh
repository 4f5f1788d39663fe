#!/usr/bin/env bash
# The wine session the Windows tests run in: a prefix, an Xvfb and the
# desktop's folders of the build's own, all in one folder, so that ctest in
# the build folder needs nothing prepared around it.
#   wine_session.sh DIR start      make it (kept when already running)
#   wine_session.sh DIR stop       end wine and the X server, remove DIR
#   wine_session.sh DIR run CMD... run CMD in it, made first if need be
# ctest starts and stops it as the fixture of the tests under wine; "run"
# is what the tests are started through (also the executables' emulator,
# so that listing the tests finds the session too). Wine's output always
# goes to files: its background processes inherit and keep open whatever
# they are given.
set -u
dir=$1 action=$2
shift 2

session_env() {
  export WINEPREFIX="$dir/prefix"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # wineboot writes menus and desktop entries into the XDG folders; the
  # wine server keeps its socket and lock in the temporary folder, the
  # tests their files.
  export XDG_DATA_HOME="$dir/xdg/data" XDG_CONFIG_HOME="$dir/xdg/config" \
    XDG_CACHE_HOME="$dir/xdg/cache" XDG_STATE_HOME="$dir/xdg/state" \
    XDG_RUNTIME_DIR="$dir/xdg/runtime" TMPDIR="$dir/tmp"
  [ -s "$dir/display" ] && export DISPLAY=":$(head -n 1 "$dir/display")"
  return 0
}

running() {
  [ -f "$dir/ready" ] && kill -0 "$(cat "$dir/xvfb.pid" 2>/dev/null)" 2>/dev/null
}

stop() {
  if [ -d "$dir" ]; then
    (session_env && wineserver -k && wineserver -w) >/dev/null 2>&1 7>&-
    kill "$(cat "$dir/xvfb.pid" 2>/dev/null)" 2>/dev/null
    rm -rf "$dir"
  fi
}

start() {
  running && return 0
  stop
  mkdir -p "$dir/prefix" "$dir/xdg/data" "$dir/xdg/config" "$dir/xdg/cache" \
    "$dir/xdg/state" "$dir/xdg/runtime" "$dir/tmp" || return 1
  chmod 700 "$dir/xdg/runtime"
  # The X server says its display number once it is ready for clients.
  exec 8>"$dir/display.part"
  Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    >"$dir/xvfb.log" 2>&1 7>&- &
  echo $! >"$dir/xvfb.pid"
  exec 8>&-
  for _ in $(seq 300); do
    [ -s "$dir/display.part" ] && break
    kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$dir/display.part" ] || { cat "$dir/xvfb.log" >&2; return 1; }
  mv "$dir/display.part" "$dir/display"
  session_env
  wineserver -p >"$dir/wineserver.log" 2>&1 7>&- || { cat "$dir/wineserver.log" >&2; return 1; }
  wineboot -i >"$dir/wineboot.log" 2>&1 7>&- || { tail -n 20 "$dir/wineboot.log" >&2; return 1; }
  touch "$dir/ready"
}

# One start at a time: the listing of the tests and the fixture may race.
# Nothing that outlives this script (the X server, the wine server) may
# inherit the lock, or it would be held for ever.
exec 7>"$dir.lock"
flock 7
case $action in
  start) start ;;
  stop) stop ;;
  run)
    start || exit 1
    flock -u 7
    exec 7>&-
    session_env
    exec "$@"
    ;;
  *) echo "usage: $0 DIR start|stop|run CMD..." >&2; exit 64 ;;
esac
