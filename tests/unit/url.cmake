# The URL library's own unit tests; the web-platform-tests data is run by
# tests/wpt/url.cmake.
korvane_unit_test(url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp LIBS korvane_url korvane_test_url nlohmann_json::nlohmann_json)
