# What goes out to Windows users beside the two executables: a README and
# the licence with Windows line ends and names Notepad opens, gathered in
# ${CMAKE_BINARY_DIR}/package with the executables, and the per-user
# installer made from them with makensis (Debian's nsis), when it is there.
set(MQ_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/README.txt
               ${MQ_PACKAGE_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${MQ_PACKAGE_DIR}/LICENSE.txt
               @ONLY NEWLINE_STYLE CRLF)
add_custom_target(package_files ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:marbelquist>
          $<TARGET_FILE:pixelGrind> ${MQ_PACKAGE_DIR}
  DEPENDS marbelquist pixelGrind
  COMMENT "Gathering the files users get")

find_program(MQ_MAKENSIS makensis)
set(MQ_INSTALLER
    ${CMAKE_BINARY_DIR}/marbelquist-${PROJECT_VERSION}-win64-setup.exe)
if(MQ_MAKENSIS)
  set(script ${PROJECT_SOURCE_DIR}/cmake/windows/installer.nsi)
  add_custom_command(OUTPUT ${MQ_INSTALLER}
    COMMAND ${MQ_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DFILES=${MQ_PACKAGE_DIR}
            -DICON=${PROJECT_SOURCE_DIR}/assets/icons/marbelquist.ico
            -DOUTFILE=${MQ_INSTALLER} ${script}
    DEPENDS ${script} marbelquist pixelGrind package_files
            ${MQ_PACKAGE_DIR}/README.txt ${MQ_PACKAGE_DIR}/LICENSE.txt
    COMMENT "Making the installer with makensis")
  add_custom_target(installer ALL DEPENDS ${MQ_INSTALLER})
else()
  message(STATUS "makensis not found: no installer (Debian: apt-get install nsis)")
endif()

# The zip users unpack anywhere: the two executables, the README and the
# licence, side by side with no folder around them. `cpack` in the build
# folder makes it (scripts/windows does).
install(TARGETS marbelquist pixelGrind DESTINATION .)
install(FILES ${MQ_PACKAGE_DIR}/README.txt ${MQ_PACKAGE_DIR}/LICENSE.txt
        DESTINATION .)
set(CPACK_PACKAGE_NAME marbelquist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME marbelquist-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
