# Writes the desktop entry at install time, when the prefix is known. Run by
# cmake_install.cmake with MQ_DESKTOP_TEMPLATE and MQ_DESKTOP_STAGED (where
# the entry is made before it is installed) set. Installed with
# file(INSTALL), so that it is in the install manifest as every other file
# is, and the uninstaller removes it too.
#
# The entry names the launcher by absolute path: ~/.local/bin is not on the
# PATH of every desktop session. Exec has its own quoting: a path holding a
# reserved character is quoted whole, with " ` $ \ escaped by a backslash
# inside the quotes; the escaping of string values then doubles every
# backslash once more and writes control characters as \n \t \r. A literal
# % must be %% so that it is not taken for a field code such as %F.

set(launcher "${CMAKE_INSTALL_PREFIX}/bin/marbelquist")
set(exec "${launcher}")
if(exec MATCHES [=[[] 	
"'\\><~|&;$*?#`()]]=])
  string(REPLACE "\\" "\\\\" exec "${exec}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" exec "${exec}")
  endforeach()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\n" "\\n" exec "${exec}")
  string(REPLACE "\t" "\\t" exec "${exec}")
  string(REPLACE "\r" "\\r" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")

file(READ "${MQ_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
file(WRITE "${MQ_DESKTOP_STAGED}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications"
     TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${MQ_DESKTOP_STAGED}")
