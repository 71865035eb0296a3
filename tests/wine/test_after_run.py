"""What an archive does after extracting, tried as a hurried user would: two runs of one archive
at once, several self-deleting archives at once, and a program that renames the archive or leaves
links behind. The run mode's clean-up and the self-delete helper must never touch what the
archive did not write.

The archives are written by tests/tools/sfxwrite.py behind the built sfxhead.exe, with texit.exe
as the program to run: on request it waits for a file, holds a file open or renames one.
"""

import os
import shutil
from pathlib import Path

import pytest

import sfxwrite
from harness import (find_test_program, stub_box_text, stub_system_text, wait_until,
                     win_path)
from sfxlayout import HELPER_IDENTITY_VARIABLE, HELPER_NAME
from sfxwrite import Entry

HELPER_PROCESS = "xsfxdel~"  # every copy's program name starts so
DATA = b"the data the program works on\r\n"
ARCHIVE_ID = "00C0FFEE01"  # write_archive's
FOLDER_IN_USE = 170  # the code of a folder another run holds


@pytest.fixture(scope="session")
def helper(wine_session):
    path = wine_session.exe("selfdelete.exe")
    if not path.exists():
        pytest.fail("selfdelete.exe is not built (scripts/build makes it)")
    return path.read_bytes()


@pytest.fixture
def quiet_temp(wine):
    """The temp folder with no helper running from it, before and after the test; the copies
    the test leaves there go again afterwards."""
    assert wine.wait_no_process(HELPER_PROCESS, timeout=40)
    temp = wine.unix_folder("temp")
    yield temp
    wine.wait_no_process(HELPER_PROCESS, timeout=40)
    for copy in temp.glob("xsfxdel~*.exe"):
        copy.unlink()


def write_archive(sfxhead, path, out, program=None, helper=None, mode=1, damaged=False,
                  archive_id=ARCHIVE_ID, silent=1, data_first=False):
    """An archive into `out` (a Linux path, or a Windows one as text; None: the temp folder),
    silent unless told otherwise: the helper first when given, the program as run.exe (run mode),
    sub\\data.txt and two empty folders (with `data_first`, sub\\data.txt before the program).
    `damaged` spoils the last checksum (code 23)."""
    items = []
    if helper is not None:
        items.append(Entry(HELPER_NAME, helper, helper=True, attributes=0))
    data_items = [Entry("sub"), Entry("sub\\data.txt", DATA)]
    if data_first:
        items += data_items
    if program is not None:
        items.append(Entry("run.exe", program.read_bytes(), executable=True))
    items += ([] if data_first else data_items) + [Entry("gone"), Entry("inner")]
    folder = {} if out is None else {
        "folder": 4, "custom": (out if isinstance(out, str) else win_path(out)) + "\\"}
    data, layout = sfxwrite.build(Path(sfxhead).read_bytes(), items, mode=mode, silent=silent,
                                  archive_id=archive_id, **folder)
    data = bytearray(data)
    if damaged:
        sfxwrite.checksum_off_by_one(data, layout, len(items) - 1)
    Path(path).write_bytes(bytes(data))
    return path


def program_env(tmp_path, name, **more):
    """texit.exe's requests: it signals its start in <name>.started and waits for <name>.go."""
    env = {"TV_STARTED": win_path(tmp_path / (name + ".started")),
           "TV_WAIT_FOR": win_path(tmp_path / (name + ".go"))}
    env.update(more)
    return env


def wait_started(tmp_path, name, process):
    assert wait_until(lambda: (tmp_path / (name + ".started")).exists() or
                      process.poll() is not None, timeout=60)
    assert process.poll() is None, "ended with %s before its program ran" % process.returncode


def let_go(tmp_path, name):
    (tmp_path / (name + ".go")).write_bytes(b"")


@pytest.fixture(scope="session")
def texit():
    return find_test_program()


