# Outside text made one line for descriptions.
korvane_unit_test(text_lines_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_lines_test.cpp LIBS korvane_text)
