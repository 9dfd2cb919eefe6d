
import pytest

from reliability_support import HEAVY

try:
    from hypothesis import HealthCheck, settings
except ModuleNotFoundError as e:
    # Not installed: it is in the test extra, and the model tests skip
    # without it. Installed but broken (say, a sysconfig module missing from
    # the path) is an error, not a silent run with the default profile.
    if e.name != "hypothesis":
        raise
    settings = None

if settings is not None:
    common = dict(deadline=None, database=None, print_blob=True,
                  suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
    settings.register_profile("contagix-normal", max_examples=250, **common)
    settings.register_profile("contagix-heavy", max_examples=3000, **common)
    settings.load_profile("contagix-heavy" if HEAVY else "contagix-normal")


def pytest_configure(config):
    config.addinivalue_line("markers", "heavy: long sweeps, run by tools/check (CONTAGIX_HEAVY=1)")


def pytest_collection_modifyitems(config, items):
    if HEAVY:
        return
    skip = pytest.mark.skip(reason="long sweep: set CONTAGIX_HEAVY=1 (tools/check does)")
    for item in items:
        if "heavy" in item.keywords:
            item.add_marker(skip)
