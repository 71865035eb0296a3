"""The maker as a Windows program: the resources it carries, the icon and version transplant of
its headless road, and the refusal of a maker whose embedded programs are missing. (The boxes,
switches and exit codes of the headless road are tested in test_cli_boxes.py.)

The texts are compared as the code page 936 bytes the maker shows (the session runs under
zh_CN.UTF-8)."""

import os
import struct

import pytest

import reslist
from harness import (IDOK, make_tree, pin_to_one_processor, read_archive, tree_of, wait_until,
                     win_path)

ERROR = "错误".encode("gbk")
CORRUPTED = b"Internal error\r\nThe program is corrupted"

SOURCE_TREE = {
    "readme.txt": b"hello from the source tree\r\n",
    "bin/app.bat": b"@echo off\r\nexit 0\r\n",
    "data/blob.bin": bytes(range(256)) * 700,
    "data/empty.txt": b"",
    "empty folder": None,
}


def W(path):
    """The Windows name of a Linux path, as the maker's ANSI arguments carry it."""
    return win_path(path)


@pytest.fixture(scope="session")
def selfdelete(wine_session):
    path = wine_session.exe("selfdelete.exe")
    if not path.exists():
        pytest.fail("selfdelete.exe is not built (scripts/build makes it)")
    return path


@pytest.fixture
def source(tmp_path):
    return make_tree(tmp_path / "source", SOURCE_TREE)


def run_with_box(wine, tolvane, args):
    """Starts the maker, reads the one box it shows and leaves the program running."""
    p = wine.start(tolvane, args)
    return p, wine.expect_box(p)


def answer_and_exit(wine, p, button):
    wine.answer_box(button)
    return wine.wait_exit(p)


# ------------------------------------------------------------------ resources of the maker


def resource_bytes(path, rtype, name):
    data = path.read_bytes()
    headers = reslist.parse_headers(data)
    found = [r for r in reslist.list_resources(data, headers)
             if r["type"] == rtype and r["name"] == name]
    assert len(found) == 1, "resource %s/%s: %d found" % (rtype, name, len(found))
    at = reslist.rva_to_offset(headers, found[0]["rva"], found[0]["size"], len(data))
    return data[at:at + found[0]["size"]]


def version_blocks(data, at=0, end=None):
    """(key, value bytes, children) of a VS_VERSIONINFO tree, read with bounds checks."""
    end = len(data) if end is None else end
    out = []
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        assert 6 <= length <= end - at, "version block length %d at %d" % (length, at)
        stop = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
            assert key_end < stop, "unterminated version key"
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        out.append((key, value, version_blocks(data, children_at, stop)))
        at = (stop + 3) & ~3
    return out


def string_values(blocks):
    values = {}
    for key, value, children in blocks:
        if not children and value:
            values[key] = value.decode("utf-16-le").rstrip("\0")
        values.update(string_values(children))
    return values


