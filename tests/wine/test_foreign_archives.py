"""Archives the maker never writes, made by tests/tools/sfxwrite.py, that the real stub must
still extract or run: raw-stored data, odd but valid layouts, the largest packed block, run-mode
parameters with quotes and double-byte characters. (The archives it refuses, damaged, cut off or
with hostile names, are the table of test_stub.py.)"""

import random
import shutil
import subprocess
import zlib
from pathlib import Path

import pytest

import sfxwrite
from harness import find_test_program, make_tree, read_archive, tree_of, win_path
from sfxlayout import MAX_PACKED_BLOCK, SOURCE_BLOCK_SIZE
from sfxwrite import Entry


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


def test_names_that_only_look_hostile_extract(wine, write):
    # The control case of the hostile names that test_stub.py refuses: dots inside a component
    # and a leading dot are parts of ordinary names, and so are names that only look like devices.
    names = ["docs\\..x.txt", "docs\\a..b.txt", "docs\\.x", "..y", "docs\\null.txt",
             "docs\\COM10", "docs\\x.nul", "console.log"]
    path, _, _ = write(TREE + [Entry(name, name.encode()) for name in names])
    assert wine.run_quiet(path) == 0
    expect_tree(write.out, dict(TREE_FILES, **{n.replace("\\", "/"): n.encode() for n in names}))


def test_largest_packed_block_is_read(wine, write):
    # A block of exactly MaxPackedBlock bytes is read (one byte more is refused: test_stub.py).
    raw = bytes((i * 7) & 0xFF for i in range(1_000_004))
    stream = sfxwrite.padded_zlib_stream(raw, MAX_PACKED_BLOCK)
    assert zlib.decompress(stream) == raw

    def replace_block(data, layout):
        sfxwrite.replace_block(data, layout, 0, len(raw), stream)

    path, _, _ = write([Entry("big.bin", raw)], damage=replace_block)
    assert wine.run_quiet(path) == 0
    assert (write.out / "big.bin").read_bytes() == raw


# Text that compresses, bytes that do not (stored blocks), an empty file and a file of two blocks.
LEVEL_TREE = {
    "notes.txt": b"".join(b"line %d of the notes\r\n" % i for i in range(5000)),
    "noise.bin": random.Random(16).randbytes(300_000),
    "empty.txt": b"",
    "two blocks.bin": bytes(range(256)) * (SOURCE_BLOCK_SIZE // 256) + b"tail" * 1000,
}


@pytest.mark.parametrize("writer", ["zlib 1", "zlib 6", "zlib 9", "maker"])
def test_blocks_of_any_zlib_writer_extract(wine, write, native, tmp_path, writer):
    """Blocks that zlib wrote at any level extract (the stub and the native reader inflate them
    alike); and every block the maker writes is one zlib stream that zlib inflates to the same
    bytes (the independent reader checks that for each block)."""
    if writer == "maker":
        source = make_tree(tmp_path / "src", LEVEL_TREE)
        path = tmp_path / "archive.exe"
        rc = subprocess.run([str(native), "pack", "-q", "-fm", "--archive-id", "0012345678",
                             str(source), str(path), win_path(write.out)]).returncode
        assert rc == 0
        files = {e.name.decode("ascii"): e for e in read_archive(path).files()}
        assert sorted(files) == sorted(LEVEL_TREE)
        for name, data in LEVEL_TREE.items():
            assert files[name].data == data, name
            assert len(files[name].blocks) == -(-len(data) // SOURCE_BLOCK_SIZE)
    else:
        entries = [Entry(n, d) for n, d in LEVEL_TREE.items()]
        path, _, _ = write(entries, level=int(writer.split()[1]))
    assert wine.run_quiet(path) == 0
    expect_tree(write.out, LEVEL_TREE)
    rc = subprocess.run([str(native), "test", "-q", str(path)]).returncode
    assert rc == 0
    native_out = tmp_path / "native out"
    rc = subprocess.run([str(native), "extract", "-q", str(path), str(native_out)]).returncode
    assert rc == 0
    expect_tree(native_out, LEVEL_TREE)


# ---------------------------------------------------------------- run mode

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
