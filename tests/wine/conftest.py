"""Session fixtures of the Wine tests: one display, one prefix and one wineserver for all the tests
of a session. Under pytest-xdist every worker is a session of its own: the controller prepares the
prefix once (the template), and each worker starts from a fresh copy of it, with its own Xvfb
display and wineserver, so that no two tests running at once share a desktop, a registry or a temp
folder."""

import os
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

import harness  # noqa: E402


def _worker():
    """The xdist worker's name (gw0, gw1, ...), or None in a run without workers."""
    return os.environ.get("PYTEST_XDIST_WORKER")


def pytest_sessionstart(session):
    # In the controller of a run with workers: the template prefix, booted once, before any
    # worker copies it (xdist starts its workers after this hook).
    if _worker() is None and getattr(session.config.option, "numprocesses", None):
        template = harness.Wine()
        if not (template.prefix / "system.reg").exists():
            template.open().close()


def _worker_prefix(worker):
    """A fresh copy of the template prefix for this worker: each session starts from the same
    state, whatever an earlier run (one that did not end cleanly) left in its copy."""
    template = harness.Wine().prefix
    prefix = template.with_name("%s-%s" % (template.name, worker))
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(template, prefix, symlinks=True)
    return prefix


@pytest.fixture(scope="session")
def wine_session():
    worker = _worker()
    if worker is None:
        w = harness.Wine().open()
    else:
        # A display of its own, whatever WINE_TEST_DISPLAY names: the workers' windows and
        # screenshots must not meet.
        w = harness.Wine(prefix=_worker_prefix(worker), private_display=True).open()
    # Every Chinese text is compared as code page 936 bytes: without the locale Wine would fall
    # back to another code page and each of those comparisons would fail for a misleading reason.
    if w.lang.startswith("zh_CN") and w.folders()["acp"] != 936:
        w.close()
        pytest.exit("LANG=%s does not give Wine code page 936: is the locale generated "
                    "(scripts/setup)?" % w.lang, returncode=1)
    yield w
    w.close()
    if worker is not None:
        shutil.rmtree(w.prefix, ignore_errors=True)  # a copy as large as the template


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
