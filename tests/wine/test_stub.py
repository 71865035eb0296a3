"""The extractor stub on its own: archives written by tests/tools/sfxwrite.py straight behind the
built sfxhead.exe, run under Wine. Exit codes, the error boxes of every way an archive is refused
(the system's text for the code with the detail line), silent mode, run mode with a real program,
and the progress window.
"""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import (IDOK, find_driver, one_processor, stub_box_text, tree_of, wait_until,
                     win_path)

import sfxwrite
from sfxlayout import BLOCK, ENTRY, HELPER_NAME, MAX_PACKED_BLOCK, SOURCE_BLOCK_SIZE
from sfxwrite import Entry

TREE = {
    "readme.txt": b"Read me first.\r\n" * 50,
    "sub": None,
    "sub/data.bin": bytes(range(256)) * 400,
    "sub/empty.txt": b"",
}


def entries(tree=TREE):
    out = []
    for rel, data in tree.items():
        name = rel.replace("/", "\\")
        out.append(Entry(name) if data is None else Entry(name, data))
    return out


def write(sfxhead, path, items, **settings):
    data, layout = sfxwrite.build(Path(sfxhead).read_bytes(), items, **settings)
    Path(path).write_bytes(data)
    return bytearray(data), layout


def custom(folder):
    return win_path(folder) + "\\"


def run_expecting_box(wine, archive, code, detail):
    p = wine.start(archive)
    box = wine.expect_box(p, timeout=60)
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    assert box.text == stub_box_text(wine, code, detail), box
    wine.answer_box("ok")
    assert p.wait(60) == code


# ---------------------------------------------------------------- extraction

def test_extracts_tree_with_progress_window_and_no_box(wine, sfxhead, tmp_path):
    out = tmp_path / "out"
    archive = tmp_path / "setup.exe"
    write(sfxhead, archive, entries(), folder=4, custom=custom(out))
    assert wine.run_quiet(archive) == 0
    got = tree_of(out)
    assert sorted(got) == sorted(TREE)
    for rel, data in TREE.items():
        if data is not None:
            assert got[rel][2] == data, rel


def test_raw_entries_end_flags_and_trailing_bytes(wine, sfxhead, tmp_path):
    out = tmp_path / "out"
    archive = tmp_path / "setup.exe"
    write(sfxhead, archive, entries(), folder=4, custom=custom(out), compressed=0, silent=1,
          end_flags=(1, 0xFF), trailing=b"\x01" * 18 + b"after the end")
    assert wine.run_quiet(archive) == 0
    assert (out / "sub/data.bin").read_bytes() == TREE["sub/data.bin"]


def test_temp_folder_subfolder_of_archive_id(wine, sfxhead, tmp_path):
    archive = tmp_path / "setup.exe"
    write(sfxhead, archive, entries(), silent=1, archive_id="0012345678")
    temp = wine.unix_folder("temp")
    target = temp / "~sfx0012345678"
    shutil.rmtree(target, ignore_errors=True)
    assert wine.run_quiet(archive) == 0
    assert (target / "readme.txt").read_bytes() == TREE["readme.txt"]
    shutil.rmtree(target, ignore_errors=True)


# ---------------------------------------------------------------- refused archives

# Index of sub\data.bin among entries() (readme.txt is written before it), and of the first entry
# a case adds after the tree.
DATA = 2
ADDED = len(TREE)
OVER_LIMIT_RAW = bytes((i * 7) & 0xFF for i in range(1_000_005))


class Refusal:
    """One way an archive is refused. It holds the tree and the `added` entries with `settings`,
    and `damage(data, layout)` changes its bytes. The box names the archive in its detail line,
    or the output path of the entry `detail`. With `leaves_nothing`, nothing is left beside the
    archive afterwards: the walk refused it before writing, or run mode removed what it wrote."""

    def __init__(self, name, code, damage=None, added=(), detail=None, leaves_nothing=True,
                 **settings):
        self.name = name
        self.code = code
        self.damage = damage
        self.added = list(added)
        self.detail = detail
        self.leaves_nothing = leaves_nothing
        self.settings = settings


def keep_up_to(offset):
    def damage(data, layout):
        del data[offset(layout):]
    return damage


