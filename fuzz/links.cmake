# The handoff message decoder and the sign-in link routing: outside input from
# other processes and from links that any page or program may open.
target_compile_options(korvane_links PRIVATE -fsanitize=fuzzer-no-link)
korvane_fuzz_target(links_handoff SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_handoff.cpp LIBS korvane_links)
korvane_fuzz_target(links_route SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_route.cpp LIBS korvane_links)
