# CPack runs this (CPACK_POST_BUILD_SCRIPTS) on the packages it made. CMake
# 3.25's -dbgsym package lists its files in DEBIAN/md5sums by the staging
# directory's absolute paths, so dpkg --verify and lintian find none of them;
# the list is written again with the package's own paths, and the package
# gets the documentation directory Debian's -dbgsym packages have (a link to
# the main package's, with its copyright and changelog) and the files' mode.

foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(_tree "${_package}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_package}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --field "${_package}" Package OUTPUT_VARIABLE _name
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" _main "${_name}")
  file(MAKE_DIRECTORY "${_tree}/usr/share/doc")
  file(CREATE_LINK "${_main}" "${_tree}/usr/share/doc/${_name}" SYMBOLIC)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_tree}" "${_tree}/usr/*")
  list(SORT _files)
  set(_sums "")
  foreach(_file IN LISTS _files)
    if(NOT IS_SYMLINK "${_tree}/${_file}")
      # Data for a debugger, not programs (CPack copies the binaries' modes).
      file(CHMOD "${_tree}/${_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 "${_tree}/${_file}" _md5)
      string(APPEND _sums "${_md5}  ${_file}\n")
    endif()
  endforeach()
  file(WRITE "${_tree}/DEBIAN/md5sums" "${_sums}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${_tree}" "${_package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
