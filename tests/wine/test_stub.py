"""The extractor stub on its own: archives written by tests/tools/sfxwrite.py straight behind the
built sfxhead.exe, run under Wine. Exit codes, the error boxes (the system's text for the code with
the detail line), silent mode, run mode with a real program, and the progress window.
"""

import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import find_driver, tree_of, wait_until, win_path

import sfxwrite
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


def expected_box_text(wine, code, detail):
    """What the stub shows for a code: the system's text without its trailing dots, blanks and
    line ends, the detail in place of its first "%1" or after an empty line."""
    message = wine.system_message(code)
    while message and (message[-1] <= 0x20 or message[-1] == ord(".")):
        message = message[:-1]
    if b"%1" in message:
        return message.replace(b"%1", detail, 1)
    return message + b"\r\n\r\n" + detail


def run_expecting_box(wine, archive, code, detail):
    p = wine.start(archive)
    box = wine.expect_box(p, timeout=60)
    assert box.icon == "error"
    assert box.button_ids == [1]
    assert box.text == expected_box_text(wine, code, detail)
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


# ---------------------------------------------------------------- errors

def damaged_cases(out):
    """(name, damage(data, layout), code, detail(archive, out))"""
    own = lambda archive: win_path(archive).encode()
    data_path = lambda archive: (custom(out) + "sub\\data.bin").encode()

    def cut_in_data(d, lay):
        del d[lay.entries[2].blocks[0] + 20:]

    def checksum(d, lay):
        sfxwrite.checksum_off_by_one(d, lay, 2)

    def bad_zlib(d, lay):
        sfxwrite.damage_zlib(d, lay, 2)

    def packed(d, lay):
        sfxwrite.put_u32(d, lay.entries[2].blocks[0] + 4, sfxwrite.MAX_PACKED_BLOCK + 1)

    def no_end(d, lay):
        del d[lay.end:]

    def huge_block(d, lay):
        # 1.5 GB of content claimed by one block: more than any maker packs into one.
        e = lay.entries[0]
        sfxwrite.put_u32(d, e.header + 6, 0x60000000)
        sfxwrite.put_u32(d, e.blocks[0], 0x60000000)

    return [
        ("cut in data", cut_in_data, 13, own),
        ("checksum", checksum, 23, own),
        ("bad zlib", bad_zlib, 160, data_path),
        ("packed length", packed, 8, own),
        ("no end record", no_end, 13, own),
        ("block beyond the block size", huge_block, 13, own),
    ]


DAMAGED_IDS = [c[0] for c in damaged_cases(Path("."))]


@pytest.mark.parametrize("case", range(len(DAMAGED_IDS)), ids=DAMAGED_IDS)
def test_damaged_archive_shows_system_text_and_exits_with_code(wine, sfxhead, tmp_path, case):
    out = tmp_path / "out"
    archive = tmp_path / "damaged.exe"
    name, damage, code, detail = damaged_cases(out)[case]
    data, layout = write(sfxhead, archive, entries(), folder=4, custom=custom(out))
    damage(data, layout)
    archive.write_bytes(bytes(data))
    run_expecting_box(wine, archive, code, detail(archive))
    if code in (13, 8):  # refused by the walk before anything was written
        assert not out.exists()


def test_stub_alone_gives_38(wine, sfxhead, tmp_path):
    archive = tmp_path / "alone.exe"
    shutil.copy(sfxhead, archive)
    run_expecting_box(wine, archive, 38, win_path(archive).encode())


# Names (code page 936 bytes, the session's code page) that must not reach the file system:
# outside the folder, a device, a name Windows cuts short, or text Windows reads otherwise.
HOSTILE_NAMES = [
    ("parent", Entry(b"..\\escaped.txt", b"x")),
    ("device", Entry(b"nul.txt", b"x")),
    ("device with blank", Entry(b"NUL ", b"x")),
    ("device in a folder", Entry(b"sub\\COM1.log", b"x")),
    ("device folder", Entry(b"sub\\lpt1", folder=True)),
    ("trailing dot", Entry(b"readme.txt.", b"x")),
    ("trailing blank", Entry(b"readme.txt ", b"x")),
    # Wine drops a lone lead byte: this folder's attributes would land on the parent folder.
    ("lone lead byte", Entry(b"..\x81", folder=True, attributes=0x16)),
    ("zero behind a lead byte", Entry(b"sub\\a\x81\x00.txt", b"x")),
]


@pytest.mark.parametrize("entry", [e for _, e in HOSTILE_NAMES], ids=[n for n, _ in HOSTILE_NAMES])
def test_hostile_name_refused_before_writing(wine, sfxhead, tmp_path, entry):
    out = tmp_path / "deep" / "out"
    archive = tmp_path / "hostile.exe"
    write(sfxhead, archive, entries() + [entry], folder=4, custom=custom(out))
    run_expecting_box(wine, archive, 13, win_path(archive).encode())
    assert not (tmp_path / "deep").exists()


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
    assert (tmp_path / "out" / "big.bin").stat().st_size == 256 * 40000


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


def test_run_mode_without_program_gives_87_and_cleans_up(wine, sfxhead, tmp_path):
    out = tmp_path / "out"
    archive = tmp_path / "noexe.exe"
    write(sfxhead, archive, entries(), mode=1, folder=4, custom=custom(out))
    run_expecting_box(wine, archive, 87, win_path(archive).encode())
    assert not out.exists()


def test_invalid_program_reports_launch_failure_and_cleans_up(wine, sfxhead, tmp_path):
    out = tmp_path / "out"
    archive = tmp_path / "badexe.exe"
    write(sfxhead, archive, [Entry("app.exe", b"not a program", executable=True)], mode=1,
          folder=4, custom=custom(out))
    detail = (custom(out) + "app.exe").encode()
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
    assert box.text == expected_box_text(wine, code, detail)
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
    items = [Entry(sfxwrite.HELPER_NAME, helper.read_bytes(), helper=True, attributes=0)]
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