def over_limit_block(data, layout):
    # A complete zlib stream, one byte longer than the largest packed block a reader takes.
    stream = sfxwrite.padded_zlib_stream(OVER_LIMIT_RAW, MAX_PACKED_BLOCK + 1)
    sfxwrite.replace_block(data, layout, ADDED, len(OVER_LIMIT_RAW), stream)


def hostile(name, what=None, **entry):
    """An entry whose name must not reach the file system (code page 936 bytes or text)."""
    data = None if entry.get("folder") else b"hostile"
    return Refusal("hostile name " + (what or name), 13, added=[Entry(name, data, **entry)])


def huge_block(data, layout):
    # 1.5 GB of content claimed by one block: more than any maker packs into one.
    ENTRY.put(data, layout.entries[0].header, "FileSize", 0x60000000)
    BLOCK.put(data, layout.entries[0].blocks[0], "RawLength", 0x60000000)


REFUSALS = [
    Refusal("stub alone", 38, keep_up_to(lambda lay: lay.payload)),
    Refusal("cut in data", 13, keep_up_to(lambda lay: lay.entries[DATA].blocks[0] + 20)),
    Refusal("no end record", 13, keep_up_to(lambda lay: lay.end)),
    Refusal("packed length over the limit", 8,
            lambda d, lay: sfxwrite.set_packed_length(d, lay, DATA, MAX_PACKED_BLOCK + 1)),
    Refusal("packed block one byte over the limit", 8, over_limit_block,
            added=[Entry("big.bin", OVER_LIMIT_RAW)]),
    Refusal("checksum off by one", 23, lambda d, lay: sfxwrite.checksum_off_by_one(d, lay, DATA),
            leaves_nothing=False),
    Refusal("block of no content", 13,
            lambda d, lay: sfxwrite.insert_empty_block(d, lay, DATA)),
    Refusal("block does not inflate", 160, lambda d, lay: sfxwrite.damage_zlib(d, lay, DATA),
            detail="sub\\data.bin", leaves_nothing=False),
    hostile("..\\evil.txt"),
    hostile("sub\\..\\..\\evil.txt"),
    hostile("\\evil.txt"),
    hostile("C:\\evil.txt"),
    hostile("\\\\server\\share\\evil.txt"),
    hostile("sub\\\\evil.txt"),
    hostile(".\\evil.txt"),
    hostile("sub\\evil.txt:stream"),
    # Names Windows takes for a device or cuts short (the control: test_foreign_archives.py).
    hostile("nul.txt"),
    hostile("NUL "),
    hostile("sub\\COM1.log"),
    hostile("sub\\lpt1", folder=True),
    hostile("CONOUT$.txt"),
    hostile("readme.txt."),
    hostile("readme.txt "),
    # Wine drops a lone lead byte: this folder's attributes would land on the parent folder.
    hostile(b"..\x81", "'..' and a lone lead byte", folder=True, attributes=0x16),
    hostile(b"sub\\a\x81\x00.txt", "with a zero behind a lead byte"),
    # Characters Windows refuses in names (Wine would end with 123 at the file's creation), and
    # pairs code page 936 does not know (Wine turns them into another name).
    hostile("a*b.txt"),
    hostile("a?b.txt"),
    hostile("sub\\a<b>"),
    hostile("a|b", folder=True),
    hostile('a"b.txt'),
    hostile(b"a\x01b.txt", "with 0x01"),
    hostile(b"sub\\a\x1b[2J.txt", "with an escape sequence"),
    hostile(b"a\x81\x7f.txt", "with 0x7F behind a lead byte"),
    hostile(b"a\x81\xff.txt", "with 0xFF behind a lead byte"),
    hostile(b"a\xff.txt", "with 0xFF alone"),
    # The ArchiveId names the archive's own temp subfolder: only the ten hex digits makers write.
    Refusal("archive id leaving the temp folder", 13, archive_id="\\..\\..\\PWN"),
    Refusal("archive id of four digits", 13, archive_id="00FF"),
    Refusal("archive id not hexadecimal", 13, archive_id="00A1B2C3DG"),
    Refusal("block beyond the block size", 13, huge_block),
    Refusal("run mode without a program", 87, mode=1),
]


