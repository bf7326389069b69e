# URL parsing speed: korvane::url::parse beside libcurl's URL API and GLib's
# g_uri_parse (bench/run-url-parse).
add_executable(korvane_bench_url_parse ${CMAKE_CURRENT_LIST_DIR}/url_parse.cpp)
target_include_directories(korvane_bench_url_parse PRIVATE ${CMAKE_SOURCE_DIR}/tests/wpt)
target_link_libraries(korvane_bench_url_parse PRIVATE korvane_url korvane_warnings
  CURL::libcurl PkgConfig::GLIB fmt::fmt
  nlohmann_json::nlohmann_json)
set_target_properties(korvane_bench_url_parse PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
