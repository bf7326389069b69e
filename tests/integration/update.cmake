# The update client against real parts: the feed client against a real HTTPS
# server on 127.0.0.1 (tests/support/update_feed_server.py), archives signed
# by the real minisign with the test keys in tests/fixtures/update, the
# installer, the update task and a release on real files and processes.
foreach(_test update_verify_test update_client_test)
  korvane_integration_test(${_test}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp
    LIBS korvane_update korvane_update_test_support)
endforeach()

foreach(_test update_install_test update_task_test update_release_test update_crash_test)
  korvane_integration_test(${_test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp
    LIBS korvane_update korvane_config korvane_update_install_support)
endforeach()

# The release tool runs the installer's own check.
target_compile_definitions(update_release_test PRIVATE KORVANE_CHECK_UPDATE="$<TARGET_FILE:korvane-check-update>")
add_dependencies(update_release_test korvane-check-update)

# Kills an install at a chosen step (SIGKILL), for the crash-safety test.
add_executable(update_install_crash_helper ${CMAKE_CURRENT_LIST_DIR}/update_install_crash_helper.cpp)
target_link_libraries(update_install_crash_helper PRIVATE korvane_update_install korvane_warnings)
target_compile_definitions(update_crash_test PRIVATE
  KORVANE_CRASH_HELPER="$<TARGET_FILE:update_install_crash_helper>")
add_dependencies(update_crash_test update_install_crash_helper)