def assert_says_waiting(wine, window):
    """The window's status line (its text, as a screen reader reads it) says the folder is in use."""
    busy = stub_system_text(wine, FOLDER_IN_USE)
    assert busy and wait_until(lambda: busy in wine.get_text(window["hwnd"]), timeout=30), \
        wine.get_text(window["hwnd"])


def lines(marker):
    """texit's marker: its folder, its parameters, what TV_CHECK found."""
    return marker.read_bytes().decode("gbk").split("\r\n")


# ---------------------------------------------------------------- two runs of one archive

@pytest.mark.parametrize("silent", [1, 0], ids=["silent", "window"])
def test_second_run_waits_for_the_first(wine, sfxhead, texit, tmp_path, silent):
    # The same archive started again while its program still runs: the second run waits for the
    # first to end (silently, or with its window up), then runs as usual; the first one's files
    # stay as it left them.
    out = tmp_path / "out"
    archive = write_archive(sfxhead, tmp_path / "setup.exe", out, texit, silent=silent)
    first_marker, second_marker = tmp_path / "first.txt", tmp_path / "second.txt"
    first = wine.start(archive, env=program_env(
        tmp_path, "first", TV_MARKER=win_path(first_marker), TV_CHECK="sub\\data.txt"))
    wait_started(tmp_path, "first", first)
    second = wine.start(archive, env=program_env(
        tmp_path, "second", TV_MARKER=win_path(second_marker), TV_CHECK="sub\\data.txt"))
    # Given time to do harm, the second run is still waiting and nothing has changed.
    assert not wait_until(lambda: second.poll() is not None, timeout=5), second.returncode
    assert not (tmp_path / "second.started").exists()
    assert (out / "sub" / "data.txt").read_bytes() == DATA
    # The first run's window went before its program started: one now is the waiting run's.
    waiting = wine.find_window(cls="tvsfxwindowclass", timeout=0 if silent else 10)
    assert (waiting is None) == bool(silent)
    if waiting:  # it says why it waits, and answers meanwhile (WM_PAINT)
        assert_says_waiting(wine, waiting)
        assert wine.send_message(waiting["hwnd"], 0x000F)["ok"]

    let_go(tmp_path, "first")
    assert wine.wait_exit(first, timeout=60) == 0
    assert first_marker.read_bytes().split(b"\r\n")[2] == b"found"
    wait_started(tmp_path, "second", second)
    let_go(tmp_path, "second")
    assert wine.wait_exit(second, timeout=60) == 0
    assert second_marker.read_bytes().split(b"\r\n")[2] == b"found"
    assert not out.exists()


def test_other_folder_or_archive_does_not_wait(wine, sfxhead, texit, tmp_path):
    # Control: the lock is the folder's. The same archive into another folder, and another
    # archive into a third one, run while the first one's program waits.
    out = tmp_path / "out"
    first = wine.start(write_archive(sfxhead, tmp_path / "setup.exe", out, texit),
                       env=program_env(tmp_path, "first"))
    wait_started(tmp_path, "first", first)
    others = [write_archive(sfxhead, tmp_path / "elsewhere.exe", tmp_path / "other", texit),
              write_archive(sfxhead, tmp_path / "another.exe", tmp_path / "another", texit,
                            archive_id="00C0FFEE02")]
    for archive in others:
        assert wine.run_quiet(archive, timeout=60) == 0, archive
    let_go(tmp_path, "first")
    assert wine.wait_exit(first, timeout=60) == 0


# ---------------------------------------------------------------- one folder, one run at a time

