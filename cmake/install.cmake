# Installation. Default: per user, like a portable application: the program
# folder ~/.local/opt/marbelquist holds both executables and the settings
# file, ~/.local/bin/marbelquist is a symbolic link to the program (so it still
# finds its own folder), plus a desktop entry and the icon in hicolor.
# Manual pages go to share/man/man1 either way.
# scripts/package builds the system-wide .deb (prefix /usr, program folder
# /usr/lib/marbelquist), where settings cannot be kept.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
set(MQ_PROGRAM_SUBDIR "opt/marbelquist" CACHE STRING
    "Program folder below the install prefix")

option(MQ_DEB_PACKAGE "Build for the Debian package (scripts/package)" OFF)
set(MQ_ICON_SIZES 16 24 32 48 64 128 256)

# Before anything is installed: which of the folders the install puts files
# in, and of those above them up to the prefix, do not exist yet. The
# uninstaller removes those it made, once empty, and never one that was
# there before (the user's ~/.local/bin, say).
if(NOT MQ_DEB_PACKAGE)
  set(MQ_INSTALL_DIRS ${MQ_PROGRAM_SUBDIR} bin share/applications share/man/man1)
  foreach(size ${MQ_ICON_SIZES})
    list(APPEND MQ_INSTALL_DIRS share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # Named below the prefix, which may hold a ';' that a CMake list would
  # split at; "." is the prefix itself.
  install(CODE "set(MQ_MADE_DIRS)
foreach(dir ${MQ_INSTALL_DIRS})
  while(dir AND NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    list(APPEND MQ_MADE_DIRS \${dir})
    get_filename_component(dir \${dir} DIRECTORY)
  endwhile()
endforeach()
if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  list(APPEND MQ_MADE_DIRS .)
endif()
list(REMOVE_DUPLICATES MQ_MADE_DIRS)")
endif()

install(TARGETS marbelquist DESTINATION ${MQ_PROGRAM_SUBDIR})
if(TARGET pixelGrind)
  install(TARGETS pixelGrind DESTINATION ${MQ_PROGRAM_SUBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${MQ_PROGRAM_SUBDIR})

# The launcher: a relative link, so the installed tree can be moved whole.
file(RELATIVE_PATH MQ_LAUNCHER_TARGET /prefix/bin
     /prefix/${MQ_PROGRAM_SUBDIR}/marbelquist)
set(MQ_LAUNCHER ${CMAKE_BINARY_DIR}/launcher/marbelquist)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/launcher)
file(CREATE_LINK ${MQ_LAUNCHER_TARGET} ${MQ_LAUNCHER} SYMBOLIC)
install(FILES ${MQ_LAUNCHER} DESTINATION bin)

foreach(size ${MQ_ICON_SIZES})
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/marbelquist-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME marbelquist.png)
endforeach()

install(CODE "set(MQ_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/assets/marbelquist.desktop.in\")
set(MQ_DESKTOP_STAGED \"${CMAKE_BINARY_DIR}/desktop/marbelquist.desktop\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake)

# Manual pages, gzipped as man and Debian expect: -n leaves the time out of
# the archive, so that a rebuild gives the same bytes.
set(MQ_MAN_PAGES)
foreach(page marbelquist pixelGrind)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in
                 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND gzip -9n -c ${page}.1 > ${page}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man VERBATIM)
  list(APPEND MQ_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MQ_MAN_PAGES})
install(FILES ${MQ_MAN_PAGES} DESTINATION share/man/man1)

# -- The Debian package -------------------------------------------------------
# scripts/package configures with MQ_DEB_PACKAGE=ON: the copyright file and
# the changelog belong to the package only, not to a per-user install
# (MQ_DEB_PACKAGE, above).

# Debian revision 1 of the project's version: the package is not native to
# Debian, so its changelog is changelog.Debian.gz.
set(MQ_DEB_VERSION ${PROJECT_VERSION}-1)

if(MQ_DEB_PACKAGE)
  set(doc ${CMAKE_BINARY_DIR}/debian)

  # The copyright file carries the licence text itself, indented as the
  # machine-readable format wants it ("." for an empty line).
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)")
    message(FATAL_ERROR "LICENSE holds no copyright line")
  endif()
  set(MQ_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*\n\nPermission" "Permission" license "${license}")
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license "${license}")
  set(MQ_LICENSE_TEXT " ${license}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
                 ${doc}/copyright @ONLY)

  # Dated from SOURCE_DATE_EPOCH when it is set, so that builds repeat.
  string(TIMESTAMP MQ_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${doc}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
    COMMAND gzip -9n -c changelog.Debian > changelog.Debian.gz
    DEPENDS ${doc}/changelog.Debian WORKING_DIRECTORY ${doc} VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${doc}/changelog.Debian.gz)
  install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz
          DESTINATION share/doc/marbelquist)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION share/lintian/overrides RENAME marbelquist)

  # Stripped as Debian strips its own executables: the symbols and the
  # compiler's .comment and .note notes go, the build id stays.
  foreach(exe marbelquist pixelGrind)
    if(TARGET ${exe})
      install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
        --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MQ_PROGRAM_SUBDIR}/${exe}\"
        COMMAND_ERROR_IS_FATAL ANY)")
    endif()
  endforeach()
endif()

# -- The uninstaller -----------------------------------------------------------
# A per-user install is not a package that a package manager removes: it
# gets an uninstaller in its program folder that removes every file this
# install put anywhere (from the manifest of this very install, so a
# --prefix elsewhere is uninstalled where it is), the settings the program
# kept beside itself, and the program folder. Written last, when the
# manifest is complete.
if(NOT MQ_DEB_PACKAGE)
  install(CODE "set(MQ_PROGRAM_SUBDIR \"${MQ_PROGRAM_SUBDIR}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/uninstaller.cmake)
endif()

set(CPACK_PACKAGE_NAME marbelquist)
set(CPACK_PACKAGE_VENDOR "Tolvarnik")
set(CPACK_PACKAGE_CONTACT "${MQ_CONTACT_EMAIL}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Marbelquist developers <${MQ_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch resize and rename images by drag and drop")
# Wrapped by hand: CPack indents the lines but does not wrap them, and
# Debian wants them within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "\
Marbelquist writes every image file dropped on its window into one output
folder under a name built from a template: the source file's name, today's
date, the time and a counter padded with zeros. Each file is either resized
to a given width and height (or one of them, keeping the proportions) and
optionally sharpened, or copied unchanged to be renamed only. Targets that
exist are overwritten only when asked, or skipped to the next free number.

Files opened with it from a file manager are processed in the same way.
JPEG, PNG and WebP are handled by the codec libraries directly; TIFF, GIF,
HEIF, AVIF and other formats through libvips. EXIF, XMP and ICC profiles
are kept, and images are turned upright by their EXIF orientation.

The resizer, pixelGrind, also works on its own from scripts.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MQ_WEBPAGE}")
# Shared libraries the executables link are found by dpkg-shlibdeps; libvips
# is opened only when an unusual format comes along, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvips42, fonts-liberation2") # faces the layouts are drawn for
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
