"""From a folder to an archive and back: the maker's command line builds, the archive runs.

The archive is checked with the independent reader (tests/tools/sfxread.py) against the source
tree, then run under Wine into each kind of extraction folder, in both modes, silent or not, with
and without self-delete.
"""

import os
import random
import shutil
import time
import uuid
from pathlib import Path

import pytest

from harness import (IDOK, find_test_program, make_tree, read_archive, stub_box_text, tree_of,
                     wait_until, win_path)
from sfxlayout import ATTR_FOLDER, BLOCK, END_RECORD_SIZE, ENTRY, SETTINGS, SOURCE_BLOCK_SIZE

STAMP = time.mktime((2021, 6, 15, 12, 34, 56, 0, 0, -1))  # local time, even seconds


def dos_time(ts):
    t = time.localtime(ts)
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    return (date << 16) | (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)


def archive_name(rel):
    return rel.replace("/", "\\").encode("gbk")


def make_archive(wine, tolvane, src, target, switches=(), extra=(), check=True):
    """Builds with -h -c -o; returns the archive as the independent reader sees it."""
    args = ["-h", "-c", "-o"] + list(switches) + [win_path(src), win_path(target)] + [
        str(e) for e in extra]
    assert wine.run_quiet(tolvane, args, timeout=180) == 0
    return read_archive(target) if check else None


def run_archive(wine, archive, timeout=120, **kw):
    """Runs an archive that must show no box; returns its exit code."""
    return wine.run_quiet(archive, timeout=timeout, **kw)


def same_tree(a, b):
    ta, tb = tree_of(a), tree_of(b)
    assert sorted(ta) == sorted(tb)
    for rel in ta:
        assert ta[rel] == tb[rel], rel


# ---------------------------------------------------------------- the source tree

TREE = {
    "readme.txt": b"Read me first.\r\n" * 20,
    "empty.txt": b"",
    "empty folder": None,
    "sub/deeper/data.bin": random.Random(1).randbytes(300_000),
    "sub/with space.txt": b"a name with a blank\r\n",
    "中文目录/文件.txt": "中文内容".encode("gbk"),
    "readonly.txt": b"do not change me",
    ".hidden.txt": b"Wine shows dot files as hidden",
    "system.dat": b"system attribute",
    "big.bin": random.Random(2).randbytes(SOURCE_BLOCK_SIZE + 1),
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    root = make_tree(tmp_path_factory.mktemp("roundtrip") / "src", TREE)
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (STAMP, STAMP))
    os.chmod(root / "readonly.txt", 0o444)
    os.utime(root, (STAMP, STAMP))
    return root


# Attributes as Wine keeps them on a Linux file system: read-only as the write permission bits,
# hidden for names that begin with a dot, system in the extended attribute Wine's own attrib
# writes (where the file system has user extended attributes).
def set_system_attribute(path):
    try:
        os.setxattr(path, "user.DOSATTRIB", b"0x4")
        return True
    except OSError:
        return False


def has_system_attribute(path):
    try:
        return int(os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0], 16) & 0x04 != 0
    except OSError:
        return False


@pytest.fixture(scope="module")
def attribute_bits(source):
    bits = {"readonly.txt": 0x01, ".hidden.txt": 0x02}
    if set_system_attribute(source / "system.dat"):
        bits["system.dat"] = 0x04
    return bits


@pytest.fixture(scope="module")
def plain_archive(wine_session, tmp_path_factory, source, attribute_bits):
    exe = wine_session.exe("tolvane.exe")
    if not exe.exists():
        pytest.fail("tolvane.exe is not built")
    target = tmp_path_factory.mktemp("plain") / "setup.exe"
    custom = target.parent / "extracted"
    make_archive(wine_session, exe, source, target, ["-fm"], [win_path(custom)])
    return target, custom