@pytest.mark.parametrize("where", ["temp", "custom"])
def test_archive_started_again_from_its_program(wine, sfxhead, texit, tmp_path, where):
    # The program starts its own archive again and waits for it, as a setup that asks for
    # elevation does. The inner run never waits for the lock its outer run holds: in the temp
    # folder it takes a folder of its own, runs and removes it again; elsewhere it ends at once
    # with 170 and removes nothing. The outer program ends with the inner run's code.
    temp = wine.unix_folder("temp")
    out = None if where == "temp" else tmp_path / "out"
    own = temp / ("~sfx" + ARCHIVE_ID) if out is None else out
    archive = write_archive(sfxhead, tmp_path / "setup.exe", out, texit)
    outer, inner = tmp_path / "outer.txt", tmp_path / "inner.txt"
    env = {"TV_RUN": win_path(archive), "TV_MARKER": win_path(outer),
           "TV_INNER_MARKER": win_path(inner), "TV_CHECK": "sub\\data.txt", "TV_EXIT": "7"}
    code = wine.run_quiet(archive, timeout=90, env=env)
    assert lines(outer)[2] == "found"  # the inner run left the outer one's files
    if where == "temp":
        assert code == 7
        variant = wine.folders()["temp_u"] + "~sfx" + ARCHIVE_ID + "~1"
        assert lines(inner)[0].rstrip("\\").lower() == variant.lower()
        assert lines(inner)[2] == "found"
        assert not (temp / ("~sfx" + ARCHIVE_ID + "~1")).exists()
    else:
        assert code == FOLDER_IN_USE
        assert not inner.exists()  # its program never ran
    assert not own.exists()


@pytest.mark.parametrize("where,second_starts", [("temp", "after the end"),
                                                 ("custom", "while waiting")])
def test_run_ended_while_its_program_works(wine, sfxhead, texit, tmp_path, where,
                                           second_starts):
    # The first run is ended (End task) while its program still works in the folder; a second
    # run of the archive starts after that or was waiting already. The lock it finds abandoned
    # means the folder may be in use: in the temp folder it takes a folder of its own; elsewhere
    # it goes on (here it cannot write over the running program, 32) and its clean-up removes
    # nothing that was there before it: the program's data written before the program stays.
    temp = wine.unix_folder("temp")
    out = None if where == "temp" else tmp_path / "out"
    own = temp / ("~sfx" + ARCHIVE_ID) if out is None else out
    waiting = second_starts == "while waiting"
    archive = write_archive(sfxhead, tmp_path / "setup.exe", out, texit, data_first=True,
                            silent=0 if waiting else 1)
    first = wine.start(archive, env=program_env(tmp_path, "first"))
    wait_started(tmp_path, "first", first)
    marker = tmp_path / "second.txt"
    second_env = program_env(tmp_path, "second", TV_MARKER=win_path(marker))
    if waiting:
        second = wine.start(archive, env=second_env)
        assert_says_waiting(wine, wine.find_window(cls="tvsfxwindowclass", timeout=30))
    first.kill()  # the stub alone: its program goes on
    first.wait(30)
    if not waiting:
        second = wine.start(archive, env=second_env)
    if where == "temp":
        wait_started(tmp_path, "second", second)
        let_go(tmp_path, "second")
        assert wine.wait_exit(second, timeout=60) == 0
        variant = wine.folders()["temp_u"] + "~sfx" + ARCHIVE_ID + "~1"
        assert lines(marker)[0].rstrip("\\").lower() == variant.lower()
    else:
        box = wine.expect_box(second, timeout=60)
        assert box.text == stub_box_text(wine, 32, win_path(out / "run.exe").encode("gbk"))
        wine.answer_box("ok")
        assert wine.wait_exit(second, timeout=60) == 32
        assert not marker.exists()
    assert (own / "sub" / "data.txt").read_bytes() == DATA
    assert (own / "run.exe").exists()
    let_go(tmp_path, "first")
    assert wine.wait_no_process("run", timeout=60)
    shutil.rmtree(own, ignore_errors=True)


@pytest.fixture
def second_drive(wine, tmp_path):
    """A drive letter of the prefix for tmp_path, beside the Z: drive that also reaches it."""
    devices = wine.prefix / "dosdevices"
    letter = next(c for c in "rstuvwxy" if not os.path.lexists(devices / (c + ":")))
    link = devices / (letter + ":")
    link.symlink_to(tmp_path)
    yield letter.upper() + ":"
    link.unlink()


