"""The native Linux tolvane beside the Windows programs: it writes the very archive tolvane.exe
writes under Wine, its archives run under Wine, its list/test/extract end with the code the stub
itself ends with for the same damage, and it refuses trees that Windows could not hold before any
target is written."""

import json
import os
import random
import subprocess
import time

import pytest

import test_stub
from harness import find_test_program, make_tree, read_archive, tree_of, win_path
from sfxlayout import ARCHIVE_ID_CHARS, SETTINGS
from sfxlayout import SOURCE_BLOCK_SIZE as SOURCE_BLOCK

STAMP = time.mktime((2022, 3, 4, 5, 6, 8, 0, 0, -1))
# Both makers' builds are reproducible ones: the same bytes, the ArchiveId derived from them.
REPRODUCIBLE = {"SOURCE_DATE_EPOCH": str(int(STAMP) + 86400 * 365)}

# Chinese names, empty folders, a file of more than one block, names whose order differs when
# compared in upper and in lower case ("_" lies between the two alphabets), a read-only file.
TREE = {
    "readme.txt": b"Read me first.\r\n" * 20,
    "empty folder": None,
    "中文目录/文件.txt": "中文内容".encode("gbk"),
    "中文目录/空的": None,
    "aa": b"1", "alpha": b"2", "Mid": b"3", "zeta": b"4", "ZZ": b"5", "a_b": b"6", "AB": b"7",
    "sub/deeper/data.bin": random.Random(3).randbytes(200_000),
    "big.bin": random.Random(4).randbytes(SOURCE_BLOCK + 4096),
    "readonly.txt": b"keep",
}


def followed_tree(root):
    """tree_of with links to folders followed, as the build follows them."""
    out = {}
    for folder, dirs, files in os.walk(root, followlinks=True):
        for name in dirs + files:
            p = os.path.join(folder, name)
            rel = os.path.relpath(p, root)
            data = b"" if os.path.isdir(p) else open(p, "rb").read()
            out[rel] = ("dir" if os.path.isdir(p) else "file", len(data), data)
    return out


def native_run(native, *args, timeout=120, env=None):
    p = subprocess.run([str(native)] + [str(a) for a in args], capture_output=True,
                       timeout=timeout, env=dict(os.environ, **(env or {})))
    return p.returncode, p.stderr.decode("utf-8", "replace"), p.stdout.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    root = make_tree(tmp_path_factory.mktemp("native") / "src", TREE)
    # Links are followed, to a file and (once) to a folder, as the Windows listing follows them.
    os.symlink("readme.txt", root / "link to readme.txt")
    os.symlink("sub/deeper", root / "link to deeper")
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (STAMP, STAMP), follow_symlinks=False)
    os.chmod(root / "readonly.txt", 0o444)
    # Hidden and system, as Wine and Samba keep them: both makers store them.
    (root / "hidden.txt").write_bytes(b"h")
    (root / "system folder").mkdir()
    os.setxattr(root / "hidden.txt", "user.DOSATTRIB", b"0x2")
    os.setxattr(root / "system folder", "user.DOSATTRIB", b"0x4")
    for p in (root / "hidden.txt", root / "system folder", root):
        os.utime(p, (STAMP, STAMP), follow_symlinks=False)
    return root


def content_archive_id(data):
    """The ArchiveId a reproducible build gives an archive: FNV-1a (64 bits) of its bytes with
    the ArchiveId written as ten "0", modulo 2,147,483,647, as ten upper-case hex digits."""
    import sfxread
    at = sfxread.payload_offset(data) + SETTINGS.offset["ArchiveId"]
    h = 0xCBF29CE484222325
    for byte in data[:at] + b"0" * ARCHIVE_ID_CHARS + data[at + ARCHIVE_ID_CHARS:]:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%010X" % (h % 2147483647)


def windows_build(wine, tolvane, args, target, extra=(), env=REPRODUCIBLE):
    """tolvane.exe -h with the switches and source in args, then the target and extra."""
    rc = wine.run_quiet(tolvane, ["-h", "-c", "-o"] + args + [win_path(target)] + list(extra),
                        timeout=180, env=env)
    assert rc == 0
    return target.read_bytes()


