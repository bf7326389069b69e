# The window, the page object and the navigation policy end to end: the real
# korvane-desktop under Xvfb + openbox in a private D-Bus session, the
# stand-in studio (tests/e2e/studio.py) as the web view's proxy, a recording
# xdg-open. Each test is one file of scenarios sharing a display and studio.
# The app's single-instance socket lives at a fixed path in /tmp, so the tests
# run with a private /tmp where the system allows it (links_private_tmp.sh),
# and every test that starts the app holds the lock single_instance_socket.
foreach(_scenarios window start navigation page keyboard)
  add_test(NAME e2e_${_scenarios}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/links_private_tmp.sh
            ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_${_scenarios}.log ${Python3_EXECUTABLE} test_${_scenarios}.py
            --binary $<TARGET_FILE:korvane-desktop> --version ${PROJECT_VERSION}
            --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_${_scenarios} PROPERTIES
    RESOURCE_LOCK single_instance_socket TIMEOUT 300 LABELS e2e)
endforeach()

# The GTK layer through its interface on a real display: facility order,
# setup hook, main-thread dispatch, link receiver, windows by label.
add_executable(platform_gtk_test ${CMAKE_CURRENT_LIST_DIR}/platform_gtk_test.cpp)
target_link_libraries(platform_gtk_test PRIVATE korvane_platform_gtk korvane_url korvane_test_support PkgConfig::GTK4
  GTest::gtest GTest::gtest_main korvane_warnings)
set_target_properties(platform_gtk_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
korvane_webview_beside(platform_gtk_test)
add_test(NAME e2e_platform_gtk
  COMMAND ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_platform_gtk.log
          ${Python3_EXECUTABLE} with_display.py $<TARGET_FILE:platform_gtk_test>
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_platform_gtk PROPERTIES TIMEOUT 120 LABELS e2e
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")

# The window shell's seams on a real display: dialogs, restart, custom
# scheme, page channels, menu accelerators, window icon.
add_executable(platform_gtk_seams_test ${CMAKE_CURRENT_LIST_DIR}/platform_gtk_seams_test.cpp)
target_link_libraries(platform_gtk_seams_test PRIVATE korvane_platform_gtk korvane_links korvane_url korvane_test_support
  PkgConfig::GTK4
  GTest::gtest GTest::gtest_main korvane_warnings)
set_target_properties(platform_gtk_seams_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
korvane_webview_beside(platform_gtk_seams_test)
add_test(NAME e2e_platform_gtk_seams
  COMMAND dbus-run-session -- ${Python3_EXECUTABLE} with_display.py $<TARGET_FILE:platform_gtk_seams_test>
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_platform_gtk_seams PROPERTIES TIMEOUT 300 LABELS e2e
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")
