# Checking builds. None of these is on by default; `tools/check` turns them on.
#
#   CONTAGIX_SANITIZE=ON     AddressSanitizer and UndefinedBehaviorSanitizer
#                            (float-cast-overflow included, which GCC leaves out
#                            of `undefined`) for the core, the extension and
#                            the core tests. Every finding aborts.
#   CONTAGIX_FAILING_NEW=ON  the extension gets a replacement `operator new`
#                            that throws std::bad_alloc at a chosen call, driven
#                            from Python through ctypes (tests/support).
# Every one of them builds through the same targets, so the exactness flags
# of cmake/flags.cmake hold for each.

option(CONTAGIX_SANITIZE "Build with ASan and UBSan" OFF)
option(CONTAGIX_FAILING_NEW "Add an operator new that fails on demand to the extension" OFF)

if(CONTAGIX_SANITIZE)
    set(_contagix_sanitizers
        -fsanitize=address,undefined -fsanitize=float-cast-overflow
        -fno-sanitize-recover=all)
    # The flags target reaches the core, the extension and the core tests.
    target_compile_options(contagix_flags INTERFACE
        -O1 -g -fno-omit-frame-pointer ${_contagix_sanitizers})
    target_link_options(contagix_flags INTERFACE ${_contagix_sanitizers})
endif()

if(CONTAGIX_FAILING_NEW)
    if(CONTAGIX_SANITIZE)
        message(FATAL_ERROR "CONTAGIX_FAILING_NEW and CONTAGIX_SANITIZE replace the same allocator: pick one")
    endif()
    if(TARGET contagix)
        target_sources(contagix PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/failing_new.cpp)
    endif()
endif()