@pytest.mark.parametrize("case", REFUSALS, ids=lambda case: case.name)
def test_refused_archive_shows_system_text_and_exits_with_code(wine, sfxhead, tmp_path, case):
    out = tmp_path / "out"
    archive = tmp_path / "refused.exe"
    data, layout = write(sfxhead, archive, entries() + case.added, folder=4, custom=custom(out),
                         **case.settings)
    if case.damage:
        case.damage(data, layout)
        archive.write_bytes(bytes(data))
    detail = win_path(archive) if case.detail is None else custom(out) + case.detail
    run_expecting_box(wine, archive, case.code, detail.encode("gbk"))
    if case.leaves_nothing:
        assert os.listdir(tmp_path) == [archive.name]


@pytest.mark.parametrize("kind", ["file", "pipe"])
def test_a_pipe_where_a_file_goes_is_refused(wine, sfxhead, tmp_path, kind):
    # Wine opens a POSIX pipe as a file, and what is written into it is lost: the extractor tells
    # it from a file and refuses it (the control: a file of that name is replaced).
    out = tmp_path / "out"
    out.mkdir()
    target = out / "readme.txt"
    if kind == "pipe":
        os.mkfifo(target)
        reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
    else:
        target.write_bytes(b"old")
    archive = tmp_path / "setup.exe"
    write(sfxhead, archive, entries(), folder=4, custom=custom(out))
    if kind == "file":
        assert wine.run_quiet(archive) == 0
        assert target.read_bytes() == TREE["readme.txt"]
        return
    run_expecting_box(wine, archive, 110, (custom(out) + "readme.txt").encode("gbk"))
    try:
        assert os.read(reader, 64) == b""
    except BlockingIOError:  # a writer still holds it open, and wrote nothing
        pass
    os.close(reader)
    assert target.is_fifo()


def test_every_pair_the_code_page_maps_extracts(wine, sfxhead, tmp_path):
    # The control of the pairs code page 936 does not know: its user-defined areas (which the
    # system maps to private-use characters) and 0x80 alone are characters of names.
    out = tmp_path / "out"
    names = [b"\xaa\xa1.txt", b"\xfe\xfe.txt", b"\xa1\x40.txt", b"\x80.txt"]
    archive = tmp_path / "setup.exe"
    write(sfxhead, archive, [Entry(n, n) for n in names], folder=4, custom=custom(out))
    assert wine.run_quiet(archive) == 0
    assert sorted(p.read_bytes() for p in out.iterdir()) == sorted(names)


# COM and LPT followed by a superscript one, two or three (0xB9, 0xB2, 0xB3 in code page 1252) are
# device names too: both extractors refuse them with 13 before anything is written. The control:
# a superscript quarter (0xBC) makes an ordinary name.
SUPERSCRIPT_NAMES = [b"COM\xb9", b"com\xb2.txt", b"LPT\xb3", b"sub\\lpt\xb9.log", b"COM\xbc"]


@pytest.mark.parametrize("name", SUPERSCRIPT_NAMES, ids=lambda n: n.decode("cp1252"))
def test_superscript_digits_make_device_names(wine, sfxhead, native, tmp_path, name):
    code = 0 if name.endswith(b"\xbc") else 13
    out, native_out = tmp_path / "out", tmp_path / "native"
    archive = tmp_path / "devices.exe"
    write(sfxhead, archive, entries() + [Entry(name, b"device")], folder=4, custom=custom(out),
          silent=1)
    assert wine.run_quiet(archive, lang="en_US.UTF-8") == code
    p = subprocess.run([str(native), "extract", "-q", "--codepage", "1252", str(archive),
                        str(native_out)], capture_output=True, timeout=120)
    assert p.returncode == code, p.stderr
    rel = name.decode("cp1252").replace("\\", "/")
    for folder in (out, native_out):
        if code:
            assert not folder.exists()
        else:
            assert (folder / rel).read_bytes() == b"device"


@pytest.mark.parametrize("length", [259, 260])
def test_path_of_max_path_characters_is_refused(wine, sfxhead, tmp_path, length):
    # The extractor's own limit, the same for its native build: a full path of 259 characters
    # (MAX_PATH with the terminator) extracts, one more ends with 206 and names the path.
    out = tmp_path / "out"
    name = "a" * (length - len(custom(out)))
    archive = tmp_path / "long.exe"
    write(sfxhead, archive, entries() + [Entry(name, b"long")], folder=4, custom=custom(out))
    if length == 259:
        assert wine.run_quiet(archive) == 0
        assert (out / name).read_bytes() == b"long"
    else:
        run_expecting_box(wine, archive, 206, (custom(out) + name).encode("gbk"))
        assert not (out / name).exists()


