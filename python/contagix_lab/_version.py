"""The package version, read from the installed distribution's metadata.

The version is written once, in pyproject.toml; the build copies it into the
metadata (read here) and into the extension module (as a define). It is not
``contagix.version()``, whose text stays "0.1.3" by design.
"""

from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("contagix")
except PackageNotFoundError:  # imported from a tree that was never installed
    __version__ = "0+unknown"
