# Single-instance guard with real processes: a probe that runs the real guard in
# a directory of the test's own (never the real /tmp path), and the scenarios
# that drive it.
add_executable(guard_probe ${CMAKE_SOURCE_DIR}/tests/links/guard_probe.cpp)
target_link_libraries(guard_probe PRIVATE korvane_links korvane_warnings)
set_target_properties(guard_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME links_guard
  COMMAND ${Python3_EXECUTABLE} -m unittest -v links_guard
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(links_guard PROPERTIES
  ENVIRONMENT "GUARD_PROBE=$<TARGET_FILE:guard_probe>"
  TIMEOUT 300)
