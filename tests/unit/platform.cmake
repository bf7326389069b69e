# The window shell's neutral side through the recording backend.
korvane_unit_test(platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp LIBS korvane_test_support)
# What the shell keeps of the user's: website data places, downloads,
# notifications, the own pages for a page that could not be shown.
korvane_unit_test(platform_user_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_user_data_test.cpp
  LIBS korvane_test_support korvane_system korvane_text)
