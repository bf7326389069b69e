# Packaging: the icons rendered from their SVG source, the desktop entry, the
# AppStream metadata, the Linux bundle and its installation, the .deb (CPack)
# and the macOS .app layout as data.
#
# The Linux bundle is one directory that an update replaces as a whole:
#   <prefix>/lib/korvane-desktop/
#     korvane-desktop            the launcher users start
#     korvane-desktop-app        the application
#     korvane-bundle.json        the marker that lets an update replace the directory
#     install.sh                 --install / --uninstall for a user, without root
#     share/applications/com.brellic.korvane.desktop
#     share/icons/hicolor/<size>/apps/com.brellic.korvane.{png,svg}
#     share/metainfo/com.brellic.korvane.metainfo.xml
# and a system install adds <prefix>/bin/korvane-desktop, a symbolic link to
# the launcher, with the desktop entry, icons and metadata under <prefix>/share.
#
# Install components: `bundle` (the launcher and the application),
# `bundle_debug` (their debug information split off, see below),
# `bundle_desktop` (install.sh and the bundle's share/), `bundle_marker`,
# `desktop` (the link and <prefix>/share), and only in the .deb `package`
# (the launcher and the application built without self-update, see below)
# and `debian_docs`. A plain `cmake --install` installs all but the last two;
# the .deb has neither the marker nor a user install of its own (dpkg owns
# its files and updates them).

set(KORVANE_APP_ID "com.brellic.korvane")
set(KORVANE_BUNDLE_DIR "lib/korvane-desktop")
# The date of the release that carries PROJECT_VERSION; moves with it.
set(KORVANE_RELEASE_DATE "2026-12-18")
set(KORVANE_RELEASE_DATE_RFC2822 "Fri, 18 Dec 2026 00:00:00 +0000")
set(KORVANE_MAINTAINER "Brellic <desktop@korvane.app>")
set(KORVANE_SUMMARY "Korvane studio in its own window")
set(KORVANE_DESCRIPTION "Korvane desktop app: the studio in its own window")
# The .deb's extended description, one line of at most 80 columns each.
set(KORVANE_LONG_DESCRIPTION
  "${KORVANE_DESCRIPTION}.\nIt opens the Korvane studio in a window of its own and sends every\nother web address to the browser. Sign-in links of the korvane: scheme\ncome back to the open window, and a second start brings that window to\nthe front. The app updates itself from signed releases.")

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg})

# ---- icons ------------------------------------------------------------------
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(_svg ${CMAKE_SOURCE_DIR}/icons/korvane.svg)
set(KORVANE_HICOLOR_SIZES 16 24 32 48 64 128 256 512)
set(_hicolor ${CMAKE_BINARY_DIR}/icons/hicolor)
set(_icon_outputs)
foreach(_s ${KORVANE_HICOLOR_SIZES})
  set(_png ${_hicolor}/${_s}x${_s}/apps/${KORVANE_APP_ID}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_hicolor}/${_s}x${_s}/apps
    COMMAND ${RSVG_CONVERT} --width ${_s} --height ${_s} --output ${_png} ${_svg}
    DEPENDS ${_svg} VERBATIM)
  list(APPEND _icon_outputs ${_png})
endforeach()

# The packaging icon files by their project names: 32x32, 128x128, the
# 128x128 image at double density, the macOS icon set and the Windows icon.
set(_icons ${CMAKE_BINARY_DIR}/icons)
set(_named_icons ${_icons}/32x32.png ${_icons}/128x128.png ${_icons}/128x128@2x.png
                 ${_icons}/icon.icns ${_icons}/icon.ico)
add_custom_command(OUTPUT ${_named_icons}
  COMMAND ${CMAKE_COMMAND} -E copy ${_hicolor}/32x32/apps/${KORVANE_APP_ID}.png ${_icons}/32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_hicolor}/128x128/apps/${KORVANE_APP_ID}.png ${_icons}/128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_hicolor}/256x256/apps/${KORVANE_APP_ID}.png ${_icons}/128x128@2x.png
  COMMAND ${RSVG_CONVERT} --width 1024 --height 1024 --output ${_icons}/1024x1024.png ${_svg}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/icon_containers.py
          --icns ${_icons}/icon.icns --ico ${_icons}/icon.ico
          --png 16=${_hicolor}/16x16/apps/${KORVANE_APP_ID}.png
          --png 24=${_hicolor}/24x24/apps/${KORVANE_APP_ID}.png
          --png 32=${_hicolor}/32x32/apps/${KORVANE_APP_ID}.png
          --png 48=${_hicolor}/48x48/apps/${KORVANE_APP_ID}.png
          --png 64=${_hicolor}/64x64/apps/${KORVANE_APP_ID}.png
          --png 128=${_hicolor}/128x128/apps/${KORVANE_APP_ID}.png
          --png 256=${_hicolor}/256x256/apps/${KORVANE_APP_ID}.png
          --png 512=${_hicolor}/512x512/apps/${KORVANE_APP_ID}.png
          --png 1024=${_icons}/1024x1024.png
  DEPENDS ${_icon_outputs} ${_svg} ${CMAKE_SOURCE_DIR}/packaging/icon_containers.py VERBATIM)

