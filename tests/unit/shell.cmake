# The application shell's rules: studio and start addresses, page object,
# navigation policy, setup step.
korvane_unit_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_studio_address_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_navigation_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_setup_test.cpp
  LIBS korvane_shell korvane_test_support)
# The setup step with sign-in links, and the deliveries while running.
korvane_unit_test(shell_setup_links_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_setup_links_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_opened_links_test.cpp
  LIBS korvane_shell korvane_links korvane_test_support)

# The page bridge (its page-side script is also run in Node) and the menu model.
korvane_unit_test(shell_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_test.cpp
  LIBS korvane_shell korvane_test_support)
korvane_unit_test(shell_menu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_menu_test.cpp
  LIBS korvane_shell)
# The menu bar and the local content installed on a recording window shell.
korvane_unit_test(shell_app_menu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_app_menu_test.cpp
  LIBS korvane_shell korvane_test_support)
