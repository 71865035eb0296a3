"""Planted DLLs: a DLL named like a system DLL and left beside one of the programs, as a hostile
page can leave one in a downloads folder, is never loaded.

Windows searches a program's own folder first for every DLL that is not one of its known DLLs.
Wine is told here to prefer a DLL found on the disk for each planted name
(WINEDLLOVERRIDES=<names>=n,b), which mirrors that search. tplant.dll, copied under each name,
writes "<name>.loaded" beside itself when anything loads it. The control program tcontrol.exe,
which loads DLLs without restricting the search, shows for every planted name that the plant is
found and leaves its mark, so that a program that did load one would fail these tests."""

import contextlib
import os
import shutil

import pytest

import harness
from harness import make_tree, win_path
from sfxlayout import HELPER_IDENTITY_VARIABLE
from test_gui import Maker, opened, shell_recorder  # noqa: F401 (a fixture)

# The names the programs, or the system DLLs they load, ask for while they work: the system DLLs
# the programs call and those that Wine's loader trace (WINEDEBUG=+loaddll) shows them loading
# in turn, for the windows, the common controls, the file and folder dialogs and the shell.
PLANTED = [
    "advapi32", "combase", "comctl32", "comdlg32", "compstui", "gdi32", "imm32", "msimg32",
    "msvcrt", "ole32", "rpcrt4", "sechost", "shcore", "shell32", "shlwapi", "ucrtbase",
    "user32", "uxtheme", "version", "win32u", "winspool.drv", "zlib1",
]
# The maker's C run-time, msvcrt.dll, is named in its image, as the libraries it is built with
# need it. Windows takes it from the system folder only, being one of its known DLLs; Wine, told
# to prefer DLLs on the disk, takes it from beside the program before the program's first line
# runs. So it is not planted beside the maker. The stub and the helper have no C run-time DLL.
PLANTED_FOR_MAKER = [n for n in PLANTED if n != "msvcrt"]


def dll_file(name):
    return name if "." in name else name + ".dll"


def plant(folder, names=PLANTED):
    """The folder with tplant.dll under every planted name."""
    folder.mkdir(parents=True, exist_ok=True)
    source = harness.find_driver().parent / "tplant.dll"
    if not source.exists():
        pytest.fail("tplant.dll is not built (scripts/build makes it)")
    for name in names:
        shutil.copy(source, folder / dll_file(name))
    return folder


def marks(folder):
    """Names of the planted DLLs something loaded, each with the program that loaded it."""
    return {p.name[:-len(".loaded")].lower(): p.read_bytes().decode("ascii", "replace")
            for p in folder.glob("*.loaded")}


def prefer_planted(names=PLANTED):
    """Environment in which Wine looks beside the program first for each planted name (the
    session's own overrides kept). Wine names a DLL by its file name without ".dll"."""
    return {"WINEDLLOVERRIDES": "mscoree,mshtml=;%s=n,b" % ",".join(names)}


def beside(program, folder):
    """A copy of a program in the planted folder."""
    copy = folder / program.name
    shutil.copy(program, copy)
    return copy


@pytest.fixture
def planted(tmp_path):
    return plant(tmp_path / "downloads")


@pytest.fixture
def maker_planted(tmp_path):
    return plant(tmp_path / "downloads", PLANTED_FOR_MAKER)


@pytest.fixture(scope="session")
def control():
    path = harness.find_driver().parent / "tcontrol.exe"
    if not path.exists():
        pytest.fail("tcontrol.exe is not built (scripts/build makes it)")
    return path


def test_control_program_loads_every_planted_dll(wine, control, planted):
    # Imported in its image, version.dll is loaded before the program's first line runs; every
    # other name is loaded by a plain LoadLibraryA. All of them come from the planted folder.
    exe = beside(control, planted)
    rc = wine.run(exe, [dll_file(n) for n in PLANTED], env=prefer_planted())
    assert rc == 0
    found = marks(planted)
    assert sorted(found) == sorted(dll_file(n) for n in PLANTED)
    assert all(loader.endswith("tcontrol.exe") for loader in found.values())


def test_control_program_without_the_override_loads_none(wine, control, planted):
    # The other side of the mirror: with Wine's own preference, the plants stay unused. The
    # tests below therefore rely on the override alone to find a fault.
    exe = beside(control, planted)
    assert wine.run(exe, ["version.dll"]) == 0
    assert marks(planted) == {}


SOURCE = {"readme.txt": b"planted dll test\r\n", "sub/data.bin": bytes(range(256)) * 64}


@contextlib.contextmanager
def none_loaded_from(folder):
    """Runs the block, then fails if a planted DLL in folder was loaded. This check comes first
    even when the block failed: a program that loads a planted DLL mostly breaks in other ways
    too, which would hide why."""
    try:
        yield
    finally:
        found = marks(folder)
        assert found == {}, "planted DLLs loaded: %r" % found