# ---- desktop entry, AppStream metadata, .deb documents ----------------------
configure_file(${CMAKE_SOURCE_DIR}/packaging/${KORVANE_APP_ID}.metainfo.xml.in
               ${_pkg}/${KORVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${_pkg}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/korvane-desktop.1.in ${_pkg}/korvane-desktop.1 @ONLY)
foreach(_doc changelog.Debian korvane-desktop.1)
  add_custom_command(OUTPUT ${_pkg}/${_doc}.gz
    COMMAND sh -c "gzip -9n -c '${_pkg}/${_doc}' > '${_pkg}/${_doc}.gz'"
    DEPENDS ${_pkg}/${_doc} VERBATIM)
endforeach()

# ---- macOS .app layout, as data (a macOS build adds only its Cocoa layer) ----
# The lowest macOS release the app runs on: written here only, into Info.plist.
set(KORVANE_MACOS_MINIMUM "10.13")
set(KORVANE_MACOS_APP ${_pkg}/macos/Korvane.app)
configure_file(${CMAKE_SOURCE_DIR}/packaging/Info.plist.in ${KORVANE_MACOS_APP}/Contents/Info.plist @ONLY)
file(WRITE ${KORVANE_MACOS_APP}/Contents/PkgInfo "APPL????")
file(MAKE_DIRECTORY ${KORVANE_MACOS_APP}/Contents/MacOS)
add_custom_command(OUTPUT ${KORVANE_MACOS_APP}/Contents/Resources/icon.icns
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/icon.icns ${KORVANE_MACOS_APP}/Contents/Resources/icon.icns
  DEPENDS ${_icons}/icon.icns VERBATIM)

add_custom_target(korvane_packaging ALL DEPENDS
  ${_icon_outputs} ${_named_icons} ${_pkg}/changelog.Debian.gz ${_pkg}/korvane-desktop.1.gz
  ${KORVANE_MACOS_APP}/Contents/Resources/icon.icns)

# ---- the bundle ---------------------------------------------------------------
install(TARGETS korvane-desktop korvane-desktop-app
        RUNTIME DESTINATION ${KORVANE_BUNDLE_DIR} COMPONENT bundle)
# The web view and update modules, which the application looks up beside itself only.
install(TARGETS korvane_webview korvane_update_module LIBRARY DESTINATION ${KORVANE_BUNDLE_DIR}/modules
        COMPONENT bundle)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/install.sh DESTINATION ${KORVANE_BUNDLE_DIR}
        COMPONENT bundle_desktop)

# The shipped binaries carry no debug information: it is split off into
# <dir>/.debug/<name>.debug beside each one, where gdb, eu-stack and
# addr2line find it through the binary's GNU debug link, which also holds the
# file's checksum. `make bundle` moves those files out of the bundle (users
# download the bundle without them); the .deb puts them in its -dbgsym
# package (CPack, below). Runs after `bundle` in a full install.
set(_split_files ${KORVANE_BUNDLE_DIR}/korvane-desktop ${KORVANE_BUNDLE_DIR}/korvane-desktop-app
                 ${KORVANE_BUNDLE_DIR}/modules/korvane-desktop-webview.so
                 ${KORVANE_BUNDLE_DIR}/modules/korvane-desktop-update.so)
