# The application shell's rules: studio and start addresses, page object,
# navigation policy, system opener, setup step.
korvane_unit_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_address_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_navigation_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_opener_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_setup_test.cpp
  LIBS korvane_shell korvane_test_support)
