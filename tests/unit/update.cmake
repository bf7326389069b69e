# The update client's pure rules: manifest, settings, the registration, the
# relaunch's choices and the update task's setup step. Its tests against real
# servers, archives and processes are in tests/integration/update.cmake.
korvane_unit_test(update_manifest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_test.cpp
  LIBS korvane_update korvane_update_test_support)

# The registration needs the compiled-in configuration and the shell's
# recording window shell.
korvane_unit_test(update_facility_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_facility_test.cpp
  LIBS korvane_update korvane_config korvane_test_support)

korvane_unit_test(update_relaunch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_relaunch_test.cpp
  LIBS korvane_update korvane_config korvane_update_install_support)

# The update task's setup step on the recording window shell.
korvane_unit_test(update_task_step_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task_step_test.cpp
  LIBS korvane_update korvane_config korvane_test_support)
