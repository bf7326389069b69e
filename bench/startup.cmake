# Start-up benchmark (bench/run-startup): the floor program, a plain GTK 4 +
# WebKitGTK 6.0 window that the app and Chromium --app are compared against,
# the window floor (a bare GTK 4 window, no WebKit), the watcher of the window
# manager's client list that times windows appearing, and a printer of the
# settings the app's GTK layer applies.
add_executable(korvane_bench_floor ${CMAKE_CURRENT_LIST_DIR}/startup/floor.c)
target_link_libraries(korvane_bench_floor PRIVATE PkgConfig::GTK4 PkgConfig::WEBKITGTK)
target_compile_options(korvane_bench_floor PRIVATE -Wall -Wextra -Werror)
set_target_properties(korvane_bench_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(korvane_bench_settings ${CMAKE_CURRENT_LIST_DIR}/startup/print_settings.cpp)
target_link_libraries(korvane_bench_settings PRIVATE korvane_platform_gtk korvane_shell PkgConfig::GTK4
                      PkgConfig::WEBKITGTK korvane_warnings)
set_target_properties(korvane_bench_settings PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(korvane_bench_window_floor ${CMAKE_CURRENT_LIST_DIR}/startup/window_floor.c)
target_link_libraries(korvane_bench_window_floor PRIVATE PkgConfig::GTK4)
target_compile_options(korvane_bench_window_floor PRIVATE -Wall -Wextra -Werror)
set_target_properties(korvane_bench_window_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(korvane_bench_map_watch ${CMAKE_CURRENT_LIST_DIR}/startup/map_watch.c)
target_link_libraries(korvane_bench_map_watch PRIVATE PkgConfig::X11)
target_compile_options(korvane_bench_map_watch PRIVATE -O2 -Wall -Wextra -Werror)
set_target_properties(korvane_bench_map_watch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