# Entries of one output path, or of paths inside one another: whatever the writer threads do, the
# result is that of one writer taking the entries in archive order. Each case: entries, a folder
# standing where a file goes before the run, the exit code and the tree left.
MIB = b"A" * (1 << 20)  # a file for the writer threads, still written when later ones come
TEN = b"B" * 10
ORDER_CASES = {
    "one file twice": ([Entry("dup.txt", MIB), Entry("dup.txt", TEN)], None, 0,
                       {"dup.txt": TEN}),
    "read-only, then writable": ([Entry("dup.txt", MIB, attributes=0x21), Entry("dup.txt", TEN)],
                                 None, 0, {"dup.txt": TEN}),
    "names that differ in case": ([Entry("Dup.txt", MIB), Entry("dup.txt", TEN)], None, 0,
                                  {"Dup.txt": TEN}),
    "a file, then a folder of its name": ([Entry("x", MIB), Entry("x"), Entry("x\\y", b"y")],
                                          None, 183, {"x": MIB}),
    "a failure, then later folders and files": (
        [Entry("big", MIB), Entry("fails", b"f"), Entry("later"), Entry("later\\f", b"l"),
         Entry("g", TEN)], "fails", 5, {"big": MIB, "fails": None}),
    # Names the system takes for one, beyond ASCII case: its own upper-casing of UTF-16, and a
    # short name (Wine's for LONGFILENAME.TXT; Windows would give LONGFI~1.TXT).
    "a full-width folder in two cases": (
        [Entry("\uff24"), Entry("\uff24\\f.txt", MIB), Entry("\uff44\\f.txt", TEN)], None, 0,
        {"\uff24": None, "\uff24/f.txt": TEN}),
    "a full-width file, then a folder of its other case": (
        [Entry("\uff38", MIB), Entry("\uff58"), Entry("\uff58\\y", b"y")], None, 183,
        {"\uff38": MIB}),
    "full-width letters in two cases": ([Entry("\uff21.txt", MIB), Entry("\uff41.txt", TEN)], None,
                                        0, {"\uff21.txt": TEN}),
    "Greek letters in two cases": ([Entry("\u0391", MIB), Entry("\u03b1", TEN)], None, 0,
                                   {"\u0391": TEN}),
    "Cyrillic letters in two cases": ([Entry("\u0410", MIB), Entry("\u0430", TEN)], None, 0,
                                      {"\u0410": TEN}),
    "Roman numerals in two cases": ([Entry("\u2160", MIB), Entry("\u2170", TEN)], None, 0,
                                    {"\u2160": TEN}),
    "a long name, then its short name": (
        [Entry("LONGFILENAME.TXT", MIB), Entry("LONG~LMQ.TXT", TEN)], None, 0,
        {"LONGFILENAME.TXT": TEN}),
}


@pytest.mark.parametrize("case", sorted(ORDER_CASES))
def test_writer_threads_give_what_one_writer_gives(wine, sfxhead, tmp_path, case):
    # Pinned to one processor the stub writes with one thread: its answer is the one every run on
    # all processors must give.
    items, blocked, code, tree = ORDER_CASES[case]
    out = tmp_path / "out"
    archive = tmp_path / "order.exe"
    write(sfxhead, archive, items, folder=4, custom=custom(out), silent=1)
    for cpu in [one_processor()] + [None] * 5:  # the writer threads meet differently every time
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        if blocked:
            (out / blocked).mkdir()
        assert (wine.run_quiet(archive, cpu=cpu), cpu) == (code, cpu)
        got = tree_of(out)
        assert {rel: v[2] if v[0] == "file" else None for rel, v in got.items()} == tree, cpu
        if "dup.txt" in tree:
            assert os.access(out / "dup.txt", os.W_OK)


# A file that stands where an entry goes: what stands there (a file of the user's, or a hard
# link to a file elsewhere), the entry whose checksum is off (or None), the exit code, and whether
# keep.txt then holds the archive's content (else what stood there).
BEFORE_CASES = {
    "a file of the user's": ("file", None, 0, True),  # the control
    "a hard link to a file elsewhere": ("link", None, 0, True),
    "a file whose own checksum fails": ("file", 1, 23, False),
    "a hard link whose own checksum fails": ("link", 1, 23, False),
}


