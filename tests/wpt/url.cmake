# The URL library against the vendored web-platform-tests data (tests/wpt/url,
# refreshed by scripts/update-wpt), run by wpt_url_runner (built into
# <build>/tests/).
add_executable(wpt_url_runner ${CMAKE_SOURCE_DIR}/tests/wpt/wpt_url_runner.cpp)
target_link_libraries(wpt_url_runner PRIVATE korvane_url korvane_warnings nlohmann_json::nlohmann_json)
set_target_properties(wpt_url_runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set(KORVANE_WPT_URL_DIR ${CMAKE_SOURCE_DIR}/tests/wpt/url)
add_test(NAME wpt_url_urltestdata COMMAND wpt_url_runner ${KORVANE_WPT_URL_DIR}/urltestdata.json)
add_test(NAME wpt_url_toascii COMMAND wpt_url_runner ${KORVANE_WPT_URL_DIR}/toascii.json)
add_test(NAME wpt_url_percent_encoding COMMAND wpt_url_runner ${KORVANE_WPT_URL_DIR}/percent-encoding.json)
set_tests_properties(wpt_url_urltestdata wpt_url_toascii wpt_url_percent_encoding PROPERTIES LABELS unit)

