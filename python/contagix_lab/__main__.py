"""``python -m contagix_lab``: the same as the ``contagix`` command."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
