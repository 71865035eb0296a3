"""The maker's command line without a window (-h): what it builds, what it asks, what it refuses.

Every text is compared as the code page 936 bytes the maker shows (the session runs under
LANG=zh_CN.UTF-8), and every archive is checked with the independent reader tests/tools/sfxread.
"""

import os
import subprocess
from pathlib import Path

import pytest

from harness import (ROOT, IDNO, IDOK, IDYES, make_tree, one_processor, read_archive, wait_until,
                     win_path)

CAPTION_ERROR = "错误".encode("gbk")
CAPTION_INFORMATION = "信息".encode("gbk")
CAPTION_QUESTION = "确认".encode("gbk")

MSG_SOURCE_MISSING = "The source folder does not exist\r\n\r\n%s"
MSG_EXE_MISSING = "The executable file does not exist\r\n\r\n%s"
MSG_EXE_OUTSIDE = "The executable file\r\n%s\r\n\r\nis not in the source folder\r\n%s"
MSG_TARGET_IS_EXE = ("The target file\r\n%s\r\n\r\nis the executable file itself and would be "
                     "overwritten by the archive")
MSG_RESERVED_NAME = ("The name\r\n%s\r\n\r\nis a device name, ends in a dot or blank or holds a "
                     "character Windows does not allow in names, and cannot be stored in an archive")
MSG_BAD_EPOCH = "SOURCE_DATE_EPOCH must be a number of seconds since 1970, or empty\r\n\r\n%s"
MSG_OVERWRITE = "该文件己经存在，你要覆盖它吗?".encode("gbk")
MSG_SUCCESS = "该自解压文件创建成功！".encode("gbk")


def fill(pattern, *paths):
    out = pattern.encode("gbk")
    for p in paths:
        out = out.replace(b"%s", p.encode("gbk"), 1)
    return out


@pytest.fixture
def src(tmp_path):
    return make_tree(tmp_path / "src", {
        "readme.txt": b"hello\r\n",
        "bin/app.bat": b"@echo off\r\nexit 0\r\n",
        "bin/data.bin": bytes(range(256)) * 40,
    })


@pytest.fixture
def out(tmp_path):
    d = tmp_path / "out"
    d.mkdir()
    return d


def build_quiet(wine, tolvane, *args):
    """A headless build that must show nothing; returns the exit code."""
    return wine.run_quiet(tolvane, ["-h", "-c", "-o"] + [str(a) for a in args], timeout=120)


# ---------------------------------------------------------------- validation boxes

def validation_cases(tmp, src):
    other = make_tree(tmp / "other", {"app.bat": b"exit 0\r\n"})
    make_tree(src, {"bin2/x.bat": b"exit 0\r\n"})
    s = win_path(src)
    missing = win_path(tmp / "nothere")
    return {
        "source missing": (
            [missing, "T"],
            fill(MSG_SOURCE_MISSING, missing + "\\")),
        "source missing, padded with blanks": (
            ["  " + missing + "  ", "T"],
            fill(MSG_SOURCE_MISSING, missing + "\\")),
        "executable missing": (
            ["-mf", s, "T", s + "\\bin\\nothere.exe"],
            fill(MSG_EXE_MISSING, s + "\\bin\\nothere.exe")),
        "executable outside the source": (
            ["-mf", s, "T", win_path(other / "app.bat")],
            fill(MSG_EXE_OUTSIDE, win_path(other / "app.bat"), s + "\\")),
        # The source gets its backslash before the comparison, so bin2 is not inside bin.
        "executable in a sibling folder that shares the prefix": (
            ["-mf", s + "\\bin", "T", s + "\\bin2\\x.bat"],
            fill(MSG_EXE_OUTSIDE, s + "\\bin2\\x.bat", s + "\\bin\\")),
    }


@pytest.mark.parametrize("case", [
    "source missing",
    "source missing, padded with blanks",
    "executable missing",
    "executable outside the source",
    "executable in a sibling folder that shares the prefix",
])
def test_validation_error_box(wine, tolvane, src, out, tmp_path, case):
    args, text = validation_cases(tmp_path, src)[case]
    target = out / "setup.exe"
    args = [win_path(target) if a == "T" else a for a in args]
    p = wine.start(tolvane, ["-h", "-c"] + args)
    box = wine.expect_box(p)
    assert box.caption == CAPTION_ERROR
    assert box.text == text, box
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    wine.answer_box("ok")
    assert p.wait(30) == 0
    assert not target.exists()


