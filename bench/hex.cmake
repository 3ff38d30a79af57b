# The HEX reader and writer beside srec_cat and python intelhex: bench/hex/run.sh runs them.
add_executable(bench_hex ${CMAKE_CURRENT_SOURCE_DIR}/hex/bench_hex.cpp)
target_link_libraries(bench_hex PRIVATE ferrow_core)
