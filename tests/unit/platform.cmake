# The window shell's neutral side through the recording backend.
korvane_unit_test(platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp LIBS korvane_test_support)
