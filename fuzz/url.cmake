# The URL parser: never crashes, and its serialization is a fixed point.
# The library itself is instrumented too, or the fuzzer would see only this
# file's coverage (the fuzz build is a build of its own).
target_compile_options(korvane_url PRIVATE -fsanitize=fuzzer-no-link)
target_compile_options(korvane_text PRIVATE -fsanitize=fuzzer-no-link)
korvane_fuzz_target(url_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_parse.cpp LIBS korvane_url)