def test_archive_holds_exactly_the_source_tree(plain_archive, source, sfxhead, attribute_bits):
    target, _ = plain_archive
    a = read_archive(target)
    # The stub image heads the archive, unchanged up to its end (the maker may have given it
    # another icon and version, which here it has not: no executable file was named).
    assert a.bytes[:a.payload] == Path(sfxhead).read_bytes()
    expected = {archive_name(rel): data for rel, data in TREE.items()}
    expected.update({archive_name(rel): None for rel in ("sub", "sub/deeper", "中文目录")})
    assert a.names() == sorted(expected)
    for e in a.files():
        want = expected[e.name]
        if want is None:
            assert e.is_folder and e.size == 0 and e.attributes & ATTR_FOLDER, e
        else:
            assert not e.is_folder and not e.attributes & ATTR_FOLDER, e
            assert (e.size, e.data) == (len(want), want), e.name
            assert e.time == dos_time(STAMP), e.name
        assert e.attributes & 0x07 == attribute_bits.get(e.name.decode("gbk"), 0), e
        assert not e.is_executable
    big = next(e for e in a.files() if e.name == b"big.bin")
    assert big.blocks == [SOURCE_BLOCK_SIZE, 1]
    assert next(e for e in a.files() if e.name == b"empty.txt").blocks == []
    # Nothing behind the end record.
    assert a.end == len(a.bytes)


def test_extract_to_custom_folder_gives_the_tree_back(wine, plain_archive, source,
                                                    attribute_bits):
    target, custom = plain_archive
    shutil.rmtree(custom, ignore_errors=True)
    assert run_archive(wine, target) == 0
    same_tree(source, custom)
    for rel, data in TREE.items():
        p = custom / rel
        if data is not None:
            assert p.stat().st_mtime == STAMP, rel
            assert bool(p.stat().st_mode & 0o222) == (rel != "readonly.txt"), rel
            assert has_system_attribute(p) == (attribute_bits.get(rel) == 0x04), rel
    # Extract-only mode removes nothing; the archive stays.
    assert target.exists()


def test_extract_again_over_existing_files(wine, plain_archive, source):
    # Running the same archive twice lands on the same files (the read-only one included).
    target, custom = plain_archive
    assert run_archive(wine, target) == 0
    # Arguments given to an archive are ignored.
    assert run_archive(wine, target, args=["-s", "/x", win_path(custom / "elsewhere")]) == 0
    same_tree(source, custom)


def test_names_whose_trail_byte_is_a_backslash(wine, tolvane, tmp_path):
    # In code page 936 the second byte of each of these characters is 0x5C, the byte of "\";
    # it must never count as a separator, neither in the maker's scan nor in the stub.
    spec = {"乗俓/刓.txt": b"trail byte", "乗俓/sub/x.txt": b"x", "圽.txt": b"y"}
    for rel in spec:
        assert b"\\" in rel.encode("gbk")
    src = make_tree(tmp_path / "src", spec)
    target = tmp_path / "setup.exe"
    custom = tmp_path / "out"
    make_archive(wine, tolvane, src, target, ["-fm"], [win_path(custom)], check=False)
    assert run_archive(wine, target) == 0
    same_tree(src, custom)
    a = read_archive(target)
    assert a.names() == sorted(archive_name(r) for r in
                               ["乗俓", "乗俓/刓.txt", "乗俓/sub", "乗俓/sub/x.txt", "圽.txt"])


# ---------------------------------------------------------------- extraction folders

def small_tree(root):
    top = "tvtest-" + uuid.uuid4().hex[:8]
    make_tree(root, {top + "/a.txt": b"alpha", top + "/inner/b.txt": b"beta"})
    return top


@pytest.mark.parametrize("switch", ["-ft", "-fd", "-fp", "-fc", "-fm %TV_TEST_DIR%\\x y"])
def test_extraction_folder(wine, tolvane, tmp_path, switch):
    src = tmp_path / "src"
    top = small_tree(src)
    switches = switch.split(" ", 1)[:1]
    extra = [switch.split(" ", 1)[1]] if " " in switch else []
    a = make_archive(wine, tolvane, src, tmp_path / "setup.exe", switches, extra)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    custom_env = tmp_path / "custom env"
    base = {
        "-ft": lambda: wine.unix_folder("temp") / ("~sfx" + a.header["ArchiveId"]),
        "-fd": lambda: wine.unix_folder("desktop"),
        "-fp": lambda: wine.unix_folder("documents"),
        "-fc": lambda: cwd,
        "-fm": lambda: custom_env / "x y",
    }[switches[0]]()
    try:
        rc = run_archive(wine, tmp_path / "setup.exe", cwd=cwd,
                         env={"TV_TEST_DIR": win_path(custom_env)})
        assert rc == 0
        same_tree(src / top, base / top)
    finally:
        shutil.rmtree(base / top, ignore_errors=True)
        if switches[0] == "-ft":
            shutil.rmtree(base, ignore_errors=True)


