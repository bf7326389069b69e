# Update install (bench/run-install): our install of a bundle archive
# (verify, unpack, exchange, clean-up) beside `tar xzf` of the same archive.
add_executable(korvane_bench_install ${CMAKE_CURRENT_LIST_DIR}/install.cpp)
target_link_libraries(korvane_bench_install PRIVATE korvane_update_install korvane_warnings)
set_target_properties(korvane_bench_install PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
