"""A full disk: a Wine drive mapped to a small tmpfs (mounted here, which needs root; the tests
skip where mounting fails). An archive too large for the drive is refused with 112 before it
writes anything; a build onto the drive fails with the system's text for the write error and
exit status 1, and leaves the part it wrote."""

import os
import random
import subprocess

import pytest

import sfxwrite
from harness import make_tree, stub_box_text, win_path

DRIVE = "q:"
SIZE = 1024 * 1024


@pytest.fixture
def small_drive(wine, tmp_path):
    """The tmpfs as drive Q:; yields its Linux folder."""
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % SIZE, "tmpfs",
                        str(mount_point)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % r.stdout.decode(errors="replace").strip())
    link = wine.prefix / "dosdevices" / DRIVE
    if link.is_symlink():
        link.unlink()
    os.symlink(mount_point, link)
    try:
        yield mount_point
    finally:
        link.unlink()
        # Wine may still hold the folder for a moment; let go of it lazily.
        if subprocess.run(["umount", str(mount_point)], stderr=subprocess.DEVNULL).returncode:
            subprocess.run(["umount", "-l", str(mount_point)])


def archive_into_drive(wine, sfxhead, path, size):
    """A non-silent archive of one file of `size` bytes whose custom folder is Q:\\out\\."""
    data, _ = sfxwrite.build(sfxhead.read_bytes(), [sfxwrite.Entry("big.bin", bytes(size))],
                             folder=4, custom=DRIVE.upper() + "\\out\\")
    path.write_bytes(data)


def test_extraction_that_does_not_fit_is_refused_before_writing(wine, sfxhead, small_drive,
                                                                tmp_path):
    # The control: an archive that fits extracts onto the same drive.
    fits = tmp_path / "fits.exe"
    archive_into_drive(wine, sfxhead, fits, SIZE // 4)
    assert wine.run_quiet(fits) == 0
    assert (small_drive / "out" / "big.bin").stat().st_size == SIZE // 4
    (small_drive / "out" / "big.bin").unlink()
    (small_drive / "out").rmdir()

    too_big = tmp_path / "too-big.exe"
    archive_into_drive(wine, sfxhead, too_big, 3 * SIZE)
    p = wine.start(too_big)
    box = wine.expect_box(p, timeout=60)
    # The detail names the drive and both sizes: "Q:\   [<free> < 3.00 MB]".
    assert box.icon == "error"
    assert box.text.startswith(stub_box_text(wine, 112, b"Q:\\   ["))
    assert box.text.endswith(b" < 3.00 MB]")
    wine.answer_box("ok")
    assert p.wait(60) == 112
    assert list(small_drive.iterdir()) == []


def test_build_onto_a_full_drive_fails_with_the_system_text(wine, tolvane, tmp_path,
                                                            small_drive):
    # Incompressible content, three times what the drive holds.
    src = make_tree(tmp_path / "src", {"noise.bin": random.Random(7).randbytes(3 * SIZE)})
    target = DRIVE.upper() + "\\setup.exe"
    p = wine.start(tolvane, ["-h", "-c", "-o", win_path(src), target])
    box = wine.expect_box(p, timeout=120)
    assert box.icon == "error"
    assert box.text == wine.system_message(112).rstrip() + b"\r\n\r\n" + target.encode()
    wine.answer_box("ok")
    assert p.wait(60) == 1
    # A failed build leaves what it wrote, for the user to look at; only a cancelled one goes.
    assert (small_drive / "setup.exe").exists()
