# CPack runs this (CPACK_PRE_BUILD_SCRIPTS) on the .deb's staged files before
# it makes the package and its -dbgsym package: the compiler's .comment
# section (its version string, of no use at run time) is removed from each
# binary, as Debian's dh_strip does; CPack's own stripping keeps it. The
# objcopy is the build's own (CPack's setting from the toolchain), which
# reads a cross build's binaries; the machine's may not.

file(GLOB_RECURSE _staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file IN LISTS _staged)
  if(IS_SYMLINK "${_file}")
    continue()
  endif()
  file(READ "${_file}" _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment "${_file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