def test_open_folder_shows_the_extraction_folder(wine, tolvane, tmp_path):
    src = tmp_path / "src"
    small_tree(src)
    for open_folder in (True, False):
        custom = tmp_path / ("shown" if open_folder else "not shown")
        target = tmp_path / "setup.exe"
        make_archive(wine, tolvane, src, target, ["-fm"] + (["-e"] if open_folder else []),
                     [win_path(custom)])
        assert run_archive(wine, target) == 0
        explorer = wine.find_window("ExplorerWClass", custom.name,
                                    timeout=15 if open_folder else 3)
        if open_folder:
            assert explorer is not None
            wine.close_window(explorer["hwnd"])
            assert wine.wait_gone(explorer["hwnd"])
        else:
            assert explorer is None


# ---------------------------------------------------------------- run mode

@pytest.fixture(scope="session")
def texit():
    return find_test_program()


@pytest.mark.parametrize("folder", ["temp", "new custom", "existing custom"])
def test_run_mode_runs_program_and_cleans_up(wine, tolvane, texit, tmp_path, folder):
    src = make_tree(tmp_path / "src", {"lib/x.txt": b"x", "lib/empty": None})
    (src / "my app").mkdir()
    shutil.copy(texit, src / "my app" / "run.exe")
    marker = tmp_path / "marker.txt"
    custom = tmp_path / "custom"
    if folder == "existing custom":
        make_tree(custom, {"keep.txt": b"mine"})
    switches, extra = ["-mf"], [win_path(src / "my app" / "run.exe")]
    if folder != "temp":
        switches.append("-fm")
        extra.append(win_path(custom))
    a = make_archive(wine, tolvane, src, tmp_path / "setup.exe", switches, extra)
    assert [e.name for e in a.files() if e.is_executable] == [b"my app\\run.exe"]
    if folder == "temp":
        out = wine.unix_folder("temp") / ("~sfx" + a.header["ArchiveId"])
        out_win = wine.folders()["temp_u"] + "~sfx" + a.header["ArchiveId"]
    else:
        out, out_win = custom, win_path(custom)
    env = {"TV_MARKER": win_path(marker), "TV_CHECK": "lib\\x.txt", "TV_EXIT": "3"}
    # The archive's exit code is the program's.
    assert run_archive(wine, tmp_path / "setup.exe", env=env) == 3
    cwd, params, check = marker.read_bytes().decode("gbk").split("\r\n")[:3]
    # The program ran with the extraction folder as its working folder, beside its files, and
    # without parameters (the command line never gives any).
    assert cwd.rstrip("\\").lower() == out_win.lower()
    assert (params, check) == ("", "found")
    # Everything extracted is gone again, with the folders the stub made.
    if folder == "existing custom":
        assert tree_of(custom) == {"keep.txt": ("file", 4, b"mine")}
    else:
        assert not out.exists()


def test_run_mode_keeps_what_the_program_made(wine, tolvane, texit, tmp_path):
    src = make_tree(tmp_path / "src", {"lib/x.txt": b"x"})
    shutil.copy(texit, src / "run.exe")
    custom = tmp_path / "custom"
    make_archive(wine, tolvane, src, tmp_path / "setup.exe", ["-mf", "-fm"],
                 [win_path(src / "run.exe"), win_path(custom)])
    assert run_archive(wine, tmp_path / "setup.exe", env={"TV_MAKE": "lib\\made.txt"}) == 0
    assert sorted(tree_of(custom)) == ["lib", "lib/made.txt"]


