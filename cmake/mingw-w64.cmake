# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads).
# MQ_WIN_DEPS names the prefix holding the statically built dependencies
# (scripts/windows-deps); it is passed on the command line or through the
# environment so that try_compile, which re-reads this file, sees it too;
# without either, the script is asked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MQ_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MQ_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MQ_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MQ_WIN_DEPS AND DEFINED ENV{MQ_WIN_DEPS})
  set(MQ_WIN_DEPS $ENV{MQ_WIN_DEPS})
endif()
# A plain `cmake --preset windows` asks the script for the folder (building
# the dependencies first if this machine has none yet), once: try_compile
# finds it in the environment.
if(NOT MQ_WIN_DEPS)
  message(STATUS "Windows dependencies: asking scripts/windows-deps")
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps
                  OUTPUT_VARIABLE MQ_WIN_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE mq_deps_status)
  if(NOT mq_deps_status EQUAL 0 OR NOT IS_DIRECTORY "${MQ_WIN_DEPS}")
    message(FATAL_ERROR "scripts/windows-deps found or built no Windows dependencies")
  endif()
  set(ENV{MQ_WIN_DEPS} ${MQ_WIN_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MQ_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${MQ_MINGW_TRIPLE})
if(MQ_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MQ_WIN_DEPS})
  if(NOT DEFINED ENV{MQ_PKG_CONFIG_SET})
    set(ENV{PKG_CONFIG_LIBDIR}
        "${MQ_WIN_DEPS}/lib/pkgconfig:${MQ_WIN_DEPS}/share/pkgconfig:/usr/${MQ_MINGW_TRIPLE}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{MQ_PKG_CONFIG_SET} 1)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the .exe files through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
