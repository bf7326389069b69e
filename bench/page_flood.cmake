# Hostile-page benchmark (bench/run-page-flood): the probe that times the
# app's main loop from outside through the window manager's ping.
add_executable(korvane_bench_main_loop_probe ${CMAKE_CURRENT_LIST_DIR}/page_flood/main_loop_probe.c)
target_link_libraries(korvane_bench_main_loop_probe PRIVATE PkgConfig::X11)
target_compile_options(korvane_bench_main_loop_probe PRIVATE -O2 -Wall -Wextra -Werror)
set_target_properties(korvane_bench_main_loop_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
