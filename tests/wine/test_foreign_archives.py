"""Archives the maker never writes, made by tests/tools/sfxwrite.py, run through the real stub:
raw-stored data, odd but valid layouts, damaged blocks and checksums, hostile names, a program
that cannot start. Each ends with the right exit code and, unless silent, the system's message
for it followed by the detail line."""

import shutil
import struct
import zlib
from pathlib import Path

import pytest

import sfxwrite
from harness import IDOK, find_test_program, tree_of, win_path
from sfxwrite import Entry

MAX_PACKED = 10485760


def stub_error_text(wine, code, detail):
    msg = wine.system_message(code)
    while msg and (msg[-1] < 0x20 or msg[-1] in b" ."):
        msg = msg[:-1]
    if b"%1" in msg:
        return msg.replace(b"%1", detail, 1)
    return msg + b"\r\n\r\n" + detail


@pytest.fixture
def write(sfxhead, tmp_path):
    """write(entries, **settings) -> (path, bytearray, layout); extracts into tmp_path/out."""
    stub = Path(sfxhead).read_bytes()
    out = tmp_path / "out"

    def make(entries, name="archive.exe", damage=None, **settings):
        settings.setdefault("folder", 4)
        settings.setdefault("custom", win_path(out))
        data, layout = sfxwrite.build(stub, entries, **settings)
        data = bytearray(data)
        if damage:
            damage(data, layout)
        path = tmp_path / name
        path.write_bytes(bytes(data))
        return path, data, layout

    make.out = out
    return make


TREE = [
    Entry("docs", folder=True),
    Entry("docs\\a.txt", b"alpha " * 1000),
    Entry("docs\\empty.txt", b""),
    Entry("文件.txt", "内容".encode("gbk")),
]
TREE_FILES = {"docs": None, "docs/a.txt": b"alpha " * 1000, "docs/empty.txt": b"",
              "文件.txt": "内容".encode("gbk")}


def expect_tree(root, spec):
    got = tree_of(root)
    assert sorted(got) == sorted(spec)
    for rel, data in spec.items():
        if data is None:
            assert got[rel][0] == "dir"
        else:
            assert got[rel][2] == data, rel


# ---------------------------------------------------------------- valid layouts

@pytest.mark.parametrize("settings", [
    {"compressed": 0},                       # data stored raw
    {"end_flags": (1, 255)},                 # the end record's flag bytes are not looked at
    {"trailing": b"\x00\x01" * 3000},        # bytes after the end record are never read
    {"archive_id": "ABCDEF0123", "id_length": 200, "folder": 0},  # length byte above 10
], ids=["raw", "end flags", "trailing", "id length 200"])
def test_valid_layouts_extract(wine, write, settings):
    path, _, _ = write(TREE, **settings)
    if settings.get("folder") == 0:
        out = wine.unix_folder("temp") / "~sfxABCDEF0123"
    else:
        out = write.out
    try:
        assert wine.run_quiet(path) == 0
        expect_tree(out, TREE_FILES)
    finally:
        if out != write.out:
            shutil.rmtree(out, ignore_errors=True)


def padded_zlib_stream(data, total):
    """A complete zlib stream of `data` in stored blocks, padded with empty stored blocks to
    exactly `total` bytes."""
    pieces = [data[i:i + 65535] for i in range(0, len(data), 65535)]
    empty = (total - 6 - len(data)) // 5 - len(pieces)
    assert 6 + len(data) + 5 * (len(pieces) + empty) == total and empty >= 0
    out = bytearray(b"\x78\x01")
    out += b"\x00\x00\x00\xff\xff" * empty
    for i, p in enumerate(pieces):
        final = 1 if i == len(pieces) - 1 else 0
        out += bytes([final]) + struct.pack("<HH", len(p), len(p) ^ 0xFFFF) + p
    out += struct.pack(">I", zlib.adler32(data))
    assert len(out) == total
    return bytes(out)


@pytest.mark.parametrize("packed,code", [(MAX_PACKED, 0), (MAX_PACKED + 1, 8)])
def test_largest_packed_block(wine, write, packed, code):
    # A block of exactly MaxPackedBlock bytes is read; one byte more is refused with code 8.
    raw = bytes((i * 7) & 0xFF for i in range(1_000_004 + (packed - MAX_PACKED)))
    stream = padded_zlib_stream(raw, packed)
    assert zlib.decompress(stream) == raw

    def replace_block(data, layout):
        at = layout.entries[0].blocks[0]
        old_len = struct.unpack_from("<i", data, at + 4)[0]
        data[at:at + 8 + old_len] = struct.pack("<ii", len(raw), len(stream)) + stream

    path, _, _ = write([Entry("big.bin", raw)], damage=replace_block)
    if code == 0:
        assert wine.run_quiet(path) == 0
        assert (write.out / "big.bin").read_bytes() == raw
    else:
        p = wine.start(path)
        box = wine.expect_box(p)
        assert box.text == stub_error_text(wine, code, win_path(path).encode("gbk")), box
        wine.answer_box("ok")
        assert p.wait(30) == code


# ---------------------------------------------------------------- damage

def bad_zlib(data, layout):
    sfxwrite.damage_zlib(data, layout, 1)


def bad_checksum(data, layout):
    sfxwrite.checksum_off_by_one(data, layout, 1)


