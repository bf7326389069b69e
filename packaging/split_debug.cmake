# Run by `cmake --install` (component bundle_debug) on binaries it has just
# installed, as Debian's dh_strip treats them: the debug information is copied
# into <dir>/.debug/<name>.debug, the binary is stripped of it (and of the
# compiler's .comment), and a GNU debug link naming that file, with its
# checksum, is added. The new files join the install manifest, so
# `make uninstall` removes them.
#
# Set by the caller: KORVANE_SPLIT_FILES (paths below the prefix),
# KORVANE_OBJCOPY, KORVANE_STRIP.

foreach(_relative IN LISTS KORVANE_SPLIT_FILES)
  set(_installed "${CMAKE_INSTALL_PREFIX}/${_relative}")
  set(_file "$ENV{DESTDIR}${_installed}")
  if(NOT EXISTS "${_file}" OR IS_SYMLINK "${_file}")
    message(FATAL_ERROR "split_debug: ${_file} is not installed (install the bundle component first)")
  endif()
  get_filename_component(_dir "${_relative}" DIRECTORY)
  get_filename_component(_name "${_relative}" NAME)
  set(_debug_installed "${CMAKE_INSTALL_PREFIX}/${_dir}/.debug/${_name}.debug")
  set(_debug "$ENV{DESTDIR}${_debug_installed}")
  message(STATUS "Debug information: ${_debug}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_dir}/.debug")
  set(_unneeded)
  if(_name MATCHES "\\.so$")
    set(_unneeded --strip-unneeded)
  endif()
  execute_process(COMMAND "${KORVANE_OBJCOPY}" --only-keep-debug --compress-debug-sections "${_file}" "${_debug}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${KORVANE_STRIP}" --remove-section=.comment --remove-section=.note ${_unneeded} "${_file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${KORVANE_OBJCOPY}" "--add-gnu-debuglink=${_debug}" "${_file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${_debug}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_debug_installed}")
endforeach()
