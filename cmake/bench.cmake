# The benchmarks (bench/run drives them): `contagix_bench` times the fast
# step, the literal one, the benchmark's plain transcription and the
# move-and-bounce floor on one world; `contagix_memprobe` measures the peak
# memory of a batch run.
option(CONTAGIX_BUILD_BENCH "Build the step benchmark" OFF)
if(CONTAGIX_BUILD_BENCH)
    add_executable(contagix_bench ${PROJECT_SOURCE_DIR}/bench/step_bench.cpp
                                  ${PROJECT_SOURCE_DIR}/bench/straight_step.cpp)
    target_link_libraries(contagix_bench PRIVATE contagix_core)
    add_executable(contagix_memprobe ${PROJECT_SOURCE_DIR}/bench/memory_probe.cpp)
    target_link_libraries(contagix_memprobe PRIVATE contagix_core)
endif()