def build(wine, tolvane, src, target, switches, extra=(), env=None):
    """Builds an archive on the command line; returns the maker's exit code."""
    args = ["-h", "-c", "-o"] + list(switches) + [win_path(src), win_path(target)] + list(extra)
    return wine.run_quiet(tolvane, args, timeout=180, env=env)


def test_maker_command_line_build_with_transplant(wine, tolvane, maker_planted, tmp_path):
    # The headless road, with the icon and version transplant, which reads the program's
    # version information.
    src = make_tree(tmp_path / "src", SOURCE)
    shutil.copy(tolvane, src / "tool.exe")
    maker = beside(tolvane, maker_planted)
    target = tmp_path / "setup.exe"
    with none_loaded_from(maker_planted):
        rc = build(wine, maker, src, target, ["-mf", "-fm"],
                   [win_path(src / "tool.exe"), win_path(tmp_path / "out")],
                   env=prefer_planted(PLANTED_FOR_MAKER))
        assert rc == 0 and target.exists()


def open_and_close(wine, maker, open_it, cls):
    """Opens a window of the maker's (open_it), waits for it and closes it again."""
    open_it()
    window = wine.find_window(cls=cls, timeout=30, pid=maker.window()["pid"])
    assert window is not None, "no %s window" % cls
    wine.close_window(window["hwnd"])
    assert wine.wait_gone(window["hwnd"], timeout=30)


def test_maker_window_its_dialogs_and_the_shell(wine, tolvane, maker_planted, tmp_path,
                                                shell_recorder):
    src = make_tree(tmp_path / "src", SOURCE)
    exe = beside(tolvane, maker_planted)
    with none_loaded_from(maker_planted):
        m = Maker(wine, exe, env=prefer_planted(PLANTED_FOR_MAKER))
        try:
            m.set_text("esource", win_path(src))
            # The folder browser (shell), the save and the open dialogs (common dialogs), the
            # command-line help, the environment viewer (a list view), the about box.
            for how, cls in ((lambda: m.click("bsource"), "#32770"),
                             (lambda: m.click("btarget"), "#32770"),
                             (lambda: m.click("bexecutablefile"), "#32770"),
                             (lambda: m.click_link("lcmdline"), "Tfcmdline"),
                             (lambda: m.click("benvvars"), "Tfenvvars"),
                             (lambda: wine.key(m.hwnd, "f1"), "tfabout")):
                open_and_close(wine, m, how, cls)
            # A web link, opened through the shell.
            m.click_link("lweb")
            assert opened(shell_recorder, 1) == ["http://quennix.example/"]
        finally:
            m.end()
        assert m.process.wait(30) == 0


# Each archive shows its window. Run mode: the shell gives the documents folder, starts the
# program and, afterwards, the self-delete helper. Extraction only: the shell gives the desktop
# folder and opens it in a window.
@pytest.mark.parametrize("switches, exit_code", [
    (["-mf", "-fp", "-d"], 5),
    (["-me", "-fd", "-e"], 0),
], ids=["run mode", "open folder"])
def test_archive_window_and_shell_calls(wine, tolvane, planted, tmp_path, switches, exit_code):
    # Under Wine the desktop and the documents folder are one folder, the home folder, which
    # every test session shares: the folder's name is this process's own.
    name = "tvplant-%s-%d" % (tmp_path.name, os.getpid())
    src = make_tree(tmp_path / "src", {name + "/readme.txt": b"x"})
    extra = []
    if "-mf" in switches:
        shutil.copy(harness.find_test_program(), src / "run.exe")
        extra = [win_path(src / "run.exe")]
    target = tmp_path / "setup.exe"
    assert build(wine, tolvane, src, target, switches, extra) == 0
    archive = beside(target, planted)
    marker = tmp_path / "ran.txt"
    desktop = wine.unix_folder("desktop") / name
    try:
        with none_loaded_from(planted):
            rc = wine.run_quiet(archive, env=dict(prefer_planted(), TV_MARKER=win_path(marker),
                                                  TV_EXIT=str(exit_code)))
            assert rc == exit_code
            if "-d" in switches:
                assert marker.exists()
                assert harness.wait_until(lambda: not archive.exists(), timeout=30)
            else:
                assert (desktop / "readme.txt").exists()
                explorer = wine.find_window("ExplorerWClass", timeout=15)
                assert explorer is not None
                wine.close_window(explorer["hwnd"])
                assert wine.wait_gone(explorer["hwnd"])
    finally:
        shutil.rmtree(desktop, ignore_errors=True)


def test_helper(wine, planted):
    helper = beside(wine.exe("selfdelete.exe"), planted)
    doomed = planted / "doomed.txt"
    doomed.write_bytes(b"x")
    env = dict(prefer_planted())
    env[HELPER_IDENTITY_VARIABLE.decode()] = wine.file_identity(doomed)
    with none_loaded_from(planted):
        assert wine.run(helper, [win_path(doomed)], env=env) == 0
        assert harness.wait_until(lambda: not doomed.exists(), timeout=30)
