# The page bridge's request decoder and decision, and the local-content
# handler: outside input from any page the window shows.
target_compile_options(korvane_shell PRIVATE -fsanitize=fuzzer-no-link)
target_compile_options(korvane_config PRIVATE -fsanitize=fuzzer-no-link)
korvane_fuzz_target(page_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_bridge.cpp LIBS korvane_shell)
korvane_fuzz_target(local_content SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_content.cpp LIBS korvane_config)