# ---------------------------------------------------------------- the same bytes


@pytest.mark.parametrize("transplant", [False, True], ids=["extract only", "run, transplant"])
def test_same_archive_bytes_as_the_windows_maker(wine, tolvane, native, source, tmp_path,
                                                 transplant):
    program = source / "bin" / "tool.exe"
    switches, extra = ["-fd", "-d", "-e"], []
    if transplant:
        # The maker itself has an icon group and a version to carry over.
        program.parent.mkdir()
        program.write_bytes(tolvane.read_bytes())
        switches, extra = ["-mf", "-fm", "-s"], [program, "%TEMP%\\演示"]
    try:
        win_extra = [win_path(e) if isinstance(e, type(source)) else e for e in extra]
        expected = windows_build(wine, tolvane, switches + [win_path(source)], tmp_path / "w.exe",
                                 win_extra)
        rc, err, _ = native_run(native, "pack", "-q", *switches, source, tmp_path / "native.exe",
                                *extra, env=REPRODUCIBLE)
        assert rc == 0, err
        got = (tmp_path / "native.exe").read_bytes()
    finally:
        if program.exists():
            program.unlink()
            program.parent.rmdir()
    a = read_archive(tmp_path / "native.exe")
    assert a.header["ArchiveId"] == content_archive_id(got)
    assert [e.name for e in a.files()][:4] == [b"aa", b"AB", b"alpha", b"a_b"]
    assert any(len(e.blocks) == 2 for e in a.files())
    attributes = {e.name: e.attributes for e in a.files()}
    assert attributes[b"readonly.txt"] == 0x21
    assert attributes[b"hidden.txt"] == 0x22
    assert {e.name: e.attributes for e in a.entries}[b"system folder"] == 0x14
    assert attributes[b"link to deeper"] == 0x410  # a reparse point, as Windows lists a link
    assert len(got) == len(expected)
    first = next((i for i in range(len(got)) if got[i] != expected[i]), None)
    assert first is None, "archives differ first at byte %d" % first


# ---------------------------------------------------------------- native archives under Wine


def test_native_archive_extracts_under_wine(wine, native, source, tmp_path):
    out = tmp_path / "out"
    archive = tmp_path / "setup.exe"
    rc, err, _ = native_run(native, "pack", "-q", "-fm", source, archive, win_path(out))
    assert rc == 0, err
    assert wine.run_quiet(archive, timeout=120) == 0
    expected = followed_tree(source)
    got = tree_of(out)
    assert sorted(got) == sorted(expected)
    for rel in expected:
        assert got[rel] == expected[rel], rel


@pytest.mark.parametrize("exit_code", [0, 7])
def test_native_run_mode_archive_runs_its_program_under_wine(wine, native, tmp_path, exit_code):
    src = make_tree(tmp_path / "src", {"data/input.txt": b"input", "empty": None})
    (src / "bin").mkdir()
    (src / "bin" / "texit.exe").write_bytes(find_test_program().read_bytes())
    out = tmp_path / "out"
    archive = tmp_path / "run.exe"
    rc, err, _ = native_run(native, "pack", "-q", "-mf", "-fm", "-s", src, archive,
                            src / "bin" / "texit.exe", win_path(out))
    assert rc == 0, err
    marker = tmp_path / "marker.txt"
    env = {"TV_EXIT": str(exit_code), "TV_MARKER": win_path(marker), "TV_CHECK": "data\\input.txt"}
    assert wine.run_quiet(archive, timeout=120, env=env) == exit_code
    assert b"found" in marker.read_bytes()
    assert not (out / "bin" / "texit.exe").exists()  # run mode removes what it extracted


# ---------------------------------------------------------------- reading archives