@pytest.mark.parametrize("folder", ["custom", "temp"])
def test_run_mode_batch_file(wine, tolvane, tmp_path, folder):
    # A batch file runs through the command interpreter, and its exit code is the archive's.
    # Under Wine the interpreter's console process may still stand in the folder for a moment
    # when the stub cleans up; the clean-up tries again for a while, so the folders go too.
    bat = (b"@echo off\r\n"
           b"cd > \"%TV_MARKER%\"\r\n"
           b"if exist lib\\x.txt echo found>> \"%TV_MARKER%\"\r\n"
           b"exit 3\r\n")
    src = make_tree(tmp_path / "src", {"my app/run.bat": bat, "lib/x.txt": b"x"})
    marker = tmp_path / "marker.txt"
    switches, extra = ["-mf"], [win_path(src / "my app" / "run.bat")]
    if folder == "custom":
        out = tmp_path / "custom"
        out_win = win_path(out)
        switches.append("-fm")
        extra.append(out_win)
    a = make_archive(wine, tolvane, src, tmp_path / "setup.exe", switches, extra)
    if folder == "temp":
        out = wine.unix_folder("temp") / ("~sfx" + a.header["ArchiveId"])
        out_win = wine.folders()["temp_u"] + "~sfx" + a.header["ArchiveId"]
    assert run_archive(wine, tmp_path / "setup.exe", env={"TV_MARKER": win_path(marker)}) == 3
    lines = marker.read_bytes().decode("gbk").split()
    assert lines[0].rstrip("\\").lower() == out_win.lower()
    assert lines[1:] == ["found"]
    assert not out.exists()


# ---------------------------------------------------------------- silent mode, window

def test_progress_window_shows_unless_silent(wine, tolvane, tmp_path):
    # Enough files that the extraction takes a moment (each file costs the stub requests to the
    # server, its data hardly any time): the window must show, and answer the watch's questions
    # while the files are written, for the plain archive, and never show for the silent one.
    files = {"f%d.bin" % i: random.Random(i).randbytes(6_000_000) for i in range(6)}
    files.update({"small/s%04d.txt" % i: b"%d" % i for i in range(2000)})
    src = make_tree(tmp_path / "src", files)
    for silent in (False, True):
        target = tmp_path / ("setup%d.exe" % silent)
        custom = tmp_path / ("out%d" % silent)
        make_archive(wine, tolvane, src, target, ["-fm"] + (["-s"] if silent else []),
                     [win_path(custom)])
        watch = wine.watch_window("tvsfxwindowclass", timeout=30)
        p = wine.start(target)
        assert wine.wait_exit(p, timeout=120) == 0
        found = watch.result(stop=True)
        if silent:
            assert found is None
        else:
            assert found is not None
            assert (found["client_width"], found["client_height"]) == (320, 96)
        same_tree(src, custom)


def into_first_block(entry, count):
    """The offset `count` bytes into the packed data of an entry's first block."""
    return entry.offset + ENTRY.size + len(entry.name) + BLOCK.size + count


def point_custom_folder(data, payload, folder):
    """Makes an archive's bytes extract into `folder` (its ExtractionFolder is already custom)."""
    SETTINGS.put(data, payload, "CustomFolder", win_path(folder).encode("gbk"))


def test_silent_archive_with_error_shows_nothing(wine, plain_archive, tmp_path):
    # A silent archive cut off inside an entry's data: exit code 13, no box at all.
    target, _ = plain_archive
    silent = tmp_path / "silent.exe"
    data = bytearray(target.read_bytes())
    a = read_archive(target)
    SETTINGS.put(data, a.payload, "SilentMode", 1)
    big = next(e for e in a.files() if e.name == b"big.bin")
    silent.write_bytes(bytes(data[:into_first_block(big, 1000)]))
    assert run_archive(wine, silent) == 13


# ---------------------------------------------------------------- self-delete

def test_self_delete_archive_removes_itself(wine, tolvane, tmp_path):
    src = tmp_path / "src"
    top = small_tree(src)
    target = tmp_path / "setup.exe"
    custom = tmp_path / "out"
    make_archive(wine, tolvane, src, target, ["-d", "-fm"], [win_path(custom)])
    assert run_archive(wine, target) == 0
    same_tree(src / top, custom / top)
    assert wait_until(lambda: not target.exists(), timeout=30)


