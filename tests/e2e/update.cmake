# Self-update end to end: two test copies of the app, A (the project's
# version) and B (one patch above), built against an update feed on
# 127.0.0.1, the test key of tests/fixtures/update and a CA that the test
# makes at run time. A is installed as a bundle and updates itself to B,
# published with tools/korvane-release.
include(${CMAKE_SOURCE_DIR}/cmake/app_variant.cmake)

# The feed's port is compiled into the test copies, so each build directory
# takes its own, derived from its path, outside the kernel's ephemeral range
# (32768-60999) so that no test server's port 0 lands on it. The test fails
# with a clear message when the port is taken.
string(MD5 _update_port_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_update_port_hash}" 0 4 _update_port_hash)
math(EXPR _update_port_default "20000 + (0x${_update_port_hash} % 12000)")
set(KORVANE_TEST_UPDATE_PORT ${_update_port_default} CACHE STRING
    "Port on 127.0.0.1 of the update feed the e2e test copies of the app are built against")

set(_update_e2e ${CMAKE_BINARY_DIR}/tests/update_e2e)
# The public-key file as standard Base64, the form the setting takes.
execute_process(COMMAND base64 -w0 ${CMAKE_SOURCE_DIR}/tests/fixtures/update/test.pub
                OUTPUT_VARIABLE _update_test_key OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/update/test.pub)

set(_update_version_b "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.")
math(EXPR _update_patch_b "${PROJECT_VERSION_PATCH} + 1")
string(APPEND _update_version_b ${_update_patch_b})
foreach(_variant "a:${PROJECT_VERSION}" "b:${_update_version_b}")
  string(REPLACE ":" ";" _variant "${_variant}")
  list(GET _variant 0 _name)
  list(GET _variant 1 _version)
  korvane_app_variant(update_e2e_${_name}
    VERSION ${_version}
    UPDATE_ENDPOINT https://127.0.0.1:${KORVANE_TEST_UPDATE_PORT}/desktop/latest.json
    UPDATE_PUBLIC_KEY ${_update_test_key}
    UPDATE_CA_FILE ${_update_e2e}/feed/ca.pem
    UPDATE_PKEXEC ${_update_e2e}/pkexec)
endforeach()

add_test(NAME e2e_update
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/links_private_tmp.sh ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_update.log
          ${Python3_EXECUTABLE} test_update.py
          --binary ${CMAKE_BINARY_DIR}/variants/update_e2e_a/korvane-desktop --version ${PROJECT_VERSION}
          --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_update PROPERTIES RESOURCE_LOCK single_instance_socket TIMEOUT 300 LABELS e2e
  ENVIRONMENT "KORVANE_UPDATE_E2E=${_update_e2e};KORVANE_UPDATE_PORT=${KORVANE_TEST_UPDATE_PORT};KORVANE_UPDATE_VERSION_B=${_update_version_b};KORVANE_UPDATE_VARIANTS=${CMAKE_BINARY_DIR}/variants;KORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