@pytest.mark.parametrize("epoch", ["yesterday", "-1", "1600000000.5", "4294967296"])
def test_a_malformed_source_date_epoch_is_refused_before_anything_is_built(wine, tolvane, src,
                                                                          out, epoch):
    target = out / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", win_path(src), win_path(target)],
                   env={"SOURCE_DATE_EPOCH": epoch})
    box = wine.expect_box(p)
    assert box.caption == CAPTION_ERROR
    assert box.text == fill(MSG_BAD_EPOCH, epoch), box
    wine.answer_box("ok")
    assert p.wait(30) == 0
    assert not target.exists()


def test_executable_check_ignores_case(wine, tolvane, src, out):
    # Z: is case-insensitive under Wine, so the upper-cased path names the same file.
    target = out / "setup.exe"
    exe = win_path(src / "bin" / "app.bat").upper()
    assert build_quiet(wine, tolvane, "-mf", win_path(src), win_path(target), exe) == 0
    archive = read_archive(target)
    assert archive.header["ExtractionMode"] == 1
    assert [e.name for e in archive.entries if e.is_executable] == [b"bin\\app.bat"]


@pytest.mark.parametrize("spelling", [
    "\\bin\\app.bat",
    "\\BIN\\App.BAT",              # without regard to case
    "\\bin\\..\\bin\\.\\app.bat",  # compared as full paths
])
def test_target_that_is_the_executable_is_refused(wine, tolvane, src, spelling):
    exe = src / "bin" / "app.bat"
    before = exe.read_bytes()
    target = win_path(src) + spelling
    p = wine.start(tolvane, ["-h", "-c", "-o", "-mf", win_path(src), target, win_path(exe)])
    box = wine.expect_box(p)
    assert box.caption == CAPTION_ERROR
    assert box.text == fill(MSG_TARGET_IS_EXE, target), box
    assert box.icon == "error"
    wine.answer_box("ok")
    assert p.wait(30) == 0
    assert exe.read_bytes() == before


@pytest.mark.parametrize("exe", [
    "bin\\app.bat",
    "bin\\..\\bin\\app.bat",
    "bin\\.\\app.bat",
    "bin\\\\app.bat",
])
def test_executable_is_flagged_whatever_form_its_path_takes(wine, tolvane, src, out, exe):
    target = out / "setup.exe"
    assert build_quiet(wine, tolvane, "-mf", win_path(src), win_path(target),
                       win_path(src) + "\\" + exe) == 0
    archive = read_archive(target)
    assert [e.name for e in archive.entries if e.is_executable] == [b"bin\\app.bat"]


@pytest.mark.parametrize("name", ["nul.txt", "bin/COM1.log", "Aux", "readme.txt ", "lpt3/x.txt"])
def test_source_name_windows_would_not_keep_is_refused(wine, tolvane, src, out, name):
    # The device reads as nothing at all: never a build that hangs or stores another file.
    make_tree(src, {name: b"data of a file named like a device"})
    first = name.split("/")[0] if name.startswith("lpt") else name
    target = out / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", "-o", win_path(src), win_path(target)])
    box = wine.expect_box(p, timeout=60)
    assert box.caption == CAPTION_ERROR
    assert box.text == fill(MSG_RESERVED_NAME, win_path(src) + "\\" + first.replace("/", "\\"))
    assert box.icon == "error"
    wine.answer_box("ok")
    assert p.wait(30) == 1
    assert not target.exists()


# ---------------------------------------------------------------- overwrite question

@pytest.mark.parametrize("answer,replaced", [("yes", True), ("no", False), ("enter", False)])
def test_overwrite_question(wine, tolvane, src, out, answer, replaced):
    target = out / "setup.exe"
    target.write_bytes(b"old contents")
    os.utime(target, (1_000_000_000, 1_000_000_000))
    p = wine.start(tolvane, ["-h", "-c", win_path(src), win_path(target)])
    box = wine.expect_box(p)
    assert box.caption == CAPTION_QUESTION
    assert box.text == MSG_OVERWRITE
    assert box.icon == "question"
    assert sorted(box.button_ids) == [IDYES, IDNO]
    assert box.default_id == IDNO
    wine.answer_box(answer)
    assert p.wait(60) == 0
    if replaced:
        assert read_archive(target).names() == sorted(
            [b"readme.txt", b"bin", b"bin\\app.bat", b"bin\\data.bin"])
    else:
        assert target.read_bytes() == b"old contents"
        assert target.stat().st_mtime == 1_000_000_000