@pytest.mark.parametrize("case", ["another drive letter", "another archive"])
def test_second_run_into_a_folder_in_use_waits(wine, sfxhead, texit, tmp_path, second_drive,
                                               case):
    # The lock is the folder's: the same folder under another drive letter, or another archive
    # into the same folder, waits for the run there (its status line says so) instead of writing
    # over its files and removing them in its clean-up.
    out = tmp_path / "out"
    first = wine.start(write_archive(sfxhead, tmp_path / "first.exe", out, texit),
                       env=program_env(tmp_path, "first"))
    wait_started(tmp_path, "first", first)
    spelling, archive_id = ((second_drive + "\\out", ARCHIVE_ID) if case == "another drive letter"
                            else (out, "00C0FFEE02"))
    marker = tmp_path / "second.txt"
    second = wine.start(write_archive(sfxhead, tmp_path / "second.exe", spelling, texit,
                                      archive_id=archive_id, silent=0),
                        env=program_env(tmp_path, "second", TV_MARKER=win_path(marker),
                                        TV_CHECK="sub\\data.txt"))
    assert_says_waiting(wine, wine.find_window(cls="tvsfxwindowclass", timeout=30))
    assert not (tmp_path / "second.started").exists()
    assert (out / "sub" / "data.txt").read_bytes() == DATA
    let_go(tmp_path, "first")
    assert wine.wait_exit(first, timeout=60) == 0
    wait_started(tmp_path, "second", second)
    let_go(tmp_path, "second")
    assert wine.wait_exit(second, timeout=60) == 0
    assert lines(marker)[2] == "found"
    assert not out.exists()


def test_one_archive_into_variable_folders_runs_side_by_side(wine, sfxhead, texit, tmp_path):
    # Control: a custom folder of %TV_OUT% is the folder the variable names in each run, so two
    # runs of the one archive with two values do not wait for each other.
    archive = write_archive(sfxhead, tmp_path / "setup.exe", "%TV_OUT%", texit)
    first = wine.start(archive, env=program_env(tmp_path, "first",
                                                TV_OUT=win_path(tmp_path / "a")))
    wait_started(tmp_path, "first", first)
    assert wine.run_quiet(archive, timeout=60, env={"TV_OUT": win_path(tmp_path / "b")}) == 0
    assert (tmp_path / "a" / "sub" / "data.txt").read_bytes() == DATA
    let_go(tmp_path, "first")
    assert wine.wait_exit(first, timeout=60) == 0
    assert not (tmp_path / "a").exists() and not (tmp_path / "b").exists()


# ---------------------------------------------------------------- self-deleting archives at once

def test_failed_archive_keeps_the_helper_copy_another_needs(wine, sfxhead, texit, helper,
                                                            quiet_temp, tmp_path):
    # X waits in its program; Y writes the same helper copy and fails. X must still find the
    # helper when it ends, and be deleted.
    x = write_archive(sfxhead, tmp_path / "x.exe", tmp_path / "x", texit, helper)
    y = write_archive(sfxhead, tmp_path / "y.exe", tmp_path / "y", helper=helper, mode=0,
                      damaged=True)
    running = wine.start(x, env=program_env(tmp_path, "x"))
    wait_started(tmp_path, "x", running)
    assert wine.run_quiet(y, timeout=60) == 23
    assert (quiet_temp / HELPER_NAME.decode()).read_bytes() == helper
    let_go(tmp_path, "x")
    assert wine.wait_exit(running, timeout=60) == 0
    assert wait_until(lambda: not x.exists(), timeout=30)
    assert y.exists()


