# Installation. Default: per user, like a portable application: the program
# folder ~/.local/opt/marbelquist holds both executables and the settings
# file, ~/.local/bin/marbelquist is a symbolic link to the program (so it still
# finds its own folder), plus a desktop entry and the icon in hicolor.
# scripts/package builds the system-wide .deb (prefix /usr, program folder
# /usr/lib/marbelquist), where settings cannot be kept.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
set(MQ_PROGRAM_SUBDIR "opt/marbelquist" CACHE STRING
    "Program folder below the install prefix")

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

foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/marbelquist-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME marbelquist.png)
endforeach()

# The entry names the launcher by absolute path: ~/.local/bin is not on the
# PATH of every desktop session. The prefix is only known at install time.
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications\")
  file(MAKE_DIRECTORY \"\${dir}\")
  file(READ \"${PROJECT_SOURCE_DIR}/assets/marbelquist.desktop.in\" entry)
  string(REPLACE \"@LAUNCHER@\" \"\${CMAKE_INSTALL_PREFIX}/bin/marbelquist\" entry \"\${entry}\")
  file(WRITE \"\${dir}/marbelquist.desktop\" \"\${entry}\")
  message(STATUS \"Installing: \${dir}/marbelquist.desktop\")
")

set(CPACK_PACKAGE_NAME marbelquist)
set(CPACK_PACKAGE_VENDOR "Tolvarnik")
set(CPACK_PACKAGE_CONTACT "${MQ_CONTACT_EMAIL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch resize and rename images by drag and drop")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
