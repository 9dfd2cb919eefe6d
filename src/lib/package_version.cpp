// The package release this library was built for, kept in the binary as a
// marked text (`strings contagix*.so | grep 'contagix package'`) so that a
// shared library found on a machine can be told apart from another. It is
// not what version() returns: that text is fixed. CMake defines it from
// pyproject.toml; a library compiled by hand says so.
#ifndef CONTAGIX_PACKAGE_VERSION
#define CONTAGIX_PACKAGE_VERSION "0+unknown"
#endif

extern "C" __attribute__((used, visibility("hidden"))) const char contagix_package_version[] =
    "contagix package version " CONTAGIX_PACKAGE_VERSION;
