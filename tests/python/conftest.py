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
    # Python 3.8's ProcessPoolExecutor, once a dead worker broke it and it
    # was shut down, can still close its queues twice from its own manager
    # thread ("Bad file descriptor") and write to a closed wake-up pipe from a
    # weak-reference callback when collected. The explorer's dead-worker test
    # provokes both now and then; nothing of ours runs in either place, and
    # both names exist in 3.8 only (later versions renamed the thread and the
    # function when they reworked that code).
    for message, category in (
            (r"Exception ignored in. <function ProcessPoolExecutor\._start_queue_management_thread",
             "pytest.PytestUnraisableExceptionWarning"),
            (r"Exception in thread QueueManagerThread", "pytest.PytestUnhandledThreadExceptionWarning")):
        config.addinivalue_line("filterwarnings", "ignore:{}:{}".format(message, category))
    # Matplotlib calls pyparsing functions that newer pyparsing releases
    # renamed ('oneOf' deprecated - use 'one_of', ...); nothing of ours is
    # involved.
    config.addinivalue_line("filterwarnings",
                            r"ignore:'\w+' deprecated - use '\w+':DeprecationWarning")
