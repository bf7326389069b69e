# Copies of the application: the same sources built against build-time
# settings of their own (version, update feed, its public key, a CA file the
# update client trusts, the administrator prompt, the local content, self-
# update), for end-to-end tests of the update road and of the app's own
# origin, and for the .deb, whose copy does not update itself. Only the files that read the generated settings header are
# compiled again; the rest comes from the module libraries, whose copies of
# those files are then never linked (an object named on the link line wins
# over an archive member, which is pulled in only for a symbol still missing).
#
#   korvane_app_variant(<name> VERSION <v> UPDATE_ENDPOINT <url> UPDATE_PUBLIC_KEY <base64>
#                       UPDATE_PKEXEC <path> [UPDATE_CA_FILE <path>] [FRONTEND <dir>]
#                       [SELF_UPDATE ON|OFF])
#
# UPDATE_CA_FILE left out: the system's roots, as in the product.
# FRONTEND: the copy's local content comes from <dir> instead of frontend/
# (its own compiled asset table, linked the same way as the settings readers).
# SELF_UPDATE left out: ON, the copy updates itself (the .deb's copy is built
# with OFF).
#
# makes ${CMAKE_BINARY_DIR}/variants/<name>/korvane-desktop (the launcher) and
# korvane-desktop-app beside it, with the web view module and the copy's own
# update module in modules/, as in a bundle.

include_guard(GLOBAL)

set(KORVANE_SETTINGS_READERS
    src/main.cpp src/config/app_context.cpp src/config/plugin_settings.cpp src/shell/studio_address.cpp
    src/update/limits.cpp)
# Readers that live in the update module: each copy builds its own module
# (the caps are read on both sides).
set(KORVANE_UPDATE_SETTINGS_READERS src/update/http.cpp src/update/limits.cpp)
set(KORVANE_LAUNCHER_SOURCES src/links/launcher/launcher.cpp src/links/launcher/options.cpp)

# A new reader of the settings header that is not in the lists above would
# silently keep the production values in the test copies: stop instead.
file(GLOB_RECURSE _korvane_sources RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp)
foreach(_file ${_korvane_sources})
  file(STRINGS ${CMAKE_SOURCE_DIR}/${_file} _reads REGEX "#include [<\"](build_settings|config/app_context)\\.hpp[>\"]")
  if(_reads AND NOT _file IN_LIST KORVANE_SETTINGS_READERS AND NOT _file IN_LIST KORVANE_LAUNCHER_SOURCES
     AND NOT _file IN_LIST KORVANE_UPDATE_SETTINGS_READERS
     AND NOT _file STREQUAL "src/config/app_context.hpp")
    message(FATAL_ERROR "${_file} reads the build settings: add it to KORVANE_SETTINGS_READERS in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

function(korvane_app_variant name)
  set(_keys VERSION UPDATE_ENDPOINT UPDATE_PUBLIC_KEY UPDATE_PKEXEC)
  cmake_parse_arguments(V "" "${_keys};UPDATE_CA_FILE;FRONTEND;SELF_UPDATE" "" ${ARGN})
  foreach(_key ${_keys})
    if(NOT DEFINED V_${_key})
      message(FATAL_ERROR "korvane_app_variant(${name}): ${_key} is required")
    endif()
  endforeach()
  set(_dir ${CMAKE_BINARY_DIR}/variants/${name})
  # The template reads these names; they are local to this function.
  set(PROJECT_VERSION ${V_VERSION})
  set(UPDATE_ENDPOINT ${V_UPDATE_ENDPOINT})
  set(UPDATE_PUBLIC_KEY ${V_UPDATE_PUBLIC_KEY})
  set(UPDATE_CA_FILE ${V_UPDATE_CA_FILE})
  set(UPDATE_PKEXEC ${V_UPDATE_PKEXEC})
  if(NOT DEFINED V_SELF_UPDATE OR V_SELF_UPDATE)
    set(SELF_UPDATE_CXX true)
  else()
    set(SELF_UPDATE_CXX false)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${_dir}/generated/build_settings.hpp @ONLY)

  list(TRANSFORM KORVANE_SETTINGS_READERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _app_sources)
  if(V_FRONTEND)
    korvane_compiled_assets(${V_FRONTEND} ${_dir}/generated/compiled_assets.cpp)
    list(APPEND _app_sources ${_dir}/generated/compiled_assets.cpp)
  endif()
  add_executable(${name}_app ${_app_sources})
  target_include_directories(${name}_app BEFORE PRIVATE ${_dir}/generated)
  target_link_libraries(${name}_app PRIVATE korvane_app_core korvane_platform_gtk korvane_warnings)
  target_link_options(${name}_app PRIVATE LINKER:--as-needed)
  set_target_properties(${name}_app PROPERTIES OUTPUT_NAME korvane-desktop-app RUNTIME_OUTPUT_DIRECTORY ${_dir})
  # The web view module reads no build setting: every copy takes this build's.
  korvane_webview_beside(${name}_app)

  # The copy's update module, its settings readers compiled again like the app's.
  list(TRANSFORM KORVANE_UPDATE_SETTINGS_READERS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _update_sources)
  add_library(${name}_update MODULE ${CMAKE_SOURCE_DIR}/src/update/module/update_module.cpp ${_update_sources})
  target_include_directories(${name}_update BEFORE PRIVATE ${_dir}/generated)
  target_link_libraries(${name}_update PRIVATE korvane_update CURL::libcurl korvane_warnings)
  target_link_options(${name}_update PRIVATE LINKER:--exclude-libs,ALL LINKER:--as-needed LINKER:--no-undefined)
  set_target_properties(${name}_update PROPERTIES
    PREFIX "" OUTPUT_NAME korvane-desktop-update LIBRARY_OUTPUT_DIRECTORY ${_dir}/modules
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${name}_app ${name}_update)

  list(TRANSFORM KORVANE_LAUNCHER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _launcher_sources)
  add_executable(${name}_launcher ${_launcher_sources})
  target_include_directories(${name}_launcher BEFORE PRIVATE ${_dir}/generated)
  target_link_libraries(${name}_launcher PRIVATE korvane_links korvane_launcher_headers korvane_warnings)
  target_link_options(${name}_launcher PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed)
  target_compile_definitions(${name}_launcher PRIVATE KORVANE_INSTALLED_APPLICATION="korvane-desktop-app")
  set_target_properties(${name}_launcher PROPERTIES OUTPUT_NAME korvane-desktop RUNTIME_OUTPUT_DIRECTORY ${_dir})
  add_dependencies(${name}_launcher ${name}_app)
endfunction()