@pytest.mark.parametrize("damage,code,detail", [
    (bad_zlib, 160, "output"),
    (bad_checksum, 23, "own"),
], ids=["block does not inflate", "checksum off by one"])
def test_damaged_entry(wine, write, damage, code, detail):
    path, _, _ = write(TREE, damage=damage)
    p = wine.start(path)
    box = wine.expect_box(p)
    detail_text = (win_path(write.out / "docs" / "a.txt") if detail == "output"
                   else win_path(path))
    assert box.text == stub_error_text(wine, code, detail_text.encode("gbk")), box
    assert box.icon == "error"
    assert box.button_ids == [IDOK]
    wine.answer_box("ok")
    assert p.wait(30) == code


@pytest.mark.parametrize("name", [
    "..\\evil.txt",
    "docs\\..\\..\\evil.txt",
    "\\evil.txt",
    "C:\\evil.txt",
    "\\\\server\\share\\evil.txt",
    "docs\\\\evil.txt",
    ".\\evil.txt",
    "docs\\evil.txt:stream",
])
def test_hostile_name_refused_before_writing(wine, write, tmp_path, name):
    entries = TREE + [Entry(name, b"hostile")]
    # Silent, so the refusal is told by the exit code alone and no box is left to answer.
    path, _, _ = write(entries, silent=1)
    assert wine.run_quiet(path) == 13
    assert not write.out.exists()
    assert not (tmp_path / "evil.txt").exists()


def test_hostile_name_box(wine, write):
    path, _, _ = write(TREE + [Entry("..\\evil.txt", b"x")])
    p = wine.start(path)
    box = wine.expect_box(p)
    assert box.text == stub_error_text(wine, 13, win_path(path).encode("gbk")), box
    wine.answer_box("ok")
    assert p.wait(30) == 13


# ---------------------------------------------------------------- run mode failures

def test_run_mode_without_executable_entry(wine, write):
    path, _, _ = write(TREE, mode=1)
    p = wine.start(path)
    box = wine.expect_box(p)
    assert box.text == stub_error_text(wine, 87, win_path(path).encode("gbk")), box
    wine.answer_box("ok")
    assert p.wait(30) == 87
    # Run mode removes what it extracted, also after an error.
    assert not write.out.exists()


def test_run_mode_program_that_cannot_start(wine, write):
    entries = TREE + [Entry("bad.exe", b"MZ this is not a program", executable=True)]
    path, _, _ = write(entries, mode=1)
    detail = win_path(write.out / "bad.exe").encode("gbk")
    p = wine.start(path)
    # The shell may report the failed launch in a box of its own before the stub's box.
    boxes = []
    while len(boxes) < 3:
        boxes.append(wine.expect_box(p))
        wine.answer_box("ok")
        if detail in boxes[-1].text:
            break
    code = p.wait(30)
    assert code not in (0, None)
    assert boxes[-1].text == stub_error_text(wine, code, detail), boxes
    assert not write.out.exists()


def test_run_mode_passes_the_parameters(wine, write, tmp_path):
    marker = tmp_path / "marker.txt"
    program = find_test_program().read_bytes()
    params = "one \"two three\" 四"
    path, _, _ = write([Entry("bin", folder=True), Entry("bin\\go.exe", program, executable=True)],
                       mode=1, params=params)
    assert wine.run_quiet(path, env={"TV_MARKER": win_path(marker), "TV_EXIT": "5"}) == 5
    cwd, got = marker.read_bytes().split(b"\r\n")[:2]
    assert got == params.encode("gbk")
    assert not write.out.exists()


# ---------------------------------------------------------------- free space

def test_not_enough_free_space(wine, write, tmp_path):
    # Entries that claim 2,000,000,000 bytes each (in blocks of the largest size a block may
    # hold, each with the few packed bytes of "x": the walk does not inflate, so it still finds
    # the end record), more in all than the disk holds: refused with 112 before anything is
    # written.
    claimed = 2_000_000_000
    free = max(shutil.disk_usage("/").free, shutil.disk_usage(tmp_path).free)
    count = free // claimed + 2

    def inflate_sizes(data, layout):
        for e in reversed(layout.entries):  # from the end, so that earlier offsets hold
            packed = bytes(data[e.blocks[0] + 8:e.checksum])
            blocks = bytearray()
            for at in range(0, claimed, sfxwrite.SOURCE_BLOCK_SIZE):
                raw = min(sfxwrite.SOURCE_BLOCK_SIZE, claimed - at)
                blocks += struct.pack("<ii", raw, len(packed)) + packed
            data[e.blocks[0]:e.checksum] = blocks
            struct.pack_into("<i", data, e.header + 6, claimed)

    path, _, _ = write([Entry("f%d.bin" % i, b"x") for i in range(count)],
                       damage=inflate_sizes)
    p = wine.start(path)
    box = wine.expect_box(p)
    # The detail line names the drive, then the free and the needed size: "Z:\   [free < need]".
    head = stub_error_text(wine, 112, b"Z:\\   [")
    assert box.text.startswith(head), box
    assert box.text.endswith(b"]") and b" < " in box.text[len(head):], box
    wine.answer_box("ok")
    assert p.wait(30) == 112
    assert not write.out.exists()
