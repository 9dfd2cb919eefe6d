// The package release this library was built for, kept in the binary as a
// marked text (`strings contagix*.so | grep 'contagix package'`) so that a
// shared library found on a machine can be told apart from another. It is
// not what version() returns: that text is fixed.
#ifndef CONTAGIX_PACKAGE_VERSION
#error "the build defines CONTAGIX_PACKAGE_VERSION from pyproject.toml"
#endif

extern "C" __attribute__((used, visibility("hidden")))
const char contagix_package_version[] = "contagix package version " CONTAGIX_PACKAGE_VERSION;