def test_overwrite_switch_replaces_without_question(wine, tolvane, src, out):
    target = out / "setup.exe"
    target.write_bytes(b"old contents")
    assert build_quiet(wine, tolvane, win_path(src), win_path(target)) == 0
    assert read_archive(target).names() == sorted(
        [b"readme.txt", b"bin", b"bin\\app.bat", b"bin\\data.bin"])


# ---------------------------------------------------------------- success box, exit codes

def test_success_box_without_c(wine, tolvane, src, out):
    target = out / "setup.exe"
    p = wine.start(tolvane, ["-h", "-o", win_path(src), win_path(target)])
    box = wine.expect_box(p, timeout=60)
    assert box.caption == CAPTION_INFORMATION
    assert box.text == MSG_SUCCESS
    assert box.icon == "information"
    assert box.button_ids == [IDOK]
    # The archive is complete when the box shows.
    assert len(read_archive(target).entries) == 4
    wine.answer_box("ok")
    assert p.wait(30) == 0


def test_target_folder_cannot_be_created(wine, tolvane, src, out):
    # A regular file where the target's folder should be: the folder cannot be created, the
    # error escapes the build, the top-level handler shows it and the maker ends with 1.
    blocker = out / "afile"
    blocker.write_bytes(b"x")
    target = blocker / "sub" / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", "-o", win_path(src), win_path(target)])
    box = wine.expect_box(p, timeout=60)
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    assert box.text
    wine.answer_box("ok")
    assert p.wait(30) == 1
    assert blocker.read_bytes() == b"x"


def test_target_without_folder_part(wine, tolvane, src, out):
    p = wine.start(tolvane, ["-h", "-c", "-o", win_path(src), "setup.exe"], cwd=out)
    box = wine.expect_box(p, timeout=60)
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    assert b"setup.exe" in box.text
    wine.answer_box("ok")
    assert p.wait(30) == 1
    assert not (out / "setup.exe").exists()


@pytest.mark.parametrize("args", [
    ["-h"],
    ["-h", "SRC"],
    ["-h", "-mf", "SRC", "T"],         # -mf needs a third parameter
    ["-h", "-fm", "-mf", "SRC", "T", "EXE"],  # and -fm a fourth
    ["-h", "/SRCLINUX", "T"],          # a "/" path is a switch, not a parameter
])
def test_incomplete_command_line_does_nothing(wine, tolvane, src, out, args):
    target = out / "setup.exe"
    subst = {"SRC": win_path(src), "T": win_path(target), "EXE": win_path(src / "bin/app.bat"),
             "/SRCLINUX": str(src)}
    assert wine.run_quiet(tolvane, [subst.get(a, a) for a in args], timeout=60) == 0
    assert list(out.iterdir()) == []


def test_refused_build_ends_with_zero_and_no_target(wine, tolvane, out, tmp_path):
    # Same as a validation error, answered: the exit code does not tell refusal from success.
    target = out / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", win_path(tmp_path / "none"), win_path(target)])
    wine.expect_box(p)
    wine.answer_box("enter")
    assert p.wait(30) == 0
    assert not target.exists()


# ---------------------------------------------------------------- switches and parameter layout

SWITCH_CASES = [
    # switches, extra positional parameters, ExtractionMode, ExtractionFolder, CustomFolder
    ([], [], 0, 0, ""),
    (["-me", "-ft"], [], 0, 0, ""),
    (["-fd"], [], 0, 1, ""),
    (["/FD"], [], 0, 1, ""),
    (["-Fd"], [], 0, 1, ""),
    (["--fd"], [], 0, 0, ""),
    (["-fdx"], [], 0, 0, ""),
    (["-fp"], [], 0, 2, ""),
    (["-fc"], [], 0, 3, ""),
    (["-fc", "-fp"], [], 0, 2, ""),            # -fp is tested before -fc
    (["-fm"], ["CUSTOM"], 0, 4, "CUSTOM\\"),
    (["-fd", "-fm"], ["CUSTOM"], 0, 1, ""),     # -fd decides; -fm takes no parameter
    (["-mf"], ["EXE"], 1, 0, ""),
    (["-mf", "-fm"], ["EXE", "CUSTOM"], 1, 4, "CUSTOM\\"),
    (["-fm", "-mf"], ["EXE", "CUSTOM"], 1, 4, "CUSTOM\\"),  # the layout does not follow the order
    (["-mf"], ["EXE", "EXTRA"], 1, 0, ""),      # parameters beyond the count are ignored
]


