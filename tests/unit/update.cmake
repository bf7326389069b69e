# The update client: Base64, minisign, manifest, settings, the feed client
# against a real HTTPS server on 127.0.0.1 (tests/unit/update_feed_server.py,
# its certificate made at start), archives signed by the real minisign with
# the test keys in tests/fixtures/update.
add_library(korvane_update_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp)
target_compile_definitions(korvane_update_test_support PUBLIC
  KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KORVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
target_include_directories(korvane_update_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(korvane_update_test_support PUBLIC korvane_system PRIVATE korvane_update korvane_warnings)

# Archives signed by the real minisign, the feed from a real HTTPS server.
foreach(_test update_verify_test update_client_test)
  korvane_unit_test(${_test}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp
    LIBS korvane_update korvane_update_test_support LABEL integration)
endforeach()
korvane_unit_test(update_manifest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_test.cpp
  LIBS korvane_update korvane_update_test_support)

# The registration needs the compiled-in configuration and the shell's
# recording window shell.
korvane_unit_test(update_facility_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_facility_test.cpp
  LIBS korvane_update korvane_config korvane_test_support)

# The installer, the relaunch and the update task: archives made at test
# time with libarchive's writer, signed by the real minisign.
add_library(korvane_update_install_support STATIC ${CMAKE_CURRENT_LIST_DIR}/update_install_support.cpp)
target_link_libraries(korvane_update_install_support
  PUBLIC korvane_update korvane_update_test_support LibArchive::LibArchive PRIVATE korvane_warnings)

korvane_unit_test(update_relaunch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_relaunch_test.cpp
  LIBS korvane_update korvane_config korvane_update_install_support)
foreach(_test update_install_test update_task_test update_release_test update_crash_test)
  korvane_unit_test(${_test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp
    LIBS korvane_update korvane_config korvane_update_install_support LABEL integration)
endforeach()

# Kills an install at a chosen step (SIGKILL), for the crash-safety test.
add_executable(update_install_crash_helper ${CMAKE_CURRENT_LIST_DIR}/update_install_crash_helper.cpp)
target_link_libraries(update_install_crash_helper PRIVATE korvane_update_install korvane_warnings)
target_compile_definitions(update_crash_test PRIVATE
  KORVANE_CRASH_HELPER="$<TARGET_FILE:update_install_crash_helper>")
add_dependencies(update_crash_test update_install_crash_helper)

# The update task's setup step on the recording window shell.
korvane_unit_test(update_task_step_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_task_step_test.cpp
  LIBS korvane_update korvane_config korvane_test_support)
