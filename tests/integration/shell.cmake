# The system opener, spawning a real (stand-in) `xdg-open`.
korvane_integration_test(shell_system_opener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_system_opener_test.cpp
  LIBS korvane_shell)
