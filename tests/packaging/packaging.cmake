# Packaging and desktop integration: the metadata files checked by the tools
# that read them, the system install (make install / uninstall), the user
# install from a bundle, the .deb, and sign-in links opened through the
# desktop (xdg-open) under Xvfb.
set(_env KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR} KORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}
         KORVANE_VERSION=${PROJECT_VERSION} KORVANE_OBJDUMP=${CMAKE_OBJDUMP} KORVANE_OBJCOPY=${CMAKE_OBJCOPY}
         KORVANE_ADDR2LINE=${CMAKE_ADDR2LINE})
set(_private_tmp ${CMAKE_SOURCE_DIR}/tests/e2e/links_private_tmp.sh)

add_test(NAME packaging_metadata COMMAND ${Python3_EXECUTABLE} test_metadata.py
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME packaging_deb COMMAND ${Python3_EXECUTABLE} test_deb.py
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME packaging_hardening COMMAND ${Python3_EXECUTABLE} test_hardening.py
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME packaging_libraries COMMAND ${Python3_EXECUTABLE} test_libraries.py
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
# These two start the launcher, which looks for a running copy at the real
# single-instance socket path: a private /tmp and the lock, as every test
# that starts the app. install_manifest: cmake --install writes the build
# directory's install manifests.
foreach(_t system_install user_install)
  add_test(NAME packaging_${_t} COMMAND ${_private_tmp} ${Python3_EXECUTABLE} test_${_t}.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(packaging_${_t} PROPERTIES RESOURCE_LOCK "single_instance_socket;install_manifest")
endforeach()
set_tests_properties(packaging_deb PROPERTIES RESOURCE_LOCK install_manifest)
set_tests_properties(packaging_metadata packaging_deb packaging_hardening packaging_libraries
  packaging_system_install packaging_user_install PROPERTIES LABELS integration TIMEOUT 300 ENVIRONMENT "${_env}")

add_test(NAME e2e_desktop_links
  COMMAND ${_private_tmp} ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_desktop_links.log ${Python3_EXECUTABLE} test_desktop_links.py
          --binary $<TARGET_FILE:korvane-desktop> --version ${PROJECT_VERSION}
          --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_desktop_links PROPERTIES LABELS e2e TIMEOUT 300
  RESOURCE_LOCK "single_instance_socket;install_manifest" ENVIRONMENT "${_env}")

# Installed or packaged copies in a real window: the .deb's copy makes no
# feed request, a system install outside /usr starts from its desktop entry
# without its bin directory on PATH, and launches leave nothing in the
# temporary directory. prefix_entry runs make install: the manifest lock.
foreach(_t package_updates prefix_entry launch_leftovers)
  add_test(NAME e2e_${_t}
    COMMAND ${_private_tmp} ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_${_t}.log ${Python3_EXECUTABLE} test_${_t}.py
            --binary $<TARGET_FILE:korvane-desktop> --version ${PROJECT_VERSION}
            --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_${_t} PROPERTIES LABELS e2e TIMEOUT 400
    RESOURCE_LOCK "single_instance_socket;install_manifest" ENVIRONMENT "${_env}")
endforeach()
