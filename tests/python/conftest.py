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


def pytest_configure(config):
    # From 3.12 on, os.fork() in a process with more than one thread warns.
    # The suite's process has library threads by the time the fork tests run
    # (NumPy's BLAS pool, tqdm's monitor and Dask's offload thread, started by
    # the toolkit tests); a forked child of those tests only calls the
    # module, which takes no lock that another thread could hold, and exits.
    config.addinivalue_line(
        "filterwarnings",
        r"ignore:This process \(pid=\d+\) is multi-threaded, use of fork\(\) may lead to deadlocks"
        r":DeprecationWarning")
    # Matplotlib calls pyparsing functions that newer pyparsing releases
    # renamed ('oneOf' deprecated - use 'one_of', ...); nothing of ours is
    # involved.
    config.addinivalue_line("filterwarnings",
                            r"ignore:'\w+' deprecated - use '\w+':DeprecationWarning")