def test_busy_helper_copy_gives_way_to_the_next_name(wine, sfxhead, texit, helper, quiet_temp,
                                                     tmp_path):
    # A's helper waits, since another program holds A open; meanwhile B, also self-deleting,
    # cannot write over the running helper's file and takes the next name.
    a = write_archive(sfxhead, tmp_path / "a.exe", tmp_path / "a", helper=helper, mode=0)
    b = write_archive(sfxhead, tmp_path / "b.exe", tmp_path / "b", helper=helper, mode=0)
    holder = wine.start(texit, env=program_env(tmp_path, "holder", TV_HOLD=win_path(a)))
    wait_started(tmp_path, "holder", holder)
    assert (tmp_path / "holder.started").read_bytes() == b"held\r\n"
    assert wine.run_quiet(a, timeout=60) == 0
    assert wine.run_quiet(b, timeout=60) == 0
    assert wait_until(lambda: not b.exists(), timeout=30)
    assert (quiet_temp / "xsfxdel~1.exe").read_bytes() == helper
    assert a.exists()  # still held: its helper is still trying
    let_go(tmp_path, "holder")
    assert wine.wait_exit(holder, timeout=60) == 0
    assert wait_until(lambda: not a.exists(), timeout=30)


# ---------------------------------------------------------------- the helper deletes its archive only

def test_helper_leaves_a_file_put_in_the_archives_place(wine, sfxhead, texit, helper, quiet_temp,
                                                       tmp_path):
    # The program renames the archive and writes a new file under its name. The helper looks
    # for the archive it was started for, finds another file and deletes nothing.
    archive = write_archive(sfxhead, tmp_path / "setup.exe", tmp_path / "out", texit, helper)
    moved = tmp_path / "moved.exe"
    original = archive.read_bytes()
    rename = "%s|%s" % (win_path(archive), win_path(moved))
    assert wine.run_quiet(archive, timeout=60, env={"TV_RENAME": rename}) == 0
    assert wine.wait_no_process(HELPER_PROCESS, timeout=40)
    assert archive.read_bytes() == b"put in its place\r\n"
    assert moved.read_bytes() == original


@pytest.mark.parametrize("case", ["its own file", "read-only", "no identity", "another file"])
def test_helper_deletes_only_the_file_it_is_told_of(wine, helper, tmp_path, case):
    # The helper on its own, with the archive's identity in its environment as the stub gives it.
    program = tmp_path / "xsfxdel~.exe"
    program.write_bytes(helper)
    target, other = tmp_path / "archive.exe", tmp_path / "other.exe"
    target.write_bytes(b"archive")
    other.write_bytes(b"other")
    env = {}
    if case != "no identity":
        env[HELPER_IDENTITY_VARIABLE.decode()] = wine.file_identity(
            other if case == "another file" else target)
    if case == "read-only":
        target.chmod(0o444)
    assert wine.run(program, [win_path(target)], env=env, timeout=60) == 0
    assert target.exists() == (case in ("no identity", "another file"))
    assert other.exists()


def test_archive_started_through_a_link_keeps_the_file_behind_it(wine, sfxhead, helper,
                                                                   quiet_temp, tmp_path):
    # setup.exe is a link to store/real.exe. The helper removes at most the link the user
    # started, never the file behind it. (Wine opens what a link leads to even when asked for
    # the link itself, so there the link stays too; on Windows it goes.) Control: started by its
    # own name, the same archive is deleted.
    (tmp_path / "store").mkdir()
    real = write_archive(sfxhead, tmp_path / "store" / "real.exe", tmp_path / "out",
                         helper=helper, mode=0)
    link = tmp_path / "setup.exe"
    link.symlink_to(Path("store") / "real.exe")
    assert wine.run_quiet(link, timeout=60) == 0
    assert wine.wait_no_process(HELPER_PROCESS, timeout=40)
    assert real.exists()
    assert wine.run_quiet(real, timeout=60) == 0
    assert wait_until(lambda: not real.exists(), timeout=30)


