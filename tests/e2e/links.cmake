# Single-instance guard with real processes: a probe that runs the real guard in
# a directory of the test's own (never the real /tmp path), and the scenarios
# that drive it.
add_executable(guard_probe ${CMAKE_SOURCE_DIR}/tests/links/guard_probe.cpp)
target_link_libraries(guard_probe PRIVATE korvane_links korvane_warnings)
set_target_properties(guard_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_test(NAME links_guard
  COMMAND ${Python3_EXECUTABLE} -m unittest -v links_guard
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(links_guard PROPERTIES
  ENVIRONMENT "GUARD_PROBE=$<TARGET_FILE:guard_probe>"
  TIMEOUT 300 LABELS integration)

# Sign-in links and second launches with the real window, started through the
# launcher users run, with the real single-instance socket path. They run with
# a private /tmp (links_private_tmp.sh), so no other copy of the app on this
# machine can take their handoffs; where that is not possible, the resource
# lock single_instance_socket (which every test starting the app should hold)
# keeps them apart from the other tests.
add_test(NAME links_window
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/links_private_tmp.sh ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/links_window.log
          ${Python3_EXECUTABLE} links_window.py
          --binary $<TARGET_FILE:korvane-desktop> --version ${PROJECT_VERSION}
          --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(links_window PROPERTIES RESOURCE_LOCK single_instance_socket TIMEOUT 300 LABELS e2e)
