# The compile flags every build of the core shares: the extension, the
# toolkit's counting path, the core tests, the benchmarks and every checking
# build of tools/check link `contagix_flags`, so these lines are the only
# place they are written.
#
# Results must be the same bit for bit on every build: no fused
# multiply-add, no value-changing float optimisations (never -ffast-math or
# -Ofast). Report paths are project-relative.
add_library(contagix_flags INTERFACE)
target_compile_options(contagix_flags INTERFACE
    -ffp-contract=off -fno-fast-math
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -Wall -Wextra)