@pytest.mark.parametrize("silent", [1, 0], ids=["silent", "window"])
def test_every_helper_name_busy_still_extracts_and_runs(wine, sfxhead, texit, helper, quiet_temp,
                                                        tmp_path, silent):
    # Every name of the helper's copy is held by a running program. The files are extracted and
    # the program runs as asked; the archive stays, its code is the program's, and a box (unless
    # silent) tells that the archive could not delete itself.
    names = [HELPER_NAME.decode()] + ["xsfxdel~%d.exe" % n for n in range(1, 100)]
    for name in names:
        (quiet_temp / name).write_bytes(b"running helper")
    holder = wine.start(texit, env=program_env(
        tmp_path, "holder", TV_HOLD="|".join(win_path(quiet_temp / n) for n in names)))
    wait_started(tmp_path, "holder", holder)
    archive = write_archive(sfxhead, tmp_path / "setup.exe", tmp_path / "out", texit, helper,
                            silent=silent)
    marker = tmp_path / "run.txt"
    running = wine.start(archive, env={"TV_MARKER": win_path(marker), "TV_CHECK": "sub\\data.txt",
                                       "TV_EXIT": "7"})
    if not silent:
        box = wine.expect_box(running, timeout=60)
        temp_name = wine.folders()["temp_u"] + HELPER_NAME.decode()
        assert box.text == stub_box_text(wine, 32, temp_name.encode("gbk"))
        wine.answer_box("ok")
    assert wine.wait_exit(running, timeout=60) == 7
    assert lines(marker)[2] == "found"
    assert archive.exists()
    assert not (tmp_path / "out").exists()  # run mode: removed after the program
    for name in names:
        assert (quiet_temp / name).read_bytes() == b"running helper", name
    let_go(tmp_path, "holder")
    assert wine.wait_exit(holder, timeout=60) == 0


def test_helper_giving_up_leaves_the_attributes(wine, helper, texit, tmp_path):
    # The archive stays in use (a program runs from it) through every attempt of the helper: it
    # gives up, and the archive keeps its read-only attribute.
    archive = tmp_path / "archive.exe"
    shutil.copyfile(texit, archive)
    archive.chmod(0o555)
    running = wine.start(archive, env=program_env(tmp_path, "archive"))
    wait_started(tmp_path, "archive", running)
    program = tmp_path / "xsfxdel~.exe"
    program.write_bytes(helper)
    env = {HELPER_IDENTITY_VARIABLE.decode(): wine.file_identity(archive)}
    assert wine.run(program, [win_path(archive)], env=env, timeout=240) == 0
    assert archive.exists()
    assert archive.stat().st_mode & 0o222 == 0
    let_go(tmp_path, "archive")
    assert wine.wait_exit(running, timeout=60) == 0


# ---------------------------------------------------------------- links left by the program

def test_clean_up_never_walks_through_a_link(wine, sfxhead, texit, tmp_path):
    # While the program runs, a link to a tree of the user's appears in a folder the archive
    # made, another folder it made is replaced by a link, and a third is moved into the user's
    # tree with a link left in its place. The user's folders, empty ones among them, stay, and so
    # does the extracted file that now lies in the user's tree. (Wine opens what a link leads to
    # even when asked for the link itself, so there the stub cannot tell the link apart and
    # leaves the links too; on Windows they go.)
    user = tmp_path / "user"
    for rel in ("empty", "deeper/empty", "second/empty"):
        (user / rel).mkdir(parents=True)
    out = tmp_path / "out"
    archive = write_archive(sfxhead, tmp_path / "setup.exe", out, texit)
    running = wine.start(archive, env=program_env(tmp_path, "run"))
    wait_started(tmp_path, "run", running)
    (out / "inner" / "link").symlink_to(user)
    (out / "gone").rmdir()
    (out / "gone").symlink_to(user / "second")
    (out / "sub").rename(user / "kept")
    (out / "sub").symlink_to(user / "kept")
    let_go(tmp_path, "run")
    assert wine.wait_exit(running, timeout=60) == 0
    for rel in ("empty", "deeper/empty", "second/empty"):
        assert (user / rel).is_dir(), rel
    assert (user / "kept" / "data.txt").read_bytes() == DATA
    assert not (out / "run.exe").exists()
    shutil.rmtree(out, ignore_errors=True)
