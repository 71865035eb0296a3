#!/usr/bin/env python3
"""Pictures of the maker's windows for the documentation: the main window, the progress window in
the middle of a build, the command-line help, the environment variable viewer and the about box.

Runs tolvane.exe under Wine on a private Xvfb display (LANG=zh_CN.UTF-8), works it through the
test driver and writes PNGs into docs/ (or the folder given as the first argument). Wine draws the
window frames itself here (the prefix's X11 driver is set to unmanaged windows), since Xvfb runs
no window manager. The extractor's window is taken too. With --dpi N the prefix runs at N DPI
(LogPixels) and the pictures are named with "-Ndpi" (docs/ keeps a set at 144 DPI beside the one
at 96). Wine draws the caption buttons in its Marlett font (Debian's fonts-wine, which scripts/setup
installs).

    python3 tests/wine/screenshots.py [--dpi N] [OUTPUT_FOLDER]
"""

import base64
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

import harness  # noqa: E402
from harness import wait_until, win_path  # noqa: E402
from test_gui import SIZE_LINE, Maker, delete_key, item, one_processor  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


def crop(wine, hwnd, screen, out):
    """The window's outer rectangle, cut from a picture of the whole screen."""
    left, top, right, bottom = wine.window(hwnd)["rect"]
    subprocess.run(["convert", str(screen), "-crop",
                    "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", str(out)],
                   check=True)
    print("wrote", out)


def shoot(wine, hwnd, out, work):
    crop(wine, hwnd, wine.screenshot(work / "screen.png"), out)


# The pictures show the maker's own environment: only these variables of the caller's pass into
# it, so that nothing of the machine that makes the pictures ends up in them.
KEEP_ENVIRONMENT = ("PATH", "HOME", "USER", "LOGNAME", "TMPDIR", "DISPLAY", "WINEPREFIX",
                    "WINE_TEST_DISPLAY", "TV_DIST", "TV_TDRIVER", "WINE_TEST_LANG")


def main():
    for name in list(os.environ):
        if name not in KEEP_ENVIRONMENT:
            del os.environ[name]
    os.environ["PATH"] = "/usr/local/bin:/usr/bin:/bin"
    os.environ["HOME"] = "/home/user"
    os.environ["USER"] = os.environ["LOGNAME"] = "user"
    args = sys.argv[1:]
    dpi = None
    if args[:1] == ["--dpi"]:
        dpi, args = int(args[1]), args[2:]
    out_dir = Path(args[0]) if args else ROOT / "docs"
    out_dir.mkdir(parents=True, exist_ok=True)
    suffix = "-%ddpi" % dpi if dpi else ""
    wine = harness.Wine().open()
    settings = [(r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N")]
    if dpi:
        settings.append((r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi)))
    try:
        for key, name, kind, value in settings:
            subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"],
                           env=wine.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
        wine.restart_server()
        with tempfile.TemporaryDirectory() as temp:
            run(wine, Path(temp), out_dir, suffix)
            extractor(wine, Path(temp), out_dir / ("stub-progress%s.png" % suffix))
    finally:
        for key, name, _, _ in settings:
            subprocess.run(["wine", "reg", "delete", key, "/v", name, "/f"], env=wine.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        wine.close()


def extractor(wine, work, out):
    """The extractor's window, held on screen by an archive whose second file is damaged: its
    error box is moved off the screen before the picture is taken, so that the window shows as a
    user sees it mid-extraction."""
    from test_stub import stuck_window_archive
    archive = stuck_window_archive(wine.exe("sfxhead.exe"), work, "stuck.exe")
    p = wine.start(archive)
    box = wine.wait_box(timeout=60)
    found = wine.find_window(cls="tvsfxwindowclass", timeout=10)
    if box and found:
        wine.driver("move", box.hwnd, -4000, -4000)
        wine.send_message(found["hwnd"], 0)  # the window has drawn again where the box stood
        time.sleep(0.5)
        shoot(wine, found["hwnd"], out, work)
    if box:
        wine.answer_box("ok")
    p.wait(60)


def run(wine, work, out_dir, suffix=""):
    tolvane = wine.exe("tolvane.exe")
    source = work / "Projects" / "MyApplication"
    source.mkdir(parents=True)
    for i in range(30):
        (source / ("data%02d.bin" % i)).write_bytes(base64.b64encode(os.urandom(4 << 20)))
    delete_key(wine)
    m = Maker(wine, tolvane)
    try:
        m.set_text("esource", win_path(source))
        m.set_text("etarget", win_path(work / "Output" / "MyApplication.exe"))
        m.click("rbexecutefile")
        m.set_text("eexecutablefile", win_path(source / "setup.exe"))
        m.set_text("ecmdparameters", "/silent")
        m.click("rbcustom")
        m.set_text("ecustomdir", "%USERPROFILE%\\MyApplication\\")
        m.wait_idle()
        time.sleep(0.5)
        shoot(wine, m.hwnd, out_dir / ("main-window%s.png" % suffix), work)

        # The help window and the environment variable viewer.
        m.click_link("lcmdline")
        help_window = wine.find_window(cls="Tfcmdline", timeout=10)
        time.sleep(0.5)
        shoot(wine, help_window["hwnd"], out_dir / ("help-window%s.png" % suffix), work)
        wine.key(help_window["hwnd"], "esc")
        wine.wait_gone(help_window["hwnd"])

        m.click("benvvars")
        viewer = wine.find_window(cls="Tfenvvars", timeout=10)
        time.sleep(0.5)
        shoot(wine, viewer["hwnd"], out_dir / ("environment-viewer%s.png" % suffix), work)
        wine.key(viewer["hwnd"], "esc")
        wine.wait_gone(viewer["hwnd"])

        wine.key(m.hwnd, "f1")
        about = wine.find_window(cls="tfabout", timeout=10)
        time.sleep(0.5)
        shoot(wine, about["hwnd"], out_dir / ("about-box%s.png" % suffix), work)
        wine.key(about["hwnd"], "esc")
        wine.wait_gone(about["hwnd"])

        # The progress window mid-build (extract only, so the missing setup.exe does not matter).
        m.click("rbopenfolder")
        m.click("bmake")
        progress = wine.find_window(cls="Tfprogress", timeout=20)
        lsize = item(wine, progress["hwnd"], "lsize")
        wait_until(lambda: SIZE_LINE.match(wine.get_text(lsize).decode("gbk")), 60, 0.1)
        one_processor(m)  # so that the build is still under way for the picture
        time.sleep(1.0)
        # The picture first: the window answers the driver only at its message-loop turns.
        screen = wine.screenshot(work / "screen.png")
        crop(wine, progress["hwnd"], screen, out_dir / ("progress-window%s.png" % suffix))
        wine.click(item(wine, progress["hwnd"], "bcancel"))
        if wine.wait_box(timeout=60):
            wine.answer_box("ok")
    finally:
        m.end()
        delete_key(wine)


if __name__ == "__main__":
    main()
