#!/bin/sh
# Fails when a source file includes from a floor above its own:
# platform < batch < ui < app, and the toolkit only where a window is.
cd "$1" || exit 2
bad=0
check() { # folder, pattern of what it must not include
  hits=$(grep -rnE "#include [<\"]($2)" "src/$1" 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "src/$1 reaches up:"
    echo "$hits"
    bad=1
  fi
}
check platform 'batch/|ui/|app/|\.\./'
check batch 'ui/|app/|FL/|\.\./'
check ui 'app/|\.\./'
check app '\.\./'
# The toolkit's services among the platform's: only these may use FLTK,
# as src/CMakeLists.txt lists them (on one line).
gui=$(sed -n 's/^set(MQ_GUI_SERVICES \(.*\))$/\1/p' src/CMakeLists.txt | tr ' ' '|')
[ -n "$gui" ] || { echo "no MQ_GUI_SERVICES line in src/CMakeLists.txt"; exit 2; }
hits=$(grep -lE '#include [<"]FL/' src/platform/*.cpp src/platform/*.h |
  grep -vE "/($gui)(_[a-z]+)?\\.(h|cpp)\$")
if [ -n "$hits" ]; then
  echo "platform files outside the toolkit services use FLTK:"
  echo "$hits"
  bad=1
fi
# A platform file without a system suffix is built on every system: it
# holds no system's own calls.
shared=$(ls src/platform/*.cpp | grep -vE '_(win|posix|linux)\.cpp$')
hits=$(grep -nE '#include <(windows|winbase|shlobj|io|unistd|fcntl|dirent|sched|dlfcn|spawn|X11/|wayland|sys/)' $shared 2>/dev/null)
if [ -n "$hits" ]; then
  echo "shared platform files use one system's headers:"
  echo "$hits"
  bad=1
fi
[ $bad = 0 ] && echo "layers kept"
exit $bad
