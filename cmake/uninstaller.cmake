# Writes <program folder>/uninstall at the end of an install: a shell script
# that removes what the install's manifest lists, the settings file the
# program keeps in its folder, that folder once empty, and the other folders
# the install made (MQ_MADE_DIRS, from cmake/install.cmake) once empty. Run by
# cmake_install.cmake with MQ_PROGRAM_SUBDIR set; the script goes into the
# manifest too, and so removes itself.

set(program_dir "${CMAKE_INSTALL_PREFIX}/${MQ_PROGRAM_SUBDIR}")
set(script "$ENV{DESTDIR}${program_dir}/uninstall")

# Every path in single quotes, a quote inside written as '\''.
function(mq_sh_quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# The manifest is a CMake list, which splits a path at every ';', and names
# the files where they end up (DESTDIR left out). Every file lies below the
# prefix, so the entries are told apart by where the prefix starts again,
# whatever ';' the paths hold.
set(root "${CMAKE_INSTALL_PREFIX}")
set(joined ";${CMAKE_INSTALL_MANIFEST_FILES};${program_dir}/uninstall")
string(REPLACE ";${root}/" "\n" joined "${joined}")
string(REPLACE "'" "'\\''" joined "${joined}")
string(REPLACE "'" "'\\''" prefix_inner "${CMAKE_INSTALL_PREFIX}")
string(REPLACE "\n" "' \\\n  '${prefix_inner}/" list "${joined}")
# The text starts with the separator of a first entry: it moves to the end.
string(REGEX REPLACE "^' \\\\\n" "" list "${list}")
set(list "${list}' \\\n")
# The folders this install made (MQ_MADE_DIRS, from before its first file),
# deepest first: each goes once empty, after what was in it.
set(made "")
if(MQ_MADE_DIRS)
  # "." sorts first, so it comes last.
  list(SORT MQ_MADE_DIRS)
  list(REVERSE MQ_MADE_DIRS)
  foreach(dir ${MQ_MADE_DIRS})
    if(dir STREQUAL ".")
      mq_sh_quote(q "${CMAKE_INSTALL_PREFIX}")
    elseif(NOT dir STREQUAL MQ_PROGRAM_SUBDIR)
      mq_sh_quote(q "${CMAKE_INSTALL_PREFIX}/${dir}")
    else()
      continue()
    endif()
    string(APPEND made "rmdir -- ${q} 2>/dev/null\n")
  endforeach()
endif()
mq_sh_quote(dir_q "${program_dir}")
mq_sh_quote(prefix_q "${CMAKE_INSTALL_PREFIX}")

file(WRITE "${script}" "#!/bin/sh
# Removes Marbelquist as it was installed into ${CMAKE_INSTALL_PREFIX}:
# every file the install put there, the settings kept in the program
# folder, and the program folder. Settings kept in the user's settings
# folder (~/.config/marbelquist) stay; remove that folder by hand if wanted.
# The folders the install made go too, when empty.
set -u
status=0
for f in \\
${list}  ; do
  if [ -e \"$f\" ] || [ -L \"$f\" ]; then
    rm -f -- \"$f\" || status=1
  fi
done
rm -f -- ${dir_q}/pg_config.dat || status=1
if [ -d ${dir_q} ]; then
  rmdir -- ${dir_q} || status=1
fi
# The folders the install made, where nothing else has been put since.
${made}[ $status -eq 0 ] && echo \"Marbelquist removed from \"${prefix_q}
exit $status
")
file(CHMOD "${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${program_dir}/uninstall")
message(STATUS "Installing: ${script}")