@pytest.mark.parametrize("switches,extra,mode,folder,custom", SWITCH_CASES,
                         ids=[" ".join(c[0]) or "none" for c in SWITCH_CASES])
def test_switches_and_parameter_layout(wine, tolvane, src, out, switches, extra, mode, folder,
                                       custom):
    target = out / "setup.exe"
    subst = {"EXE": win_path(src / "bin" / "app.bat"), "CUSTOM": "%TEMP%\\tv custom",
             "EXTRA": "ignored"}
    positional = [win_path(src), win_path(target)] + [subst[e] for e in extra]
    # Switches may stand anywhere: put them after the first parameter.
    args = positional[:1] + switches + positional[1:]
    assert build_quiet(wine, tolvane, *args) == 0
    archive = read_archive(target)
    h = archive.header
    assert h["ExtractionMode"] == mode
    assert h["ExtractionFolder"] == folder
    assert h["CustomFolder"] == custom.replace("CUSTOM", subst["CUSTOM"]).encode("gbk")
    assert h["CmdParameters"] == b""
    assert (h["OpenFolder"], h["Compressed"], h["SilentMode"], h["SelfDeleteMode"]) == (0, 1, 0, 0)
    exe_entries = [e.name for e in archive.entries if e.is_executable]
    assert exe_entries == ([b"bin\\app.bat"] if mode == 1 else [])


@pytest.mark.parametrize("switch,field", [("-e", "OpenFolder"), ("-s", "SilentMode"),
                                          ("-d", "SelfDeleteMode")])
def test_flag_switches(wine, tolvane, src, out, switch, field):
    target = out / "setup.exe"
    assert build_quiet(wine, tolvane, switch.upper(), win_path(src), win_path(target)) == 0
    archive = read_archive(target)
    flags = {f: archive.header[f] for f in ("OpenFolder", "SilentMode", "SelfDeleteMode")}
    assert flags == {f: int(f == field) for f in flags}
    helpers = [e for e in archive.entries if e.is_helper]
    if field == "SelfDeleteMode":
        # The helper entry comes first and carries the helper program.
        assert archive.entries[0].is_helper and archive.entries[0].name == b"xsfxdel~.exe"
        assert archive.entries[0].data[:2] == b"MZ"
        assert len(helpers) == 1
    else:
        assert helpers == []


def test_each_build_draws_a_new_archive_id(wine, tolvane, src, out):
    ids = []
    for n in range(2):
        target = out / ("setup%d.exe" % n)
        assert build_quiet(wine, tolvane, win_path(src), win_path(target)) == 0
        ids.append(read_archive(target).header["ArchiveId"])
    for i in ids:
        assert len(i) == 10 and all(c in "0123456789ABCDEF" for c in i)
        assert int(i, 16) <= 2_147_483_646
    assert ids[0] != ids[1]


# ---------------------------------------------------------------- what the source holds


@pytest.mark.parametrize("kind", ["file", "pipe"])
def test_a_pipe_in_the_source_is_refused_without_waiting(wine, tolvane, src, out, kind):
    # Wine lists a POSIX pipe as a file and opens it without waiting, as a pipe: its bytes would
    # be no file's content, and a read would wait for a writer. The maker names it and writes no
    # archive that could pass for one (the build fails as at any file it cannot read); the
    # control, a file of that name, is packed.
    item = src / "bin" / "feed"
    if kind == "pipe":
        os.mkfifo(item)
    else:
        item.write_bytes(b"fed\r\n")
    target = out / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", "-o", win_path(src), win_path(target)])
    if kind == "file":
        assert wine.wait_exit(p, timeout=120) == 0
        stored = {e.name: e.data for e in read_archive(target).files()}
        assert stored[b"bin\\feed"] == b"fed\r\n"
        return
    box = wine.expect_box(p, timeout=60)
    wine.answer_box("ok")
    assert box.caption == CAPTION_ERROR
    assert box.text == (wine.system_message(110).rstrip() + b"\r\n\r\n" +
                        win_path(item).encode("gbk")), box
    assert p.wait(30) == 1
    assert item.is_fifo()


