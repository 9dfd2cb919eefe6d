# The step benchmark: `contagix_bench` times the fast and the literal step
# on the worlds of the benchmark table (bench/run drives it).
option(CONTAGIX_BUILD_BENCH "Build the step benchmark" OFF)
if(CONTAGIX_BUILD_BENCH)
    add_executable(contagix_bench ${PROJECT_SOURCE_DIR}/bench/step_bench.cpp)
    target_link_libraries(contagix_bench PRIVATE contagix_core)
endif()