def test_maker_carries_both_programs_icon_manifest_and_version(tolvane, sfxhead, selfdelete):
    # The embedded programs are the shipped files byte for byte.
    assert resource_bytes(tolvane, "EXE", "SFXHEAD") == sfxhead.read_bytes()
    assert resource_bytes(tolvane, "EXE", "SELFDELETE") == selfdelete.read_bytes()

    group = resource_bytes(tolvane, 14, "MAINICON")
    count = struct.unpack_from("<H", group, 4)[0]
    assert count >= 2
    sizes = {group[6 + 14 * i] or 256 for i in range(count)}
    assert {16, 32} <= sizes

    manifest = resource_bytes(tolvane, 24, 1).decode("utf-8")
    assert "Microsoft.Windows.Common-Controls" in manifest
    assert 'version="6.0.0.0"' in manifest

    root = version_blocks(resource_bytes(tolvane, 16, 1))
    assert root[0][0] == "VS_VERSION_INFO"
    fixed = root[0][1]
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
    assert signature == 0xFEEF04BD
    assert (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == (5, 2, 38, 122)
    strings = string_values(root[0][2])
    assert strings["CompanyName"] == "Quennix"
    assert strings["FileDescription"] == "Tolvane 5.2.38.122"
    assert strings["ProductName"] == "Tolvane"


# ------------------------------------------------------------------ the transplant hook


def test_headless_build_gives_the_archive_the_programs_icon_and_version(wine, tolvane, source,
                                                                       tmp_path):
    # The maker's own file serves as the program to run: it has an icon group and a version.
    (source / "bin" / "tool.exe").write_bytes(tolvane.read_bytes())
    target = tmp_path / "setup.exe"
    extracted = tmp_path / "extracted"
    rc = wine.run_quiet(tolvane, ["-mf", "-fm", "-o", "-c", "-h", W(source), W(target),
                                  W(source / "bin" / "tool.exe"), W(extracted)])
    assert rc == 0
    assert resource_bytes(target, 16, 1) == resource_bytes(tolvane, 16, 1)
    assert resource_bytes(target, 14, "MAINICON") == resource_bytes(tolvane, 14, "MAINICON")

    # The rewritten image still finds its payload: the archive extracts and runs tool.exe (a
    # maker, which opens its window without arguments), waits for it and ends with its code.
    p = wine.start(target)
    window = wine.find_window(cls="Tftolvane", timeout=60)
    assert window is not None, "the archive did not start its program"
    wine.close_window(window["hwnd"])
    assert wine.wait_exit(p, timeout=60) == 0
    assert not (extracted / "bin" / "tool.exe").exists()   # run mode removes what it extracted


# ------------------------------------------------------------------ a corrupted maker


def without_resource(tolvane, name, folder):
    """A copy of the maker in which the named resource can no longer be found: its name in the
    resource directory gets another last letter (the directory's order stays valid)."""
    data = bytearray(tolvane.read_bytes())
    encoded = struct.pack("<H", len(name)) + name.encode("utf-16-le")
    at = data.find(encoded)
    assert at > 0 and data.find(encoded, at + 1) < 0, "name %s not found once" % name
    data[at + len(encoded) - 2] = ord("X")
    copy = folder / ("tolvane-without-%s.exe" % name.lower())
    copy.write_bytes(bytes(data))
    return copy


@pytest.mark.parametrize("name, command_line", [
    ("SFXHEAD", True),       # also a complete -h command line builds nothing
    ("SELFDELETE", False),   # and the main window never opens
])
def test_maker_without_an_embedded_program_refuses_to_run(wine, tolvane, source, tmp_path, name,
                                                          command_line):
    broken = without_resource(tolvane, name, tmp_path)
    names = [r["name"] for r in reslist.describe(str(broken))["resources"] if r["type"] == "EXE"]
    assert name not in names
    target = tmp_path / "setup.exe"
    args = ["-o", "-c", "-h", W(source), W(target)] if command_line else []
    p, box = run_with_box(wine, broken, args)
    assert (box.caption, box.text, box.icon) == (ERROR, CORRUPTED, "error")
    assert box.button_ids == [IDOK]
    others = [w for w in wine.windows() if w["pid"] == box.pid and w["hwnd"] != box.hwnd]
    assert others == []
    assert answer_and_exit(wine, p, "ok") == 0
    assert not target.exists()


# ------------------------------------------------------------------ trees that would lose content

MSG_LOOP = ("The link\r\n%s\r\n\r\nleads back to the folder\r\n%s\r\n\r\nthat holds it (a loop), "
            "whose content would be stored again and again")
MSG_TOO_LONG = ("The name\r\n%s\r\n\r\nis too long: below any extraction folder its path would "
                "pass the %s characters that Windows allows, and no extractor could create it")
MSG_IN_SOURCE = ("The target file\r\n%s\r\n\r\nis a file of the source folder: the archive would "
                 "overwrite it and could not store it")
MSG_NOTHING = ("The files of the source folder\r\n%s\r\n\r\nadd up to 0 bytes: every extractor "
               "refuses an archive without content as damaged")
NO_MAPPING = 1113  # ERROR_NO_UNICODE_TRANSLATION


def fill(pattern, *texts):
    out = pattern.encode("gbk")
    for t in texts:
        out = out.replace(b"%s", t if isinstance(t, bytes) else t.encode("gbk"), 1)
    return out


def refusal_of(wine, tolvane, args, target, before=None):
    """The text of the error box of a headless build that must be refused, leaving the target as
    it was (`before`: its bytes, None when there was none)."""
    p = wine.start(tolvane, ["-h", "-c", "-o"] + args)
    box = wine.expect_box(p, timeout=90)
    assert box.caption == ERROR, box
    wine.answer_box("ok")
    assert wine.wait_exit(p, timeout=30) == 1
    assert (target.read_bytes() if target.exists() else None) == before
    return box.text


def at_path_length(base, length):
    """A folder below base whose Windows path is `length` characters long."""
    folder = base
    while len(W(folder)) < length:
        room = length - len(W(folder)) - 1
        folder = folder / ("p" * min(room if room > 0 else 1, 200))
    assert len(W(folder)) == length
    return folder


@pytest.mark.parametrize("case", ["unrepresentable folder", "link loop", "nothing to extract",
                                  "target is a source file"])
def test_trees_that_would_lose_content_are_refused(wine, tolvane, tmp_path, case):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    target = tmp_path / "out" / "setup.exe"
    if case == "unrepresentable folder":
        # Code page 936 has the omega, not the Arabic letter: the system lists "Ωmega_?".
        make_tree(src, {"Ωmega_\u0639/inside.txt": b"lost before"})
        expected = (wine.system_message(NO_MAPPING).rstrip() + b"\r\n\r\n" +
                    (W(src) + "\\Ωmega_?").encode("gbk"))
    elif case == "link loop":
        (src / "l").symlink_to(".")
        expected = fill(MSG_LOOP, W(src) + "\\l", W(src))
    elif case == "nothing to extract":
        (src / "a.txt").write_bytes(b"")
        make_tree(src, {"empty": None, "sub/.keep": b""})
        expected = fill(MSG_NOTHING, W(src) + "\\")
    else:
        target = src / "a.txt"
        expected = fill(MSG_IN_SOURCE, W(target))
    before = target.read_bytes() if target.exists() else None
    text = refusal_of(wine, tolvane, [W(src), W(target)], target, before)
    assert text.startswith(expected), text


@pytest.mark.parametrize("length", [257, 258, 259])
def test_a_source_at_the_max_path_edge_is_refused(wine, tolvane, tmp_path, length):
    # Its listing ("*.*" behind it) no longer fits into MAX_PATH: never an archive without entries.
    src = make_tree(at_path_length(tmp_path, length), {"a.txt": b"a"})
    target = tmp_path / "setup.exe"
    p = wine.start(tolvane, ["-h", "-c", "-o", W(src), W(target)])
    box = wine.expect_box(p, timeout=90)
    wine.answer_box("ok")
    wine.wait_exit(p, timeout=30)
    assert box.caption == ERROR
    assert W(src).encode("gbk") in box.text, box.text
    assert not target.exists()


@pytest.fixture
def drive(wine, tmp_path):
    """A folder that Windows reaches as the root of drive S:, for paths as short as they come."""
    folder = tmp_path / "drive"
    folder.mkdir()
    link = wine.prefix / "dosdevices" / "s:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(folder)
    yield folder
    link.unlink()


@pytest.mark.parametrize("length, refused", [(256, False), (257, True), (400, True)])
def test_names_no_extraction_folder_has_room_for_are_refused(wine, tolvane, tmp_path, drive,
                                                             length, refused):
    # Below S:\ the maker lists names of any length; an extractor needs room for the folder too.
    parts = []
    while sum(len(p) + 1 for p in parts) < length + 1:
        parts.append("n" * min(100, length - sum(len(p) + 1 for p in parts)))
    make_tree(drive, {"/".join(parts): b"deep"})
    name = "\\".join(parts)
    assert len(name) == length
    target = tmp_path / "setup.exe"
    if not refused:
        assert wine.run_quiet(tolvane, ["-h", "-c", "-o", "S:\\", W(target)], timeout=90) == 0
        assert name.encode() in [e.name for e in read_archive(target).files()]
        return
    text = refusal_of(wine, tolvane, ["S:\\", W(target)], target)
    # The first too long is named: a folder of more than 247 characters, or the file.
    first = next(i for i in range(len(parts)) if len("\\".join(parts[:i + 1])) > 244)
    is_folder = first < len(parts) - 1
    named = "\\".join(parts[:first + 1])
    assert text == fill(MSG_TOO_LONG, "S:\\" + named, "247" if is_folder else "259")


def test_two_names_of_the_program_in_different_case_flag_one_entry(wine, tolvane, tmp_path):
    src = make_tree(tmp_path / "src", {"app.exe": b"lower", "APP.exe": b"upper"})
    target = tmp_path / "setup.exe"
    assert wine.run_quiet(tolvane, ["-h", "-c", "-o", "-mf", W(src), W(target),
                                    W(src / "APP.exe")], timeout=90) == 0
    assert [e.name for e in read_archive(target).entries if e.is_executable] == [b"APP.exe"]


def test_a_second_maker_writing_the_same_target_fails(wine, tolvane, tmp_path):
    # The first maker packs enough for the second to start while the target is open.
    big = make_tree(tmp_path / "big", {"f%02d.bin" % i: os.urandom(8 << 20) for i in range(24)})
    small = make_tree(tmp_path / "small", {"a.txt": b"a"})
    target = tmp_path / "setup.exe"
    first = wine.start(tolvane, ["-h", "-c", "-o", W(big), W(target)])
    assert wait_until(lambda: target.exists() and target.stat().st_size > 0, timeout=60)
    # On one processor the rest of the build lasts seconds, also on a machine under load.
    pin_to_one_processor(first)
    p = wine.start(tolvane, ["-h", "-c", "-o", W(small), W(target)])
    box = wine.expect_box(p, timeout=60)
    wine.answer_box("ok")
    assert wine.wait_exit(p, timeout=30) == 1
    assert wine.wait_exit(first, timeout=300) == 0
    # Sharing refused: the second maker opened the target while the first was writing it.
    assert box.text == wine.system_message(32).rstrip() + b"\r\n\r\n" + W(target).encode("gbk")
    # The first maker's archive is whole.
    assert len(read_archive(target).files()) == 24
