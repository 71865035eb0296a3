"""The windows at 96, 120, 144 and 192 DPI (LogPixels): each window is its 96-DPI description
scaled by its DPI, every control's text fits its rectangle, measured with the font the control is
to draw with at that DPI, and no two controls overlap. The extractor's window too."""

import subprocess
from itertools import combinations

import pytest

import harness
from harness import win_path
from test_gui import (HELP_ROWS, IDS, INK, SIZE_LINE, fresh_key, grey_area,  # noqa: F401
                      item, large_tree, on_screen, start_large_build)
from test_stub import short_dir, stuck_window_archive  # noqa: F401 (a fixture)

DPIS = [96, 120, 144, 192]
WM_DPICHANGED = 0x02E0
WM_NEXTDLGCTL = 0x0028
DESKTOP = r"HKCU\Control Panel\Desktop"


@pytest.fixture
def at_dpi(wine):
    """Sets the DPI of the prefix (programs started after it see it); 96 again afterwards."""
    def set_dpi(dpi):
        subprocess.run(["wine", "reg", "add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", str(dpi), "/f"], env=wine.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)
        wine.restart_server()

    yield set_dpi
    subprocess.run(["wine", "reg", "delete", DESKTOP, "/v", "LogPixels", "/f"], env=wine.env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    wine.restart_server()


def scaled(value, dpi):
    """value at dpi, rounded as the programs round (MulDiv)."""
    return (value * dpi + 48) // 96


def fonts(default, **by_key):
    """The driver's font arguments: the default font and KEY=FONT for the others."""
    return [default] + ["%s=%s" % (key, font) for key, font in by_key.items()]


def misfits(layout, dpi, skip_width=()):
    """Every control whose text does not fit its rectangle, with what was measured."""
    s = dpi / 96
    glyph = int(12 * s) + 1  # a check box or radio circle (the system draws it at 13 pixels)
    bad = []
    for c in layout["controls"]:
        left, top, right, bottom = c["rect"]
        width, height = right - left, bottom - top
        text, line = c["text_width"], c["line_height"]
        kind = c.get("kind") or c["class"]
        if kind in ("push",):
            need = (text + 2 * 3 * s, line + 2 * 2 * s)
        elif kind in ("check", "radio"):
            need = (glyph + 3 * s + text, max(glyph, line))
        elif kind == "group":
            need = (text + 2 * 8 * s, line)
        elif kind == "Static":
            need = (text, line)
        elif kind == "Edit":
            need = (0, line + 4 * s)  # the contents are the user's; one line must fit
        else:
            continue  # progress bars, lists: no text of theirs
        if c["id"] in skip_width:
            need = (0, need[1])
        if need[0] > width or need[1] > height:
            bad.append((c["text_u"] or c["id"], kind, c["rect"], need))
    return bad


def overlaps(layout):
    """Pairs of controls whose rectangles overlap; group boxes hold their controls by design, so
    they are only compared with one another."""
    rects = [(c["text_u"] or c["id"], c.get("kind") == "group", c["rect"])
             for c in layout["controls"]]
    found = []
    for (name1, group1, r1), (name2, group2, r2) in combinations(rects, 2):
        if group1 != group2:
            continue
        if min(r1[2], r2[2]) > max(r1[0], r2[0]) and min(r1[3], r2[3]) > max(r1[1], r2[1]):
            found.append((name1, name2))
    return found


def check_window(wine, hwnd, size, font_args, skip_width=(), grows=False):
    """A window's client size, the fit of its controls and their overlaps at its DPI. A window
    that grows may be a few pixels wider than its scaled description, where a text is wider at
    the DPI than it is at 96."""
    layout = wine.driver("textfit", hwnd, *font_args)
    dpi = layout["dpi"]
    window = wine.window(hwnd)
    want = tuple(scaled(v, dpi) for v in size)
    got = (window["client_width"], window["client_height"])
    frame = [w - c for w, c in zip(rect_size(window["rect"]), got)]
    screen = wine.folders()["screen_width"], wine.folders()["screen_height"]
    if any(want[i] + frame[i] > screen[i] for i in (0, 1)):
        # Larger than the test's screen (the main window at 192 DPI): the system keeps the window
        # on the screen, the controls keep their places.
        assert all(got[i] >= min(want[i], screen[i] - frame[i]) for i in (0, 1))
    elif grows:
        assert got[1] == want[1] and got[0] >= want[0]
    else:
        assert got == want
    assert misfits(layout, dpi, skip_width) == [], dpi
    assert overlaps(layout) == [], dpi
    for c in layout["controls"]:
        assert c["rect"][2] <= max(want[0], got[0]) and c["rect"][3] <= max(want[1], got[1])
    return dpi


def rect_size(rect):
    return rect[2] - rect[0], rect[3] - rect[1]


MAIN_FONTS = fonts("宋体:12:g", **{"#%d" % IDS["lweb"]: "MS Sans Serif:11:ug",
                                   "#%d" % IDS["ldonate"]: "MS Sans Serif:11:ug",
                                   "#%d" % IDS["lcmdline"]: "MS Sans Serif:11:ug",
                                   "#%d" % IDS["bmake"]: "MS Sans Serif:11:bg"})
# The title and version are bold in the first of these faces that has a bold style.
BOLD_FACES = "MS Sans Serif|Tahoma|Arial|DejaVu Sans|Liberation Sans"
ABOUT_FONTS = fonts("MS Sans Serif:11", **{"Tolvane": BOLD_FACES + ":19:b",
                                          "Version 5.2.38.122": BOLD_FACES + ":13:b",
                                          "http://quennix.example/tolvane": "MS Sans Serif:11:u",
                                          "tolvane@quennix.example": "MS Sans Serif:11:u"})
HELP_FONTS = fonts("MS Sans Serif:11:g",
                   **{"#%d" % IDS["mcmdline"]: "WenQuanYi Micro Hei Mono:13:g"})


def help_columns(wine, hwnd, lang=None):
    """Where the help text's columns start, measured where the edit draws its characters: the x of
    the description after each switch and of each indented continuation line (6 characters in),
    of the description after each "paramN - " (9 in), and the advance of a Chinese character and
    of a Latin one."""
    text = "\r\n".join(HELP_ROWS)
    starts = [sum(len(r) + 2 for r in HELP_ROWS[:i]) for i in range(len(HELP_ROWS))]
    switch = [s + 6 for s, r in zip(starts, HELP_ROWS) if r.startswith(("-", "      "))]
    param = [s + 9 for s, r in zip(starts, HELP_ROWS) if r.startswith("param")]
    chinese = text.index("用法")
    latin = text.index("tolvane.exe [")
    edit = item(wine, hwnd, "mcmdline")
    at = wine.driver("charpos", edit, *(switch + param + [chinese, chinese + 1, latin, latin + 1]),
                     lang=lang)["positions"]
    x = [p[0] for p in at]
    n, m = len(switch), len(switch) + len(param)
    return {"switch": set(x[:n]), "param": set(x[n:m]), "chinese": x[m + 1] - x[m],
            "latin": x[m + 3] - x[m + 2]}


def assert_help_in_columns(wine, hwnd, lang=None):
    cols = help_columns(wine, hwnd, lang)
    assert len(cols["switch"]) == 1 and len(cols["param"]) == 1, (lang, cols)
    # Drawn in a face with Chinese glyphs: an ideograph is about two Latin cells wide (a face
    # without them draws a box one cell wide).
    assert cols["chinese"] >= 1.5 * cols["latin"] > 0, (lang, cols)


def about_faults(wine, about, owner, lang=None):
    """What is wrong with the about box's layout, measured with its fonts at its DPI: the links
    start one gap right of the wider label, every text keeps the margin from the right edge (the
    box no wider than that needs, nor narrower than described), the box is centred over its
    owner and OK in the box."""
    layout = wine.driver("textfit", about["hwnd"], *ABOUT_FONTS, lang=lang)
    dpi = layout["dpi"]
    c = {x["text_u"]: x for x in layout["controls"]}
    window, over = wine.window(about["hwnd"]), wine.window(owner)
    width = window["client_width"]
    faults = []
    labels = [c["Web:"], c["E-mail:"]]
    links = [c["http://quennix.example/tolvane"], c["tolvane@quennix.example"]]
    label_right = max(x["rect"][0] + x["text_width"] for x in labels)
    if {x["rect"][0] for x in links} != {label_right + scaled(8, dpi)}:
        faults.append(("links", label_right, [x["rect"] for x in links]))
    texts = [x for x in layout["controls"] if x["class"] == "Static" and x["text_u"]]
    right = max(x["rect"][0] + x["text_width"] for x in texts)
    if width != max(scaled(264, dpi), right + scaled(16, dpi)):
        faults.append(("width", width, right))
    middle = lambda r: r[0] + r[2]  # noqa: E731 (twice the middle)
    if abs(middle(window["rect"]) - middle(over["rect"])) > 1:
        faults.append(("centre", window["rect"], over["rect"]))
    if abs(middle(c["OK"]["rect"]) - width) > 1:
        faults.append(("ok", c["OK"]["rect"], width))
    return faults


def dotted_lines(rows, along, length):
    """The indices of the rows (along=0) or columns (1) of a grey picture that hold a dotted line
    of at least `length` pixels: dark and light by turns."""
    height, width = len(rows), len(rows[0])
    lines = []
    for i in range(height if along == 0 else width):
        line = rows[i] if along == 0 else bytes(rows[y][i] for y in range(height))
        run = best = 0
        for a, b in zip(line, line[1:]):
            run = run + 1 if (a < INK) != (b < INK) else 0
            best = max(best, run)
        if best + 1 >= length:
            lines.append(i)
    return lines


def focus_room(rows):
    """The blank pixels between a focus rectangle and the ink inside it: (top, bottom, left,
    right), each the count of rows or columns with no ink next to the dotted line; None when no
    rectangle is found. Its lines are told from the text by their length: the top and bottom
    longer than any run of strokes, the sides as long as a line of text is high, or nearly."""
    rows_found = dotted_lines(rows, 0, 24)
    if len(rows_found) < 2:
        return None
    top, bottom = rows_found[0], rows_found[-1]
    cols_found = dotted_lines(rows[top:bottom + 1], 1, (bottom - top) * 2 // 3)
    if len(cols_found) < 2:
        return None
    left, right = cols_found[0], cols_found[-1]
    inside = [row[left + 1:right] for row in rows[top + 1:bottom]]
    ink_rows = [i for i, row in enumerate(inside) if any(v < INK for v in row)]
    ink_cols = [x for x in range(len(inside[0])) if any(row[x] < INK for row in inside)]
    return (ink_rows[0], len(inside) - 1 - ink_rows[-1], ink_cols[0],
            len(inside[0]) - 1 - ink_cols[-1])


@pytest.mark.parametrize("dpi", DPIS)
def test_windows_scale_with_the_dpi(wine, tolvane, at_dpi, dpi, tmp_path):
    at_dpi(dpi)
    from test_gui import Maker
    m = Maker(wine, tolvane)
    try:
        # The main window with every control enabled, as the folder and mode choices give them.
        m.click("rbexecutefile")
        m.click("rbcustom")
        m.wait_idle()
        assert check_window(wine, m.hwnd, (592, 588), MAIN_FONTS) == dpi

        # The focus rectangle of a check box keeps a blank pixel from its text on every side
        # (Shift+Tab from Make reaches the two check boxes above it, and shows the focus).
        wine.send_message(m.hwnd, WM_NEXTDLGCTL, m.hwnd_of("bmake"), 1)
        for name in ("cbselfdelete", "cbsilent"):
            wine.key(m.hwnd, "tab", "shift", real_input=True)
            m.wait_idle()
            box = m.controls()[name]
            assert box["focused"], name
            where = on_screen(m.window(), box)
            if where[3] <= wine.folders()["screen_height"]:  # below the screen at 192 DPI
                room = focus_room(grey_area(wine, where, tmp_path, "focus"))
                assert room is not None and min(room) >= 1, (dpi, name, room)

        wine.key(m.hwnd, "f1")
        about = wine.find_window(cls="tfabout", timeout=10)
        check_window(wine, about["hwnd"], (264, 208), ABOUT_FONTS, grows=True)
        assert about_faults(wine, about, m.hwnd) == [], dpi
        icon = [c for c in wine.children(about["hwnd"]) if c["class"] == "Static" and
                c["style"] & 0xF == 3][0]  # SS_ICON
        assert icon["rect"] == [scaled(16, dpi), scaled(16, dpi), scaled(48, dpi),
                                scaled(48, dpi)]
        wine.key(about["hwnd"], "esc")
        assert wine.wait_gone(about["hwnd"], 10)

        m.click_link("lcmdline")
        help_window = wine.find_window(cls="Tfcmdline", timeout=10)
        check_window(wine, help_window["hwnd"], (720, 568), HELP_FONTS,
                     skip_width={IDS["mcmdline"]})
        assert_help_in_columns(wine, help_window["hwnd"])
        wine.key(help_window["hwnd"], "esc")
        assert wine.wait_gone(help_window["hwnd"], 10)

        m.click("benvvars")
        viewer = wine.find_window(cls="Tfenvvars", timeout=10)
        check_window(wine, viewer["hwnd"], (720, 568), fonts("MS Sans Serif:11:g"))
        lv = wine.driver("listview", item(wine, viewer["hwnd"], "vleenvvars"))
        assert [col["width"] for col in lv["columns"]] == [scaled(184, dpi), scaled(515, dpi)]
        wine.key(viewer["hwnd"], "esc")
        assert wine.wait_gone(viewer["hwnd"], 10)
    finally:
        m.end()


@pytest.mark.parametrize("dpi", DPIS)
def test_progress_window_scales_with_the_dpi(wine, tolvane, at_dpi, dpi, large_tree,
                                             tmp_path):
    at_dpi(dpi)
    from test_gui import Maker
    m = Maker(wine, tolvane)
    try:
        target = tmp_path / "big.exe"
        progress, lsize = start_large_build(wine, m, large_tree, target)
        wine.click(item(wine, progress["hwnd"], "bcancel"))
        # Behind the warning box the window stands as the build left it, and answers.
        box = wine.wait_box(timeout=60)
        assert box is not None
        assert SIZE_LINE.match(wine.get_text(lsize).decode("gbk"))
        # The path lines are cut at their left end by design; their line must fit in height.
        check_window(wine, progress["hwnd"], (632, 152), fonts("dialog:0:g"),
                     skip_width={IDS["lsource_progress"], IDS["ltarget_progress"]})
        wine.answer_box("ok")
        assert wine.wait_gone(progress["hwnd"], 20)
    finally:
        m.end()


def window_rgb(wine, rect, path):
    """The screen inside rect as rows of RGB triples."""
    shot = wine.screenshot(path)
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    raw = subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (width, height, rect[0],
                          rect[1]), "+repage", "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return lambda x, y: raw[(y * width + x) * 3:(y * width + x) * 3 + 3]


@pytest.mark.parametrize("dpi", DPIS)
def test_extractor_window_scales_with_the_dpi(wine, sfxhead, at_dpi, dpi, short_dir,  # noqa: F811
                                              tmp_path):
    at_dpi(dpi)
    archive = stuck_window_archive(sfxhead, short_dir, "dpi%d.exe" % dpi)
    p = wine.start(archive)
    wine.expect_box(p, timeout=60)
    win = wine.find_window(cls="tvsfxwindowclass", timeout=10)
    left, top, right, bottom = win["rect"]
    assert (right - left, bottom - top) == (scaled(320, dpi), scaled(96, dpi))
    assert (left, top) == ((1280 - scaled(320, dpi)) // 2, (1024 - scaled(96, dpi)) // 2)
    # The bar is drawn at the scaled places: filled to a 24th of its width (x = 28 at 96 DPI),
    # empty after it up to its right end (x = 304).
    at = window_rgb(wine, win["rect"], tmp_path / "stub.png")
    y = scaled(64, dpi)
    filled, empty = at(scaled(20, dpi), y), at(scaled(33, dpi), y)
    assert filled != empty
    assert at(scaled(27, dpi), y) == filled and at(scaled(20, dpi), scaled(76, dpi)) == filled
    assert at(scaled(300, dpi), y) == empty
    assert at(scaled(306, dpi) + 2, y) != empty  # past the well: the window's face
    wine.answer_box("ok")
    assert p.wait(60) == 23


def test_windows_follow_a_dpi_change_while_shown(wine, tolvane, fresh_key, short_dir,  # noqa: F811
                                                 sfxhead):
    """WM_DPICHANGED (what the system sends when a window moves to a display of another DPI, or
    the DPI changes) lays a shown window out again at the new DPI: here sent without the
    suggested rectangle, which keeps the window where it is."""
    from test_gui import Maker
    m = Maker(wine, tolvane)
    try:
        for dpi in (144, 120, 96):
            wine.send_message(m.hwnd, WM_DPICHANGED, dpi * 0x10001, 0)
            layout = wine.driver("textfit", m.hwnd, *MAIN_FONTS)
            window = wine.window(m.hwnd)
            # The frame stays drawn at the system's DPI here (only the message was sent), while
            # the window sizes it for the new one: the client height may differ by the caption.
            assert window["client_width"] == scaled(592, dpi)
            assert abs(window["client_height"] - scaled(588, dpi)) <= scaled(12, dpi)
            bmake = [c for c in layout["controls"] if c["id"] == IDS["bmake"]][0]
            assert bmake["rect"] == [scaled(464, dpi), scaled(552, dpi), scaled(585, dpi),
                                     scaled(581, dpi)]
            assert overlaps(layout) == [], dpi
    finally:
        m.end()

    archive = stuck_window_archive(sfxhead, short_dir, "dpichange.exe")
    p = wine.start(archive)
    wine.expect_box(p, timeout=60)
    win = wine.find_window(cls="tvsfxwindowclass", timeout=10)
    wine.send_message(win["hwnd"], WM_DPICHANGED, 144 * 0x10001, 0)
    left, top, right, bottom = wine.window(win["hwnd"])["rect"]
    assert (right - left, bottom - top) == (480, 144)
    wine.answer_box("ok")
    assert p.wait(60) == 23