def test_self_delete_archive_stays_after_an_error(wine, tolvane, tmp_path):
    src = make_tree(tmp_path / "src", {"a.bin": random.Random(3).randbytes(100_000)})
    full = tmp_path / "full.exe"
    a = make_archive(wine, tolvane, src, full, ["-d", "-s", "-fm"], [win_path(tmp_path / "o")])
    entry = next(e for e in a.files() if e.name == b"a.bin")
    target = tmp_path / "cut.exe"
    target.write_bytes(full.read_bytes()[:into_first_block(entry, 10)])
    assert run_archive(wine, target) == 13
    time.sleep(2)  # the helper, had it been started, would have deleted the file by now
    assert target.exists()


# ---------------------------------------------------------------- refused archives

def cut(data, a, how):
    first = a.files()[0]
    big = next(e for e in a.files() if e.name == b"big.bin")
    return {
        "stub alone": lambda: data[:a.payload],
        "header cut short": lambda: data[:a.payload + 200],
        "header and nothing more": lambda: data[:a.payload + SETTINGS.size],
        "header and end record only":
            lambda: data[:a.payload + SETTINGS.size] + bytes(END_RECORD_SIZE),
        "cut inside an entry header": lambda: data[:first.offset + 10],
        "cut inside the data": lambda: data[:into_first_block(big, 1000)],
    }[how]()


@pytest.mark.parametrize("how,code", [
    ("stub alone", 38),
    ("header cut short", 38),
    ("header and nothing more", 38),
    ("header and end record only", 13),
    ("cut inside the data", 13),
])
def test_refused_archive_box(wine, plain_archive, tmp_path, how, code):
    target, _ = plain_archive
    a = read_archive(target)
    broken = tmp_path / "broken.exe"
    broken.write_bytes(cut(a.bytes, a, how))
    out = tmp_path / "out"
    data = bytearray(broken.read_bytes())
    if len(data) >= a.payload + SETTINGS.span("CustomFolder").stop:
        point_custom_folder(data, a.payload, out)
        broken.write_bytes(bytes(data))
    p = wine.start(broken)
    box = wine.expect_box(p)
    assert box.text == stub_box_text(wine, code, win_path(broken).encode("gbk")), box
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    wine.answer_box("ok")
    assert p.wait(30) == code
    assert not out.exists()  # refused before anything was written


def test_cut_inside_an_entry_header_is_an_error(wine, plain_archive, tmp_path):
    # A short read has no system error code of its own; it must still end as a failure.
    target, _ = plain_archive
    a = read_archive(target)
    broken = tmp_path / "broken.exe"
    broken.write_bytes(cut(a.bytes, a, "cut inside an entry header"))
    p = wine.start(broken)
    box = wine.expect_box(p)
    assert box.icon == "error"
    assert box.text.endswith(win_path(broken).encode("gbk"))
    wine.answer_box("ok")
    assert p.wait(30) not in (0, None)


def test_bytes_after_the_end_record_are_ignored(wine, plain_archive, tmp_path, source):
    target, _ = plain_archive
    longer = tmp_path / "longer.exe"
    longer.write_bytes(target.read_bytes() + b"\xff" * 5000)
    data = bytearray(longer.read_bytes())
    a = read_archive(target)
    out = tmp_path / "out"
    point_custom_folder(data, a.payload, out)
    longer.write_bytes(bytes(data))
    assert run_archive(wine, longer) == 0
    same_tree(source, out)


def test_stub_error_box_in_the_systems_language(wine, sfxhead, tmp_path):
    # The stub's message comes from the system, in the system's language: German here, as
    # code page 1252 bytes.
    lone = tmp_path / "lone.exe"
    shutil.copy(sfxhead, lone)
    p = wine.start(lone, lang="de_DE.UTF-8")
    box = wine.expect_box(p, lang="de_DE.UTF-8")
    expected = stub_box_text(wine, 38, win_path(lone).encode("cp1252"), lang="de_DE.UTF-8")
    assert box.text == expected, box
    assert expected != stub_box_text(wine, 38, win_path(lone).encode("cp1252"),
                                     lang="en_US.UTF-8")
    wine.answer_box("ok", lang="de_DE.UTF-8")
    assert p.wait(30) == 38
