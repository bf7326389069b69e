# Second-launch benchmark: the floor (a minimal C program that writes the same
# handoff bytes to the socket) and the timer that bench/run-handoff drives.
add_executable(handoff_floor ${CMAKE_CURRENT_LIST_DIR}/handoff/floor.c)
target_compile_options(handoff_floor PRIVATE -O2 -Wall -Wextra -Werror)
set_target_properties(handoff_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(handoff_timer ${CMAKE_CURRENT_LIST_DIR}/handoff/timer.c)
target_link_libraries(handoff_timer PRIVATE PkgConfig::X11)
target_compile_options(handoff_timer PRIVATE -O2 -Wall -Wextra -Werror)
set_target_properties(handoff_timer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
