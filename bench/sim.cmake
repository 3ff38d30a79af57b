# The virtual board: a firmware model's packet handling, and one command exchange through the
# server's client at no modelled latency (bench/sim/sim_bench.cpp).
if(TARGET ferrow_vboard_testing AND TARGET ferrow_sim)
  add_executable(sim_bench ${CMAKE_CURRENT_LIST_DIR}/sim/sim_bench.cpp)
  target_link_libraries(sim_bench PRIVATE ferrow_sim ferrow_vboard_testing benchmark::benchmark)
  add_dependencies(sim_bench ferrow-vboard)
endif()