@pytest.mark.parametrize("size", [10, SOURCE_BLOCK_SIZE + 1])  # for a writer thread, and too large
@pytest.mark.parametrize("case", sorted(BEFORE_CASES))
def test_a_file_that_stood_there_is_replaced_only_by_a_complete_entry(wine, sfxhead, tmp_path,
                                                                      case, size):
    stands, damaged, code, replaced = BEFORE_CASES[case]
    out, elsewhere = tmp_path / "out", tmp_path / "elsewhere"
    out.mkdir()
    elsewhere.mkdir()
    victim = elsewhere / "victim.txt"
    victim.write_bytes(b"the victim's own")
    if stands == "link":
        os.link(victim, out / "keep.txt")
    else:
        (out / "keep.txt").write_bytes(b"the user's own")
    old = (out / "keep.txt").read_bytes()
    content = bytes(range(256)) * (size // 256) + b"k" * (size % 256)
    archive = tmp_path / "keep.exe"
    data, layout = write(sfxhead, archive, [Entry("first.txt", b"first"),
                                            Entry("keep.txt", content)],
                         folder=4, custom=custom(out), silent=1)
    if damaged is not None:
        sfxwrite.checksum_off_by_one(data, layout, damaged)
        archive.write_bytes(bytes(data))
    assert wine.run_quiet(archive) == code
    assert (out / "keep.txt").read_bytes() == (content if replaced else old)
    assert victim.read_bytes() == b"the victim's own"
    assert sorted(os.listdir(out)) == ["first.txt", "keep.txt"]  # no spare is left behind


def test_run_mode_clean_up_keeps_a_file_it_could_not_open(wine, sfxhead, tmp_path):
    # The user's data.txt is open in another program (others may read and delete it, not write):
    # the archive cannot replace it and fails with 32; its clean-up removes what it made, and
    # never the file it could not open.
    out = tmp_path / "out"
    (out / "sub").mkdir(parents=True)
    (out / "data.txt").write_bytes(b"the user's own")
    archive = tmp_path / "run.exe"
    write(sfxhead, archive, [Entry("first.txt", b"first"), Entry("data.txt", b"the archive's"),
                             Entry("later.txt", b"later")], mode=1, folder=4, custom=custom(out),
          silent=1)
    holder = wine.hold_file(out / "data.txt")
    assert wine.run_quiet(archive) == 32
    holder.kill()
    holder.wait(30)
    assert (out / "data.txt").read_bytes() == b"the user's own"
    assert sorted(os.listdir(out)) == ["data.txt", "sub"]


def test_not_enough_free_space_refused_before_writing(wine, sfxhead, tmp_path):
    # Entries that claim 2,000,000,000 bytes each, in blocks of the most a block may hold with
    # the few packed bytes of "x" (the walk does not inflate, so it still finds the end record),
    # more in all than the disk holds: refused with 112 before anything is written.
    claimed = 2_000_000_000
    free = max(shutil.disk_usage("/").free, shutil.disk_usage(tmp_path).free)
    archive = tmp_path / "full.exe"
    items = [Entry("f%d.bin" % i, b"x") for i in range(free // claimed + 2)]
    data, layout = write(sfxhead, archive, items, folder=4, custom=custom(tmp_path / "out"))
    for e in reversed(layout.entries):  # from the end, so that earlier offsets hold
        packed = bytes(data[e.blocks[0] + BLOCK.size:e.checksum])
        blocks = b"".join(
            BLOCK.pack(RawLength=min(SOURCE_BLOCK_SIZE, claimed - at),
                       PackedLength=len(packed)) + packed
            for at in range(0, claimed, SOURCE_BLOCK_SIZE))
        data[e.blocks[0]:e.checksum] = blocks
        ENTRY.put(data, e.header, "FileSize", claimed)
    archive.write_bytes(bytes(data))
    p = wine.start(archive)
    box = wine.expect_box(p, timeout=60)
    # The detail line names the drive, then the free and the needed size: "Z:\   [free < need]".
    head = stub_box_text(wine, 112, b"Z:\\   [")
    assert box.text.startswith(head), box
    assert box.text.endswith(b"]") and b" < " in box.text[len(head):], box
    wine.answer_box("ok")
    assert p.wait(60) == 112
    assert os.listdir(tmp_path) == [archive.name]


def test_silent_archive_shows_no_window_and_no_box(wine, sfxhead, tmp_path):
    # Cut off (refused by the walk), and with a wrong checksum in its last, large entry (refused
    # after a while of extraction, during which a window would be up).
    archive = tmp_path / "silent.exe"
    items = entries() + [Entry("big.bin", bytes(range(256)) * 40000)]
    data, layout = write(sfxhead, archive, items, silent=1, folder=4,
                         custom=custom(tmp_path / "out"))
    archive.write_bytes(bytes(data[:layout.end]))
    assert wine.run_quiet(archive) == 13
    assert not (tmp_path / "out").exists()

    sfxwrite.checksum_off_by_one(data, layout, len(items) - 1)
    archive.write_bytes(bytes(data))
    watch = wine.watch_window(cls="tvsfxwindowclass", timeout=60)
    assert wine.run_quiet(archive) == 23
    assert watch.result(stop=True) is None
    # Written to its end, then removed again for its checksum; the files before it stay.
    assert (tmp_path / "out" / "readme.txt").read_bytes() == TREE["readme.txt"]
    assert not (tmp_path / "out" / "big.bin").exists()


# ---------------------------------------------------------------- run mode

def test_run_mode_passes_exit_code_and_parameters_and_cleans_up(wine, sfxhead, tmp_path):
    # The Windows-side driver serves as the program: "message 5" ends with 0, an unknown
    # command with 2, so the exit code shows that the parameters arrived.
    program = find_driver().read_bytes()
    for params, code in (("message 5", 0), ("no-such-command", 2)):
        out = tmp_path / ("out%d" % code)
        archive = tmp_path / ("run%d.exe" % code)
        write(sfxhead, archive, [Entry("bin"), Entry("bin\\tool.exe", program, executable=True),
                                 Entry("bin\\data.txt", b"data")],
              mode=1, folder=4, custom=custom(out), params=params, silent=1)
        assert wine.run_quiet(archive, timeout=120) == code
        assert not out.exists()


@pytest.mark.parametrize("content", [b"not a program", b"MZ this is not a program"],
                         ids=["no image", "MZ but no image"])
def test_program_that_cannot_start_reports_launch_failure_and_cleans_up(wine, sfxhead, tmp_path,
                                                                         content):
    out = tmp_path / "out"
    archive = tmp_path / "badexe.exe"
    write(sfxhead, archive, entries() + [Entry("app.exe", content, executable=True)], mode=1,
          folder=4, custom=custom(out))
    detail = (custom(out) + "app.exe").encode("gbk")
    p = wine.start(archive)
    # The launch asks the shell to report failures itself, so its own box may come first; the
    # stub's box is the one that names the program.
    for _ in range(3):
        box = wine.expect_box(p, timeout=60)
        if detail in box.text:
            break
        wine.answer_box("ok")
        wine.wait_gone(box.hwnd)
    assert detail in box.text
    assert b"%1" not in box.text
    wine.answer_box("ok")
    code = p.wait(60)
    assert code != 0  # a failed launch never ends as a success
    assert box.text == stub_box_text(wine, code, detail)
    assert not out.exists()


# ---------------------------------------------------------------- progress window

def stuck_window_archive(sfxhead, folder, name):
    """An archive whose second file has a wrong checksum: the progress window stays on screen
    behind the error box, its bar at a 24th of the total (ending at x = 16 + 288/24 = 28), left
    of the box. Returns its path."""
    path = Path(folder) / name
    items = [Entry("one.bin", b"a" * 999), Entry("two.bin", b"b"), Entry("three.bin", b"c" * 23000)]
    data, layout = write(sfxhead, path, items, folder=4, custom=custom(Path(folder) / "o"))
    sfxwrite.checksum_off_by_one(data, layout, 1)
    path.write_bytes(bytes(data))
    return path


@pytest.fixture
def short_dir():
    """A folder with a short name: the error box, as wide as its longest line, then leaves both
    ends of the progress window behind it visible."""
    d = Path(tempfile.mkdtemp(prefix="sw", dir="/tmp"))
    yield d
    shutil.rmtree(d, ignore_errors=True)


def window_pixels(wine, tmp_path, name, rect):
    shot = wine.screenshot(tmp_path / (name + ".png"))
    x, y = rect[0], rect[1]
    raw = subprocess.run(["convert", str(shot), "-crop", "320x96+%d+%d" % (x, y), "+repage",
                          "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout
    return raw


def pixel(raw, x, y):
    i = (y * 320 + x) * 3
    return raw[i:i + 3]


def test_progress_window_geometry_style_and_bar(wine, sfxhead, tmp_path, short_dir):
    archive = stuck_window_archive(sfxhead, short_dir, "stuck.exe")
    p = wine.start(archive)
    box = wine.expect_box(p, timeout=60)
    win = wine.find_window(cls="tvsfxwindowclass", timeout=10)
    assert win is not None
    left, top, right, bottom = win["rect"]
    assert (right - left, bottom - top) == (320, 96)
    assert (left, top) == ((1280 - 320) // 2, (1024 - 96) // 2)
    assert win["exstyle"] & 0x80  # WS_EX_TOOLWINDOW: no taskbar button
    assert win["style"] & 0x80000000 and win["style"] & 0x10000000  # WS_POPUP | WS_VISIBLE
    assert not win["style"] & 0x00C00000  # no caption

    # WM_CLOSE leaves it open.
    wine.send_message(win["hwnd"], 0x0010)
    assert wine.find_window(cls="tvsfxwindowclass", timeout=2) is not None

    # The bar: filled up to x = 28 in one colour, empty after it in another; the box covers the
    # window's middle, so only its left and right ends are looked at.
    raw = window_pixels(wine, tmp_path, "bar", win["rect"])
    filled, empty, right_end = pixel(raw, 20, 64), pixel(raw, 33, 64), pixel(raw, 300, 64)
    assert filled != empty
    assert empty == right_end
    assert pixel(raw, 20, 76) == filled
    assert pixel(raw, 27, 64) == filled
    wine.answer_box("ok")
    assert p.wait(60) == 23
    assert wait_until(lambda: wine.find_window(cls="tvsfxwindowclass", timeout=0) is None, 10)


def status_lines(wine, sfxhead, tmp_path, short_dir, lang):
    """The left end of both status lines, as pixels, with the system in `lang`."""
    archive = stuck_window_archive(sfxhead, short_dir, "s%s.exe" % lang[:2])
    p = wine.start(archive, lang=lang)
    wine.expect_box(p, timeout=60, lang=lang)
    win = wine.find_window(cls="tvsfxwindowclass", timeout=10, lang=lang)
    raw = window_pixels(wine, tmp_path, "lines-" + lang, win["rect"])
    wine.answer_box("ok", lang=lang)
    assert p.wait(60) == 23
    return b"".join(raw[(y * 320 + 4) * 3:(y * 320 + 34) * 3] for y in range(8, 52))


def test_status_lines_follow_the_system_language(wine, sfxhead, tmp_path, short_dir):
    def lines(lang):
        return status_lines(wine, sfxhead, tmp_path, short_dir, lang)

    english = lines("en_US.UTF-8")
    assert lines("en_US.UTF-8") == english  # the comparison is stable
    german = lines("de_DE.UTF-8")
    chinese = lines("zh_CN.UTF-8")
    assert german != english
    assert chinese != english
    assert chinese != german


# ---------------------------------------------------------------- self-delete

def test_helper_deletes_the_archive_after_success_only(wine, sfxhead, tmp_path):
    helper = wine.exe("selfdelete.exe")
    if not helper.exists():
        pytest.skip("selfdelete.exe is not built")
    items = [Entry(HELPER_NAME, helper.read_bytes(), helper=True, attributes=0)]
    items += entries()
    failed = tmp_path / "failed.exe"
    data, layout = write(sfxhead, failed, items, silent=1, folder=4, custom=custom(tmp_path / "f"))
    sfxwrite.checksum_off_by_one(data, layout, len(items) - 1)
    failed.write_bytes(bytes(data))
    assert wine.run_quiet(failed) == 23

    good = tmp_path / "good.exe"
    write(sfxhead, good, items, silent=1, folder=4, custom=custom(tmp_path / "g"))
    assert wine.run_quiet(good) == 0
    assert (tmp_path / "g" / "readme.txt").exists()
    assert wait_until(lambda: not good.exists(), 20)
    time.sleep(1)
    assert failed.exists()  # no helper was started for the failed run
