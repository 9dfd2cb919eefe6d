"""Session-wide settings for the Python tests."""

import signal

# A shell that starts the test run in the background (CI scripts, `cmd &`)
# leaves SIGINT ignored, and an ignored signal stays ignored in every child
# process: the interpreter then installs no KeyboardInterrupt handler, and
# the tests that press Ctrl-C on a child would wait for nothing. A handler
# set here is reset to the default in each child at exec, so children start
# as they would from a terminal.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