def test_reading_an_archive_of_the_windows_maker(wine, tolvane, native, source, tmp_path):
    archive = tmp_path / "win.exe"
    windows_build(wine, tolvane, [win_path(source)], archive, env=None)
    rc, err, listing = native_run(native, "list", archive)
    assert rc == 0, err
    rows = [line.split(None, 7) for line in listing.splitlines() if line.startswith(("file ",
                                                                                     "folder "))]
    assert [r[-1] for r in rows][:4] == ["aa", "AB", "alpha", "a_b"]
    assert ["file", str(SOURCE_BLOCK + 4096)] == rows[[r[-1] for r in rows].index("big.bin")][:2]
    assert "ArchiveId:     " + read_archive(archive).header["ArchiveId"] in listing
    assert native_run(native, "test", "-q", archive)[0] == 0
    out = tmp_path / "out"
    assert native_run(native, "extract", "-q", archive, out)[0] == 0
    assert tree_of(out) == followed_tree(source)
    assert os.stat(out / "readonly.txt").st_mode & 0o222 == 0
    assert os.stat(out / "中文目录" / "文件.txt").st_mtime == STAMP


def exit_status(code):
    """The documented exit status of a Windows code: the codes from 3 to 124 as they are, any
    other failure 125."""
    return code if code == 0 or 3 <= code <= 124 else 125


# The archives the stub's own tests refuse, each with the code the stub ends with under Wine
# (there checked), and an intact one; run mode's missing program is no matter of reading.
CASES = [None] + [r for r in test_stub.REFUSALS if r.settings.get("mode") != 1]
# The codes of the extractor's first walk, which reads the headers only, as list does.
WALK_CODES = (8, 13, 38)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.name if c else "intact")
def test_reading_commands_end_with_the_stubs_code(native, sfxhead, tmp_path, case):
    archive = tmp_path / "archive.exe"
    added = case.added if case else []
    data, layout = test_stub.write(sfxhead, archive, test_stub.entries() + added, folder=4,
                                   custom=test_stub.custom(tmp_path / "stub-out"),
                                   **(case.settings if case else {}))
    if case and case.damage:
        case.damage(data, layout)
        archive.write_bytes(bytes(data))
    code = case.code if case else 0

    box = tmp_path / "box"
    box.mkdir()
    for command in (["test"], ["extract", box / "out"]):
        rc, err, _ = native_run(native, command[0], "-q", archive, *command[1:])
        assert rc == exit_status(code), (command[0], err)
        if rc:
            assert str(archive) in err and "code %d" % code in err
    # Nothing outside DIR, and after a failure nothing inside it either.
    assert [p.name for p in box.iterdir()] == (["out"] if code == 0 else [])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["archive.exe", "box"]
    # list shows an entry of a hostile name marked, with the rest of the archive, where test and
    # extract refuse the archive for it; other damage it sees as the first walk does.
    hostile = case is not None and case.name.startswith("hostile name")
    rc, _, out = native_run(native, "list", "--json", archive)
    assert rc == exit_status(0 if hostile else code if code in WALK_CODES else 0)
    if rc == 0:
        marks = [e["unsafe"] for e in json.loads(out)["entries"]]
        assert marks == [False] * (len(marks) - len(added)) + [hostile] * len(added)


# ---------------------------------------------------------------- trees Windows cannot hold


def collision(root):
    (root / "docs").mkdir()
    (root / "docs" / "Readme.txt").write_bytes(b"1")
    (root / "docs" / "README.txt").write_bytes(b"2")
    return "docs/README.txt and " + str(root / "docs" / "Readme.txt")


def outside_code_page(root):
    (root / "emoji 😀.txt").write_bytes(b"x")
    return "emoji 😀.txt: the name has characters that code page 936 cannot hold"


def link_loop(root):
    (root / "a" / "b").mkdir(parents=True)
    os.symlink("../..", root / "a" / "b" / "up")
    return "a/b/up: the link leads back to"


@pytest.mark.parametrize("problem", [collision, outside_code_page, link_loop])
def test_pack_refuses_a_tree_windows_cannot_hold(native, tmp_path, problem):
    src = make_tree(tmp_path / "src", {"fine.txt": b"fine"})
    expected = problem(src)
    target = tmp_path / "setup.exe"
    rc, err, _ = native_run(native, "pack", src, target, timeout=60)
    assert rc == 1
    assert expected in err
    assert not target.exists()