install(CODE "
  set(KORVANE_SPLIT_FILES \"${_split_files}\")
  set(KORVANE_OBJCOPY \"${CMAKE_OBJCOPY}\")
  set(KORVANE_STRIP \"${CMAKE_STRIP}\")
  include(\"${CMAKE_SOURCE_DIR}/packaging/split_debug.cmake\")"
  COMPONENT bundle_debug)

# The .deb's copy of the launcher and the application: the same sources,
# built with SELF_UPDATE off whatever this build's setting, since its
# package manager updates it (cmake/app_variant.cmake); so it never loads the
# update module, which the package leaves out.
include(${CMAKE_SOURCE_DIR}/cmake/app_variant.cmake)
korvane_app_variant(system_package VERSION ${PROJECT_VERSION} UPDATE_ENDPOINT ${UPDATE_ENDPOINT}
                    UPDATE_PUBLIC_KEY ${UPDATE_PUBLIC_KEY} UPDATE_PKEXEC ${UPDATE_PKEXEC} SELF_UPDATE OFF)
install(TARGETS system_package_launcher system_package_app
        RUNTIME DESTINATION ${KORVANE_BUNDLE_DIR} COMPONENT package EXCLUDE_FROM_ALL)
install(TARGETS korvane_webview LIBRARY DESTINATION ${KORVANE_BUNDLE_DIR}/modules
        COMPONENT package EXCLUDE_FROM_ALL)

# The marker that makes the directory a Korvane bundle an update may replace.
# A build tree has none, so a development build never updates itself; the
# .deb has none either, since dpkg owns its files.
file(WRITE ${_pkg}/korvane-bundle.json
     "{\"identifier\":\"${KORVANE_APP_ID}\",\"executable\":\"korvane-desktop-app\"}\n")
install(FILES ${_pkg}/korvane-bundle.json DESTINATION ${KORVANE_BUNDLE_DIR} COMPONENT bundle_marker)

# What the desktop needs, once inside the bundle (for a user install from the
# unpacked bundle) and once under <prefix>/share (system install, .deb).
foreach(_where "${KORVANE_BUNDLE_DIR}/share:bundle_desktop" "share:desktop")
  string(REPLACE ":" ";" _where "${_where}")
  list(GET _where 0 _share)
  list(GET _where 1 _component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KORVANE_APP_ID}.desktop
          DESTINATION ${_share}/applications COMPONENT ${_component})
  install(FILES ${_pkg}/${KORVANE_APP_ID}.metainfo.xml DESTINATION ${_share}/metainfo COMPONENT ${_component})
  install(FILES ${_svg} DESTINATION ${_share}/icons/hicolor/scalable/apps
          RENAME ${KORVANE_APP_ID}.svg COMPONENT ${_component})
  foreach(_s ${KORVANE_HICOLOR_SIZES})
    install(FILES ${_hicolor}/${_s}x${_s}/apps/${KORVANE_APP_ID}.png
            DESTINATION ${_share}/icons/hicolor/${_s}x${_s}/apps COMPONENT ${_component})
  endforeach()
endforeach()

# The entry under <prefix>/share starts <prefix>/bin/korvane-desktop by its
# absolute path where that bin directory may not be on PATH.
install(CODE "
  set(KORVANE_DESKTOP_ENTRY \"share/applications/${KORVANE_APP_ID}.desktop\")
  include(\"${CMAKE_SOURCE_DIR}/packaging/desktop_exec.cmake\")"
  COMPONENT desktop)

# <prefix>/bin/korvane-desktop: a relative symbolic link into the bundle, so
# the installed tree can be moved (DESTDIR staging, --prefix at install time).
file(CREATE_LINK ../${KORVANE_BUNDLE_DIR}/korvane-desktop ${_pkg}/korvane-desktop SYMBOLIC)
install(FILES ${_pkg}/korvane-desktop DESTINATION bin COMPONENT desktop)
install(FILES ${_pkg}/korvane-desktop.1.gz DESTINATION share/man/man1 COMPONENT desktop)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${_pkg}/changelog.Debian.gz
        DESTINATION share/doc/korvane-desktop COMPONENT debian_docs EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME korvane-desktop COMPONENT debian_docs EXCLUDE_FROM_ALL)

# ---- .deb ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KORVANE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${KORVANE_LONG_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped, with the debug information in korvane-desktop-dbgsym (a .ddeb
# beside the .deb, files under /usr/lib/debug/.build-id), as Debian's own
# packages have it. CPACK_STRIP_FILES would strip before the split.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb_comment_sections.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb_dbgsym_fix.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# No bundle_marker and the copy without self-update: a package-managed
# install is updated by its package manager, never in place.
set(CPACK_COMPONENTS_ALL package desktop debian_docs)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack asks dpkg for the architecture, which names the build machine's; a
# cross build is packaged for the processor it was compiled for.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# TLS for the web view and the update client; the opener for other addresses.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
