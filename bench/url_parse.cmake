# URL parsing speed: korvane::url::parse beside libcurl's URL API and GLib's
# g_uri_parse (bench/run-url-parse).
pkg_check_modules(KORVANE_BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KORVANE_BENCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(KORVANE_BENCH_FMT REQUIRED IMPORTED_TARGET fmt)
find_package(nlohmann_json 3 REQUIRED)
add_executable(korvane_bench_url_parse ${CMAKE_CURRENT_LIST_DIR}/url_parse.cpp)
target_include_directories(korvane_bench_url_parse PRIVATE ${CMAKE_SOURCE_DIR}/tests/wpt)
target_link_libraries(korvane_bench_url_parse PRIVATE korvane_url korvane_warnings
  PkgConfig::KORVANE_BENCH_CURL PkgConfig::KORVANE_BENCH_GLIB PkgConfig::KORVANE_BENCH_FMT
  nlohmann_json::nlohmann_json)
set_target_properties(korvane_bench_url_parse PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
