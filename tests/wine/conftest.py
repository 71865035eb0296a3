"""Session fixtures of the Wine tests: one display, one prefix and one wineserver for all tests."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

import harness  # noqa: E402


@pytest.fixture(scope="session")
def wine_session():
    w = harness.Wine().open()
    # Every Chinese text is compared as code page 936 bytes: without the locale Wine would fall
    # back to another code page and each of those comparisons would fail for a misleading reason.
    if w.lang.startswith("zh_CN") and w.folders()["acp"] != 936:
        w.close()
        pytest.exit("LANG=%s does not give Wine code page 936: is the locale generated "
                    "(scripts/setup)?" % w.lang, returncode=1)
    yield w
    w.close()


@pytest.fixture
def wine(wine_session):
    """The session's Wine; after each test, programs the test left running are ended, and when
    there were any, the prefix's processes are restarted so that no box of theirs stays open."""
    yield wine_session
    if wine_session.kill_programs() or wine_session.wait_box(timeout=0):
        wine_session.restart_server()


def _need(path):
    if not path.exists():
        pytest.fail("%s is not built (scripts/build makes it)" % path.name)
    return path


@pytest.fixture(scope="session")
def tolvane(wine_session):
    return _need(wine_session.exe("tolvane.exe"))


@pytest.fixture(scope="session")
def sfxhead(wine_session):
    return _need(wine_session.exe("sfxhead.exe"))


@pytest.fixture(scope="session")
def native(wine_session):
    """The native Linux tolvane, built beside the Windows programs."""
    return _need(wine_session.exe("tolvane"))
