# Failures as values: the helper that passes them up.
korvane_unit_test(error_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp LIBS korvane_includes)
