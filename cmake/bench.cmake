# The benchmarks (bench/run drives them): `contagix_bench` times the fast
# step, the literal one, the benchmark's plain transcription and the
# move-and-bounce floor on one world; `contagix_memprobe` measures the peak
# memory of a batch run; `fixed_entropy` (preloaded) makes the module build
# the benchmark's world, so that tick() is timed on it too.
option(CONTAGIX_BUILD_BENCH "Build the step benchmark" OFF)
if(CONTAGIX_BUILD_BENCH)
    add_executable(contagix_bench ${PROJECT_SOURCE_DIR}/bench/step_bench.cpp
                                  ${PROJECT_SOURCE_DIR}/bench/straight_step.cpp)
    target_link_libraries(contagix_bench PRIVATE contagix_core)
    add_executable(contagix_memprobe ${PROJECT_SOURCE_DIR}/bench/memory_probe.cpp)
    target_link_libraries(contagix_memprobe PRIVATE contagix_core)
    add_library(fixed_entropy MODULE ${PROJECT_SOURCE_DIR}/bench/fixed_entropy.cpp)
    set_target_properties(fixed_entropy PROPERTIES PREFIX "")
endif()