BLOCK = 9 << 20  # the maker's block of content


@pytest.fixture(scope="session")
def tolvane_readpause():
    """The maker built for the tests alone, whose reads past a file's first block wait for the
    test (TOLVANE_TEST_PAUSE)."""
    path = ROOT / "build/win/maker/windows/tolvane-readpause.exe"
    if not path.exists():
        pytest.fail("%s is not built (scripts/build makes it)" % path)
    return path


@pytest.mark.parametrize("change", ["none", "replaced", "rewritten", "grown"])
def test_a_file_changed_while_it_is_read(wine, tolvane_readpause, tmp_path, out, change):
    # The maker stops before it reads any piece of a file but the first, with the file open, and
    # goes on once the test has changed it: a file replaced under its name is stored whole as
    # first opened; one written to (a new write time) or grown is an error naming it.
    src = make_tree(tmp_path / "src", {"a.bin": b"version one\n" * ((BLOCK + 1000) // 12),
                                       "b.txt": b"after it\n"})
    big = src / "a.bin"
    before = big.read_bytes()
    pause = tmp_path / "pause"
    target = out / "setup.exe"
    p = wine.start(tolvane_readpause, ["-h", "-c", "-o", win_path(src), win_path(target)],
                   env={"TOLVANE_TEST_PAUSE": win_path(pause)})
    assert wait_until(lambda: Path(str(pause) + ".paused").exists() or p.poll() is not None,
                      timeout=60)
    assert p.poll() is None, "ended before it read the second piece"
    if change == "replaced":
        (src / "a.new").write_bytes(before.replace(b"one", b"two"))
        os.rename(src / "a.new", big)
    elif change == "rewritten":
        with open(big, "r+b") as f:
            f.write(b"version two\n")
        os.utime(big, (1000000000, 1000000000))
    elif change == "grown":
        with open(big, "ab") as log:
            log.write(b"a line more\n")
    Path(str(pause) + ".resume").write_bytes(b"")
    if change in ("rewritten", "grown"):
        box = wine.expect_box(p, timeout=120)
        wine.answer_box("ok")
        assert box.text == fill("The file\r\n%s\r\n\r\nchanged while it was read, and the archive "
                                "would hold a version of it that never existed", win_path(big))
        assert p.wait(30) == 1
        return
    assert wine.wait_exit(p, timeout=120) == 0
    stored = {e.name: e.data for e in read_archive(target).files()}[b"a.bin"]
    assert stored == before, "%d bytes, not the version first opened" % len(stored)


def test_a_file_that_becomes_a_pipe_during_the_build_is_refused(wine, tolvane_readpause, tmp_path,
                                                                 out):
    # After the scan has listed b.txt as a file, it becomes a pipe: the maker, on one processor,
    # stops before the second piece of the large file in front of it, which it cannot pass before
    # the writer has taken some of that file's pieces (at most four are read ahead of the
    # writer), so b.txt is opened only once the test has made it a pipe. It is refused when it is
    # opened, without waiting, naming it.
    src = make_tree(tmp_path / "src", {"a.bin": b"version one\n" * ((5 * BLOCK + 1000) // 12),
                                       "b.txt": b"a file when listed\n"})
    pipe = src / "b.txt"
    pause = tmp_path / "pause"
    target = out / "setup.exe"
    p = subprocess.Popen(["taskset", "-c", str(one_processor()), "wine", str(tolvane_readpause),
                          "-h", "-c", "-o", win_path(src), win_path(target)],
                         env=wine.env(None, {"TOLVANE_TEST_PAUSE": win_path(pause)}),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine.started.append(p)
    assert wait_until(lambda: Path(str(pause) + ".paused").exists() or p.poll() is not None,
                      timeout=60)
    assert p.poll() is None, "ended before it read the second piece"
    pipe.unlink()
    os.mkfifo(pipe)
    Path(str(pause) + ".resume").write_bytes(b"")
    box = wine.expect_box(p, timeout=120)
    wine.answer_box("ok")
    assert box.text == wine.system_message(110).rstrip() + b"\r\n\r\n" + win_path(pipe).encode(
        "gbk"), box
    assert p.wait(30) == 1
    assert pipe.is_fifo()
