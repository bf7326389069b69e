# Update archive verification and download (bench/run-verify): our figures
# beside minisign -V, b2sum and curl on the same files.
add_executable(korvane_bench_verify ${CMAKE_CURRENT_LIST_DIR}/verify.cpp)
target_link_libraries(korvane_bench_verify PRIVATE korvane_update korvane_warnings)
set_target_properties(korvane_bench_verify PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
