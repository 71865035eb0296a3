"""The maker's windowed road under Wine: the main window, its saved settings, the build progress
window, the help window, the environment variable viewer and the about box, worked through the
Windows-side driver as a user would work them."""

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

import harness
from harness import wait_until, win_path

ROOT = Path(__file__).resolve().parents[2]
KEY = r"HKCU\Software\Quennix\Tolvane"
WM_LBUTTONDOWN, WM_LBUTTONUP = 0x201, 0x202
EM_GETSEL, EM_SETSEL = 0xB0, 0xB1
PBM_GETPOS = 0x408
ES_READONLY = 0x800


# ------------------------------------------------------------------ control names

def control_ids():
    """Control name -> id, read from the enums of the window headers (the one source of them)."""
    ids = {}
    for header in ("f_tolvane.h", "f_progress.h", "f_cmdline.h", "f_envvars.h"):
        text = (ROOT / "maker/windows" / header).read_text()
        for body in re.findall(r"enum \w+ \{(.*?)\};", text, re.S):
            value = None
            for name, number in re.findall(r"id_(\w+)(?:\s*=\s*(\d+))?", body):
                value = int(number) if number else value + 1
                ids.setdefault(name, value)
    return ids


IDS = control_ids()


def named(children, names):
    by_id = {c.get("id"): c for c in children}
    return {n: by_id[IDS[n]] for n in names if IDS[n] in by_id}


MAIN_NAMES = [n for n in IDS if IDS[n] >= 1001 and n != "tolvane_end"]


# ------------------------------------------------------------------ registry

def reg(wine, *args):
    p = subprocess.run(["wine", "reg"] + list(args), env=wine.env(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode


def key_exists(wine):
    return reg(wine, "query", KEY) == 0


def delete_key(wine):
    reg(wine, "delete", KEY, "/f")
    assert not key_exists(wine)


def set_value(wine, name, kind, data):
    assert reg(wine, "add", KEY, "/v", name, "/t", kind, "/d", str(data), "/f") == 0


def saved_values(wine, tmp_path):
    """[(name, kind, value)] in the key's order, from an export of the key."""
    out = tmp_path / "settings.reg"
    if out.exists():
        out.unlink()
    assert reg(wine, "export", KEY, win_path(out), "/y") == 0
    raw = out.read_bytes()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode()
    values = []
    for line in text.replace("\\\r\n  ", "").splitlines():
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not m:
            continue
        name, data = m.group(1), m.group(2)
        if data.startswith('"'):
            values.append((name, "REG_SZ", re.sub(r"\\(.)", r"\1", data[1:-1])))
        elif data.startswith("dword:"):
            values.append((name, "REG_DWORD", int(data[6:], 16)))
        else:
            values.append((name, "OTHER", data))
    return values


# ------------------------------------------------------------------ the running maker

def desktop_ready(wine):
    """The prefix's desktop process starts with the first program that opens a window and keeps
    that program's standard handles. Started here with nowhere to write, it cannot hold a later
    driver's output pipe open (which would stall the driver call until the session ends)."""
    subprocess.run(["wine", str(harness.find_driver()), "windows"], env=wine.env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


class Maker:
    """One running tolvane.exe and its main window."""

    def __init__(self, wine, exe, args=(), env=None):
        self.wine = wine
        desktop_ready(wine)
        self.process = wine.start(exe, args, env=env)
        win = wine.find_window(cls="Tftolvane", timeout=30)
        assert win, "the main window did not show"
        self.hwnd = win["hwnd"]

    def window(self):
        return self.wine.window(self.hwnd)

    def controls(self):
        return named(self.wine.children(self.hwnd), MAIN_NAMES)

    def hwnd_of(self, name):
        return self.controls()[name]["hwnd"]

    def text(self, name):
        return self.controls()[name]["text_u"]

    def set_text(self, name, text):
        self.wine.set_text(self.hwnd_of(name), text)

    def click(self, name):
        self.wine.click(self.hwnd_of(name))

    def click_link(self, name):
        h = self.hwnd_of(name)
        self.wine.post_message(h, WM_LBUTTONDOWN, 1, 0x00030003)
        self.wine.post_message(h, WM_LBUTTONUP, 0, 0x00030003)

    def states(self, names):
        c = self.controls()
        return {n: (c[n]["enabled"], c[n].get("checked")) for n in names}

    def focused(self):
        return [n for n, c in self.controls().items() if c.get("focused")]

    def wait_idle(self):
        # A round trip through the window's queue: everything posted before has been handled.
        self.wine.send_message(self.hwnd, 0)

    def end(self):
        if self.process.poll() is None:
            self.wine.close_window(self.hwnd)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()


@pytest.fixture
def maker(wine, tolvane):
    started = []

    def start(args=(), env=None):
        m = Maker(wine, tolvane, args, env)
        started.append(m)
        return m

    yield start
    for m in started:
        m.end()


@pytest.fixture
def fresh_key(wine):
    delete_key(wine)
    yield
    delete_key(wine)


def pixel(wine, x, y, tmp_path):
    shot = wine.screenshot(tmp_path / "pixel.png")
    out = subprocess.run(["convert", str(shot), "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
                          "txt:-"], stdout=subprocess.PIPE, check=True).stdout.decode()
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def grey_area(wine, rect, tmp_path, name="area"):
    """The screen inside rect (left, top, right, bottom in screen pixels) as rows of grey levels."""
    shot = wine.screenshot(tmp_path / (name + ".png"))
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    raw = subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (width, height, rect[0],
                          rect[1]), "+repage", "-colorspace", "gray", "-depth", "8", "gray:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    assert len(raw) == width * height
    return [raw[y * width:(y + 1) * width] for y in range(height)]


def on_screen(window, child):
    """A child's rectangle in screen pixels, from its top-level window's client origin."""
    left, top = window["client"][:2]
    r = child["rect"]
    return [left + r[0], top + r[1], left + r[2], top + r[3]]


INK = 128  # grey levels below this count as text


def ink_columns(rows):
    return [x for x in range(len(rows[0])) if any(row[x] < INK for row in rows)]


def stroke_width(rows):
    """The mean length of the horizontal runs of ink: about a stem's width."""
    runs = []
    for row in rows:
        run = 0
        for level in list(row) + [255]:
            if level < INK:
                run += 1
            elif run:
                runs.append(run)
                run = 0
    assert runs, "no text drawn"
    return sum(runs) / len(runs)


def system_colour(wine, name):
    p = subprocess.run(["wine", "reg", "query", r"HKCU\Control Panel\Colors", "/v", name],
                       env=wine.env(), stdout=subprocess.PIPE, timeout=60)
    m = re.search(r"REG_SZ\s+(\d+) (\d+) (\d+)", p.stdout.decode("latin-1"))
    return tuple(int(v) for v in m.groups())


def edit_colour(wine, m, name, tmp_path):
    """The colour inside an (empty) edit of the main window, from a screenshot."""
    client = m.window()["client"]
    rect = m.controls()[name]["rect"]
    return pixel(wine, client[0] + rect[0] + 6, client[1] + rect[1] + 10, tmp_path)


# ------------------------------------------------------------------ the main window

# name, text, left, top, width, height (None: a label that sizes itself to its text). The check
# boxes and radio buttons, described 17 high, are as high as their line and the room their focus
# rectangle keeps around it.
LAYOUT = [
    ("gbsourcetarget", " 源文件夹和目标文件", 8, 8, 577, 117),
    ("lsource", "源文件夹 (它可以包含其他的子文件夹):", 16, 28, None, None),
    ("esource", "", 16, 44, 481, 20),
    ("bsource", "浏览", 504, 44, 73, 25),
    ("ltarget", "目标自解压文件 (一个 EXE 文件):", 16, 72, None, None),
    ("etarget", "", 16, 88, 481, 20),
    ("btarget", "浏览", 504, 88, 73, 25),
    ("gbextractionmode", " 提取模式 ", 8, 136, 577, 177),
    ("rbopenfolder", "解压文件到指定的文件夹 - 不删除提取文件", 16, 156, 561, 18),
    ("cbopenfolder", "在资源管理器提取后打开解压的文件夹", 40, 176, 537, 18),
    ("rbexecutefile", "解压文件到指定的文件夹，启动可执行文件，当它已经完成执行删除提取的文件",
     16, 204, 561, 18),
    ("lexecutablefile", "可执行文件 (从源文件夹或其子文件夹 EXE 或 BAT 文件):", 40, 224, None, None),
    ("eexecutablefile", "", 40, 240, 457, 20),
    ("bexecutablefile", "浏览", 504, 240, 73, 25),
    ("lcmdparameters", "可选的命令行参数为可执行文件:", 40, 264, None, None),
    ("ecmdparameters", "", 40, 280, 457, 20),
    ("gbextractionfolder", " 提取文件夹 ", 8, 324, 577, 133),
    ("rbtemp", "临时文件夹 (TEMP)", 16, 344, 241, 18),
    ("rbdesktop", "桌面文件夹 (用户的工作桌面)", 296, 344, 241, 18),
    ("rbcurrent", "当前文件夹 (.)", 16, 364, 241, 18),
    ("rbdocuments", "文档文件夹 (用户的个人文件夹)", 296, 364, 241, 18),
    ("rbcustom", "自定义文件夹 (您可以使用环境变量，例如. %USERPROFILE%\\MyApplication\\)",
     16, 384, 561, 18),
    ("ecustomdir", "", 32, 402, 545, 20),
    ("benvvars", "显示这台计算机上的环境变量", 32, 426, 241, 19),
    ("gbadvanced", " 高级选项 ", 8, 468, 577, 69),
    ("cbsilent", "静默提取模式 (解压时不显示进度条和错误信息)", 16, 488, 561, 18),
    ("cbselfdelete", "自我删除模式 (可执行文件执行完毕后删除自解压文件)", 16, 508, 561, 18),
    ("bmake", "制作自解压文件", 464, 552, 121, 29),
    ("lweb", "http://quennix.example/", 8, 564, None, None),
    ("ldonate", "( 捐赠 )", 176, 564, None, None),
    ("lcmdline", "( 命令行支持 )", 256, 564, None, None),
]

# Focusable controls in the order Tab visits them.
TAB_ORDER = ["esource", "bsource", "btarget", "etarget", "rbopenfolder", "cbopenfolder",
             "rbexecutefile", "eexecutablefile", "bexecutablefile", "ecmdparameters", "rbtemp",
             "rbdesktop", "rbcurrent", "rbdocuments", "rbcustom", "ecustomdir", "benvvars",
             "cbsilent", "cbselfdelete", "bmake"]

FOLDER_BUTTONS = ["rbtemp", "rbdesktop", "rbcurrent", "rbdocuments", "rbcustom"]

RUN_CONTROLS = ["lexecutablefile", "eexecutablefile", "bexecutablefile", "lcmdparameters",
                "ecmdparameters"]


def test_main_window_layout_and_first_start(wine, maker, fresh_key, tmp_path):
    m = maker()
    win = m.window()
    assert win["text_u"] == "Tolvane 5.2"
    assert (win["client_width"], win["client_height"]) == (592, 588)
    style = win["style"]
    assert style & 0x00020000 and style & 0x00080000  # minimise box, system menu
    assert not style & 0x00010000 and not style & 0x00040000  # no maximise box, fixed border

    children = m.wine.children(m.hwnd)
    c = named(children, MAIN_NAMES)
    for name, text, left, top, width, height in LAYOUT:
        got = c[name]
        assert got["text_u"] == text, name
        assert got["rect"][:2] == [left, top], name
        if width is not None:
            assert [got["rect"][2] - left, got["rect"][3] - top] == [width, height], name
        else:
            assert got["rect"][2] > left and got["rect"][3] > top, name
    focusable = [ch for ch in children if ch.get("id") in {IDS[n] for n in TAB_ORDER}]
    assert [n for ch in focusable for n in TAB_ORDER if IDS[n] == ch["id"]] == TAB_ORDER
    assert c["bmake"]["default"]

    # The first start creates the key, empty, and shows the form's defaults.
    assert key_exists(wine)
    assert saved_values(wine, tmp_path) == []
    for name in ("esource", "etarget", "eexecutablefile", "ecmdparameters", "ecustomdir"):
        assert c[name]["text_u"] == ""
    checked = {n for n in c if c[n].get("checked") == 1}
    assert checked == {"rbopenfolder", "cbopenfolder", "rbtemp"}
    assert c["cbopenfolder"]["enabled"]
    assert not any(c[n]["enabled"] for n in RUN_CONTROLS + ["ecustomdir", "benvvars"])
    assert m.focused() == ["bmake"]


def test_enabling_rules_colours_and_focus(wine, maker, fresh_key, tmp_path):
    m = maker()
    window_colour = system_colour(wine, "Window")
    face_colour = system_colour(wine, "ButtonFace")
    assert edit_colour(wine, m, "ecustomdir", tmp_path) == face_colour

    m.click("rbexecutefile")
    m.wait_idle()
    s = m.states(["cbopenfolder", "rbopenfolder"] + RUN_CONTROLS)
    assert s["cbopenfolder"] == (False, 1)  # disabled, its tick kept
    assert s["rbopenfolder"] == (True, 0)
    assert all(s[n][0] for n in RUN_CONTROLS)
    m.click("rbopenfolder")
    m.wait_idle()
    s = m.states(["cbopenfolder"] + RUN_CONTROLS)
    assert s["cbopenfolder"] == (True, 1)
    assert not any(s[n][0] for n in RUN_CONTROLS)

    m.click("rbcustom")
    m.wait_idle()
    assert [v[0] for v in m.states(["ecustomdir", "benvvars"]).values()] == [True, True]
    assert m.focused() == ["ecustomdir"]
    assert edit_colour(wine, m, "ecustomdir", tmp_path) == window_colour
    m.set_text("ecustomdir", r"%TEMP%\keep\\")
    for other in ("rbdesktop", "rbdocuments", "rbcurrent", "rbtemp"):
        m.click(other)
        m.wait_idle()
        assert [v[0] for v in m.states(["ecustomdir", "benvvars"]).values()] == [False, False], \
            other
        assert m.text("ecustomdir") == r"%TEMP%\keep\\"
    m.set_text("ecustomdir", "")
    assert edit_colour(wine, m, "ecustomdir", tmp_path) == face_colour


def test_radio_groups_move_with_the_arrows(wine, maker, fresh_key):
    m = maker()
    # Each step starts where the last one left the focus (the first on rbopenfolder, by Tab
    # from esource) and ends on the named button, checked, with its group's rule applied.
    wine.key(m.hwnd_of("bmake"), "tab")
    assert wait_until(lambda: m.focused() == ["esource"], 10)
    for _ in range(4):
        wine.key(m.hwnd, "tab")
    assert wait_until(lambda: m.focused() == ["rbopenfolder"], 10)
    steps = [("down", "rbexecutefile"), ("up", "rbopenfolder"), ("up", "rbexecutefile"),
             ("down", "rbopenfolder"), ("right", "rbexecutefile"), ("left", "rbopenfolder")]
    for key, want in steps:
        wine.key(m.hwnd, key)
        assert wait_until(lambda: m.focused() == [want], 10), (key, want, m.focused())
        s = m.states(["rbopenfolder", "rbexecutefile", "cbopenfolder"] + RUN_CONTROLS)
        run = want == "rbexecutefile"
        assert (s["rbopenfolder"][1], s["rbexecutefile"][1]) == ((0, 1) if run else (1, 0)), key
        assert s["cbopenfolder"] == (not run, 1), key  # its tick kept while disabled
        assert all(s[n][0] == run for n in RUN_CONTROLS), key

    # The folder group moves through its five buttons, round at its ends; the custom folder
    # takes the focus to its edit. Tab goes there past cbopenfolder (an unchecked radio button
    # and disabled controls are no tab stops).
    for _ in range(2):
        wine.key(m.hwnd, "tab")
    assert wait_until(lambda: m.focused() == ["rbtemp"], 10)
    steps = [("down", "rbdesktop"), ("down", "rbcurrent"), ("up", "rbdesktop"), ("up", "rbtemp"),
             ("up", "rbcustom")]
    for key, want in steps:
        wine.key(m.hwnd, key)
        focus = "ecustomdir" if want == "rbcustom" else want
        assert wait_until(lambda: m.focused() == [focus], 10), (key, want, m.focused())
        c = m.controls()
        assert {n for n in FOLDER_BUTTONS if c[n]["checked"] == 1} == {want}, key
        assert c["ecustomdir"]["enabled"] == (want == "rbcustom"), key


def test_arrow_keys_never_put_the_focus_on_a_label(wine, maker, fresh_key):
    m = maker()
    # Each step starts where the last one left the focus (the first on bmake, where the window
    # opens). Labels and link labels share the buttons' groups; the arrows pass over them, and a
    # group with nothing else to go to keeps the focus where it is.
    steps = [("down", "bmake"), ("up", "bmake"), ("right", "bmake"), ("tab", "esource"),
             ("tab", "bsource"), ("down", "btarget"), ("up", "bsource"), ("right", "btarget"),
             ("left", "bsource"), ("up", "esource")]
    for key, want in steps:
        wine.key(m.hwnd, key)
        assert wait_until(lambda: m.focused() == [want], 10), (key, want, m.focused())


def test_typing_limits_and_keys(wine, maker, fresh_key):
    m = maker()
    m.click("rbcustom")
    m.click("rbexecutefile")
    m.wait_idle()
    wine.type_text(m.hwnd_of("ecmdparameters"), "p" * 130)
    wine.type_text(m.hwnd_of("ecustomdir"), "c" * 262)
    m.wait_idle()
    assert m.text("ecmdparameters") == "p" * 127
    assert m.text("ecustomdir") == "c" * 259

    # Esc does nothing in the main window.
    wine.key(m.hwnd_of("esource"), "esc")
    m.wait_idle()
    assert m.window()["visible"] and wine.wait_box(timeout=0.5) is None

    # F1 with any modifier, in any control, opens the about box; Enter and Esc close it.
    cases = [("esource", "", "enter"), ("ecustomdir", "shift", "esc"),
             ("bmake", "ctrl", "enter"), ("cbsilent", "alt", "esc")]
    for control, mods, close in cases:
        wine.key(m.hwnd_of(control), "f1", mods)
        about = wine.find_window(cls="tfabout", timeout=10)
        assert about, (control, mods)
        assert about["text_u"] == "About..."
        wine.key(about["hwnd"], close)
        assert wine.wait_gone(about["hwnd"], 10), close


def test_saved_settings_are_loaded_value_by_value(wine, maker, fresh_key):
    long_parameters = "x" * 200
    cases = [
        # (stored values, expected texts, expected checked set, focus)
        ([("Source", "REG_DWORD", 5),                 # wrong type: ignored
          ("Target", "REG_SZ", r"Z:\out\t.exe"),
          ("ExecutableFile", "REG_EXPAND_SZ", r"%TEMP%\a.exe"),  # taken as it stands
          ("CmdParameters", "REG_SZ", long_parameters),          # shown whole
          ("CustomFolder", "REG_SZ", ""),
          ("OpenFolder", "REG_DWORD", 0),
          ("SilentMode", "REG_DWORD", 2),              # not 0: checked
          ("SelfDeleteMode", "REG_SZ", "1"),           # wrong type: stays unchecked
          ("ExtractionMode", "REG_SZ", "1"),           # wrong type: extract only stays
          ("ExtractionFolder", "REG_DWORD", 7)],       # unknown code: temporary folder
         {"esource": "", "etarget": r"Z:\out\t.exe", "eexecutablefile": r"%TEMP%\a.exe",
          "ecmdparameters": long_parameters, "ecustomdir": ""},
         {"rbopenfolder", "cbsilent", "rbtemp"}, "bmake"),
        ([("ExtractionMode", "REG_DWORD", 1), ("ExtractionFolder", "REG_DWORD", 4),
          ("CustomFolder", "REG_SZ", "%APPDATA%\\x\\"), ("SelfDeleteMode", "REG_DWORD", 1)],
         {"ecustomdir": "%APPDATA%\\x\\"},
         {"rbexecutefile", "cbopenfolder", "rbcustom", "cbselfdelete"}, "ecustomdir"),
        ([("ExtractionMode", "REG_DWORD", 2), ("ExtractionFolder", "REG_DWORD", 2),
          ("OpenFolder", "REG_DWORD", 1)],
         {}, {"rbopenfolder", "cbopenfolder", "rbdocuments"}, "bmake"),
    ]
    for stored, texts, checked, focus in cases:
        delete_key(wine)
        for name, kind, data in stored:
            set_value(wine, name, kind, data)
        m = maker()
        c = m.controls()
        for name, text in texts.items():
            assert c[name]["text_u"] == text, (name, stored)
        assert {n for n in c if c[n].get("checked") == 1} == checked, stored
        assert m.focused() == [focus], stored
        m.end()


def test_request_is_saved_before_the_checks(wine, maker, fresh_key, tmp_path):
    set_value(wine, "SilentMode", "REG_DWORD", 2)
    m = maker()
    assert m.controls()["cbsilent"]["checked"] == 1
    missing = tmp_path / "no such folder"
    m.set_text("esource", "  " + win_path(missing) + "  ")
    m.set_text("etarget", " " + win_path(tmp_path / "t.exe") + "\t")
    m.click("rbcustom")
    m.set_text("ecustomdir", "%TEMP%\\sfx")
    m.click("rbexecutefile")
    m.set_text("eexecutablefile", win_path(missing / "run.exe"))
    m.set_text("ecmdparameters", " -q ")
    m.click("bmake")

    box = wine.wait_box(timeout=20)
    assert box is not None
    assert box.caption_u == "错误"
    assert box.text_u == "The source folder does not exist\r\n\r\n" + win_path(missing) + "\\"
    wine.answer_box("ok")
    assert wine.wait_box(timeout=1) is None  # one box only
    assert m.window()["visible"] and m.process.poll() is None
    assert wine.find_window(cls="Tfprogress", timeout=0.5) is None

    values = {name: (kind, value) for name, kind, value in saved_values(wine, tmp_path)}
    assert values == {
        "SilentMode": ("REG_DWORD", 1),  # stored as 2, written back as 1
        "Source": ("REG_SZ", win_path(missing) + "\\"),
        "Target": ("REG_SZ", win_path(tmp_path / "t.exe")),
        "ExtractionMode": ("REG_DWORD", 1),
        "ExecutableFile": ("REG_SZ", win_path(missing / "run.exe")),
        "CmdParameters": ("REG_SZ", "-q"),
        "ExtractionFolder": ("REG_DWORD", 4),
        "CustomFolder": ("REG_SZ", "%TEMP%\\sfx\\"),
        "OpenFolder": ("REG_DWORD", 1),
        "SelfDeleteMode": ("REG_DWORD", 0),
    }
    # The edits keep what the user typed; the normalised form shows at the next start.
    assert m.text("esource") == "  " + win_path(missing) + "  "


def test_make_from_the_window_with_enter_builds_and_quits(wine, maker, fresh_key, tmp_path):
    src = harness.make_tree(tmp_path / "src", {"bin/app.exe": b"MZ fake", "readme.txt": b"hi"})
    target = tmp_path / "out" / "setup.exe"
    m = maker()
    m.set_text("esource", win_path(src))
    m.set_text("etarget", win_path(target))
    m.click("rbexecutefile")
    m.set_text("eexecutablefile", win_path(src / "bin/app.exe"))
    m.set_text("ecmdparameters", "/quiet")
    m.click("rbcustom")
    m.set_text("ecustomdir", "%TEMP%\\here")
    m.click("cbselfdelete")
    m.wait_idle()
    wine.key(m.hwnd_of("etarget"), "enter")  # Enter in an edit presses the make button

    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "信息"
    assert box.text_u == "该自解压文件创建成功！"
    wine.answer_box("ok")
    assert m.process.wait(30) == 0  # the maker quits after a build from its window
    a = harness.read_archive(target)
    assert a.header["ExtractionMode"] == 1 and a.header["ExtractionFolder"] == 4
    assert a.header["CmdParameters"] == b"/quiet"
    assert a.header["CustomFolder"] == b"%TEMP%\\here\\"
    assert a.header["OpenFolder"] == 1 and a.header["SelfDeleteMode"] == 1
    assert a.header["SilentMode"] == 0 and a.header["Compressed"] == 1
    assert a.names() == [b"bin", b"bin\\app.exe", b"readme.txt"]


def test_complete_command_line_builds_at_once_and_leaves_the_key_alone(wine, maker, fresh_key,
                                                                        tmp_path):
    src = harness.make_tree(tmp_path / "src", {"a.txt": b"a" * 1000, "d/b.txt": b"b"})
    target = tmp_path / "auto.exe"
    m = maker(["-fd", "-s", "-e", win_path(src), win_path(target)])
    # While the success box is up, the window shows the command line's values.
    box = wine.wait_box(timeout=60)
    assert box is not None and box.text_u == "该自解压文件创建成功！"
    c = m.controls()
    assert c["esource"]["text_u"] == win_path(src)
    assert c["etarget"]["text_u"] == win_path(target)
    assert c["ecmdparameters"]["text_u"] == ""
    assert {n for n in c if c[n].get("checked") == 1} == {"rbopenfolder", "cbopenfolder",
                                                         "rbdesktop", "cbsilent"}
    wine.answer_box("ok")
    assert m.process.wait(30) == 0
    a = harness.read_archive(target)
    assert (a.header["ExtractionFolder"], a.header["SilentMode"], a.header["OpenFolder"]) == \
        (1, 1, 1)
    assert not key_exists(wine)  # not even created


def test_incomplete_command_line_shows_saved_settings(wine, maker, fresh_key, tmp_path):
    set_value(wine, "Source", "REG_SZ", "Z:\\saved\\")
    src = harness.make_tree(tmp_path / "src", {"a.txt": b"a"})
    m = maker([win_path(src), "-mf", "-d", win_path(tmp_path / "x.exe")])
    time.sleep(2)
    assert wine.find_window(cls="Tfprogress", timeout=0.5) is None
    c = m.controls()
    assert c["esource"]["text_u"] == "Z:\\saved\\"
    assert c["etarget"]["text_u"] == ""
    assert c["rbopenfolder"]["checked"] == 1 and c["cbselfdelete"]["checked"] == 0
    assert not (tmp_path / "x.exe").exists()


# ------------------------------------------------------------------ progress, cancel, errors

@pytest.fixture(scope="module")
def large_tree(tmp_path_factory):
    """About 640 MB of base64 text: slow enough to pack, on one processor (see one_processor),
    that a Cancel lands mid-build; the maker's packers share that processor and hand their blocks
    over in bursts, so the build needs several bursts after the first."""
    import base64
    root = tmp_path_factory.mktemp("large") / "src"
    root.mkdir()
    for i in range(80):
        (root / ("part%02d.txt" % i)).write_bytes(base64.b64encode(os.urandom(6 * 1024 * 1024)))
    return root


SIZE_LINE = re.compile(r"^(\d+(\.\d+)? (B|kB|MB|GB)) / (\d+(\.\d+)? (B|kB|MB|GB))   \((\d+)%\)$")

PROGRESS_NAMES = ["lfile", "lsource_progress", "pbfile", "ltotal", "ltarget_progress", "pbtotal",
                  "llsize", "lsize", "bcancel"]


def item(wine, top, name):
    return wine.driver("item", top, IDS[name])["hwnd"]


def test_cancel_mid_build_deletes_the_target(wine, maker, fresh_key, large_tree, tmp_path):
    target = tmp_path / "big.exe"
    m = maker()
    m.set_text("esource", win_path(large_tree))
    m.set_text("etarget", win_path(target))
    m.click("bmake")
    progress = wine.find_window(cls="Tfprogress", timeout=20)
    assert progress and progress["text_u"] == "Tolvane 5.2"
    assert (progress["client_width"], progress["client_height"]) == (632, 152)
    assert not progress["style"] & 0x00080000  # no system menu, so no close box

    # While the build runs the window answers only at its message-loop turns (once per block),
    # so mid-build the test asks as little as it can: the size line and the total bar.
    lsize = item(wine, progress["hwnd"], "lsize")
    size = wait_until(lambda: SIZE_LINE.match(wine.get_text(lsize).decode("gbk")), 60, 0.1)
    assert size, "no size line"
    one_processor(m)
    assert size.group(4) == "640.00 MB" and int(size.group(7)) < 100
    total = wine.send_message(item(wine, progress["hwnd"], "pbtotal"), PBM_GETPOS)["result"]
    assert 0 <= total < 1000
    wine.click(item(wine, progress["hwnd"], "bcancel"))

    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "警告"
    assert box.text_u == "Tolvane 已中止 aborted\r\n目标自解压文件已被删除"
    assert not target.exists()
    # The window still stands behind the warning box, as the build left it.
    c = named(wine.children(progress["hwnd"]), PROGRESS_NAMES)
    expect = {"lfile": ("文件进度:", [16, 16]), "ltotal": ("总进度:", [16, 64]),
              "llsize": ("处理的字节:", [16, 120]), "bcancel": ("取消", [544, 112, 617, 137]),
              "ltarget_progress": (win_path(target), [104, 64]),
              "pbfile": ("", [16, 32, 617, 49]), "pbtotal": ("", [16, 80, 617, 97])}
    for name, (text, place) in expect.items():
        assert c[name]["text_u"] == text and c[name]["rect"][:len(place)] == place, name
    assert c["lsource_progress"]["rect"][:3] == [104, 16, 617]
    assert c["lsource_progress"]["text_u"].startswith(win_path(large_tree) + "\\part")
    assert c["lsize"]["rect"][:2] == [108, 120] and SIZE_LINE.match(c["lsize"]["text_u"])
    assert not m.window()["enabled"]  # modal
    wine.answer_box("ok")
    assert wine.wait_gone(progress["hwnd"], 20)
    assert m.process.poll() is None and m.window()["enabled"]
    assert m.text("esource") == win_path(large_tree)  # the window keeps its values


def one_processor(m):
    """Puts the maker and its threads on one processor, so that a build of the large tree lasts
    long enough for a test to act in the middle of it (on every processor it packs the tree in a
    few seconds). Called once the build runs: Wine gives every new thread the whole machine."""
    harness.pin_to_one_processor(m.process)


def start_large_build(wine, m, source, target):
    """Presses bmake for source and target; returns the progress window once its size line shows,
    that is once the build is past its first block."""
    m.set_text("esource", win_path(source))
    m.set_text("etarget", win_path(target))
    m.click("bmake")
    progress = wine.find_window(cls="Tfprogress", timeout=20)
    assert progress
    lsize = item(wine, progress["hwnd"], "lsize")
    assert wait_until(lambda: SIZE_LINE.match(wine.get_text(lsize).decode("gbk")), 60, 0.1)
    one_processor(m)
    return progress, lsize


def two_more_size_lines(wine, lsize):
    """Waits until the size line has changed twice (the build has had two more message-loop
    turns) or a box has shown; true unless 60 seconds pass first."""
    lines = [wine.get_text(lsize)]

    def more():
        text = wine.get_text(lsize)
        if text != lines[-1]:
            lines.append(text)
        return len(lines) >= 3 or wine.wait_box(timeout=0.1) is not None

    return wait_until(more, 60, 0.1)


def cancel_build(wine, progress):
    wine.click(item(wine, progress["hwnd"], "bcancel"))
    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "警告"
    wine.answer_box("ok")
    assert wine.wait_gone(progress["hwnd"], 20)


def test_main_window_does_nothing_while_a_build_runs(wine, maker, fresh_key, large_tree,
                                                     tmp_path):
    target = tmp_path / "big.exe"
    m = maker()
    # Mid-build every message waits for a message-loop turn: the controls are looked up before.
    c = {name: ch["hwnd"] for name, ch in m.controls().items()}
    progress, lsize = start_large_build(wine, m, large_tree, target)
    saved = saved_values(wine, tmp_path)  # the press that started the build saved these
    assert ("CmdParameters", "REG_SZ", "") in saved

    # Enter in an edit, a click on bmake and F1 all reach the main window at the build's next
    # message-loop turn. Two later size lines show that the turn has come and gone.
    wine.set_text(c["ecmdparameters"], "second press")
    wine.key(c["esource"], "enter")
    wine.click(c["bmake"])
    wine.key(c["etarget"], "f1")
    assert two_more_size_lines(wine, lsize)
    assert wine.wait_box(timeout=0.5) is None  # no overwrite question
    assert wine.find_window(cls="tfabout", timeout=0.5) is None
    assert saved_values(wine, tmp_path) == saved  # not saved again
    assert wine.find_window(cls="Tfprogress", timeout=0.5)["hwnd"] == progress["hwnd"]

    cancel_build(wine, progress)
    assert wine.wait_box(timeout=2) is None
    assert m.process.poll() is None and m.window()["enabled"]
    assert not target.exists()


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    """Tens of thousands of empty files: a tree whose scan takes some seconds under Wine, with
    message-loop turns all along."""
    root = tmp_path_factory.mktemp("many") / "src"
    for d in range(250):
        folder = root / ("d%03d" % d)
        folder.mkdir(parents=True)
        for f in range(400):
            (folder / ("f%03d.txt" % f)).write_bytes(b"")
    return root


@pytest.mark.parametrize("old_target", [True, False])
def test_cancel_during_the_scan_makes_its_warning_true(wine, maker, fresh_key, many_files,
                                                       tmp_path, old_target):
    target = tmp_path / "t.exe"
    if old_target:
        target.write_bytes(b"an archive the user agreed to replace")
    m = maker()
    m.set_text("esource", win_path(many_files))
    m.set_text("etarget", win_path(target))
    m.click("bmake")
    if old_target:
        question = wine.wait_box(timeout=20)
        assert question is not None and question.caption_u == "确认"
        wine.answer_box("yes")
    progress = wine.find_window(cls="Tfprogress", timeout=20)
    assert progress
    wine.click(item(wine, progress["hwnd"], "bcancel"))
    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "警告"
    # The cancel came while the tree was listed: no file was started.
    assert wine.get_text(item(wine, progress["hwnd"], "lsource_progress")) == b"Initialization..."
    if old_target:
        assert box.text_u == "Tolvane 已中止 aborted\r\n目标自解压文件已被删除"
    else:
        assert box.text_u == "Tolvane 已中止 aborted\r\n目标自解压文件未被创建"
    assert not target.exists()
    wine.answer_box("ok")
    assert wine.wait_gone(progress["hwnd"], 20)
    assert m.process.poll() is None and m.window()["enabled"]


def test_enter_that_started_a_build_never_cancels_it(wine, maker, fresh_key, large_tree,
                                                     tmp_path):
    target = tmp_path / "big.exe"
    m = maker()
    m.set_text("esource", win_path(large_tree))
    m.set_text("etarget", win_path(target))
    m.wait_idle()
    # Enter on the focused make button, held for half a second (the keyboard repeats it), then
    # pressed twice more at once: every one of these key-downs after the first reaches the
    # progress window, whose Cancel has the focus.
    assert m.focused() == ["bmake"]
    wine.hold_key(m.hwnd, "enter", 15, 33, taps=2)
    progress = wine.find_window(cls="Tfprogress", timeout=20)
    assert progress
    lsize = item(wine, progress["hwnd"], "lsize")
    assert wait_until(lambda: SIZE_LINE.match(wine.get_text(lsize).decode("gbk")), 60, 0.1)
    one_processor(m)
    assert two_more_size_lines(wine, lsize)
    assert wine.wait_box(timeout=0.5) is None, "the build was cancelled"
    assert wine.find_window(cls="Tfprogress", timeout=0.5)["hwnd"] == progress["hwnd"]
    # An Enter pressed afresh, later, is the focused Cancel's.
    wine.key(progress["hwnd"], "enter")
    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "警告"
    wine.answer_box("ok")
    assert wine.wait_gone(progress["hwnd"], 20)
    assert not target.exists()


@pytest.mark.parametrize("press", ["space", "esc"])
def test_space_and_esc_cancel_at_once(wine, maker, fresh_key, large_tree, tmp_path, press):
    target = tmp_path / "big.exe"
    m = maker()
    progress, lsize = start_large_build(wine, m, large_tree, target)
    wine.key(progress["hwnd"], press)
    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "警告"
    assert box.text_u == "Tolvane 已中止 aborted\r\n目标自解压文件已被删除"
    wine.answer_box("ok")
    assert wine.wait_gone(progress["hwnd"], 20)
    assert not target.exists()


def test_close_request_during_a_build_cancels_it_and_ends(wine, maker, fresh_key, large_tree,
                                                          tmp_path):
    target = tmp_path / "big.exe"
    m = maker()
    progress, lsize = start_large_build(wine, m, large_tree, target)
    # What "End task" and taskkill without /f send: WM_CLOSE to the main window.
    wine.close_window(m.hwnd)
    # The build stops at its next turn and the program ends, without a box to answer.
    assert wine.wait_exit(m.process, timeout=60) == 0
    assert not target.exists()


def test_close_request_during_the_overwrite_question_ends_after_it(wine, maker, fresh_key,
                                                                  tmp_path):
    src = harness.make_tree(tmp_path / "src", {"a.txt": b"a"})
    target = tmp_path / "t.exe"
    target.write_bytes(b"old")
    m = maker()
    m.set_text("esource", win_path(src))
    m.set_text("etarget", win_path(target))
    m.click("bmake")
    box = wine.wait_box(timeout=20)
    assert box is not None and box.caption_u == "确认"
    wine.close_window(m.hwnd)
    # The question stays to be answered; whatever the answer, nothing is built and the program
    # then ends.
    assert wine.window(box.hwnd)["visible"]
    wine.answer_box("yes")
    assert wine.wait_exit(m.process, timeout=30) == 0
    assert target.read_bytes() == b"old"


def test_progress_labels_show_the_end_of_a_long_path(wine, maker, fresh_key, large_tree,
                                                     tmp_path):
    tail = "last_folder\\the_archive.exe"
    target = tmp_path / ("a_rather_long_folder_name_" * 3) / "last_folder" / "the_archive.exe"
    m = maker()
    progress, lsize = start_large_build(wine, m, large_tree, target)
    label = named(wine.children(progress["hwnd"]), ["ltarget_progress"])["ltarget_progress"]
    assert label["text_u"] == win_path(target)
    rect = on_screen(wine.window(progress["hwnd"]), label)
    whole = grey_area(wine, rect, tmp_path, "whole")
    # The same label with only the end of the path, which fits: right-aligned, it must draw
    # the same pixels as the end of the whole path did. A round trip after the change lets the
    # window repaint at the turn that takes it.
    wine.set_text(label["hwnd"], tail)
    wine.get_text(label["hwnd"])
    end = grey_area(wine, rect, tmp_path, "end")
    cancel_build(wine, progress)

    drawn = ink_columns(end)
    assert drawn and drawn[0] > 20 and drawn[-1] > len(end[0]) - 10, drawn[:1] + drawn[-1:]
    differ = [y for y in range(len(end)) if whole[y][drawn[0]:] != end[y][drawn[0]:]]
    assert differ == [], "rows that differ at the end of the path"
    # Left of that, the whole path goes on to the label's left edge, cut off there.
    assert ink_columns(whole)[0] < 3


def test_build_error_shows_one_box_and_the_window_stays(wine, maker, fresh_key, tmp_path):
    src = harness.make_tree(tmp_path / "src", {"a.txt": b"a"})
    blocker = tmp_path / "blocker"
    blocker.write_bytes(b"a file where the target's folder should be")
    m = maker()
    m.set_text("esource", win_path(src))
    m.set_text("etarget", win_path(blocker / "t.exe"))
    m.click("bmake")
    box = wine.wait_box(timeout=60)
    assert box is not None and box.caption_u == "错误" and box.icon == "error"
    wine.answer_box("ok")
    assert wine.wait_box(timeout=2) is None
    assert wine.find_window(cls="Tfprogress", timeout=0.5) is None
    assert m.process.poll() is None and m.window()["enabled"]


# ------------------------------------------------------------------ help, variables, about

HELP_ROWS = [
    "用法:",
    "tolvane.exe [switches] <param1> <param2> [param3] [param4]",
    "",
    "强制性参数:",
    "param1 - Source folder",
    "param2 - Target SFX file",
    "",
    "可选参数:",
    "param3 - Only with -me and -fm: Custom folder",
    "param3 - Only with -mf: Executable file",
    "param4 - Only with -mf and -fm: Custom folder",
    "",
    "可选:",
    "-me - Extraction mode: Extract files into specified folder - do not delete",
    "      extracted files (default value)",
    "-mf - Extraction mode: Extract files into specified folder, launch",
    "      executable file and delete extracted files on system reboot",
    "-ft - Extraction folder: Temporary folder (default value)",
    "-fd - Extraction folder: Desktop folder",
    "-fp - Extraction folder: Documents folder",
    "-fc - Extraction folder: Current folder",
    "-fm - Extraction folder: Custom folder (specify the folder as param3/4)",
    "-e  - Only with -me: Open extracted folder in the explorer after extraction ",
    "-s  - Silent extraction mode",
    "-d  - Self destructing mode",
    "-o  - Automatically overwrite target file, if exists",
    "-c  - Do not show message box when SFX file is created",
    "-h  - Hide main form of the application",
    "",
    "示例:",
    'tolvane.exe -me -fd -e "C:\\Source" "C:\\TargetFile.exe"',
    'tolvane.exe -mf -ft -o -c "C:\\Source" "C:\\TargetFile.exe" "C:\\Source\\setup.exe"',
]


def open_help(wine, m):
    m.click_link("lcmdline")
    h = wine.find_window(cls="Tfcmdline", timeout=10)
    assert h
    return h, named(wine.children(h["hwnd"]), ["mcmdline", "bclose"])


def test_help_window(wine, maker):
    m = maker()
    h, c = open_help(wine, m)
    assert h["text_u"] == "Tolvane 5.2 - 命令行支持"
    assert (h["client_width"], h["client_height"]) == (720, 568)
    assert c["mcmdline"]["rect"] == [8, 8, 713, 529]
    assert c["bclose"]["rect"] == [640, 536, 713, 561] and c["bclose"]["text_u"] == "关闭"
    assert c["mcmdline"]["text_u"].split("\r\n") == HELP_ROWS
    assert len(HELP_ROWS) == 32
    assert c["mcmdline"]["style"] & ES_READONLY
    assert c["bclose"]["focused"]
    wine.type_text(c["mcmdline"]["hwnd"], "changed")
    assert wine.get_text(c["mcmdline"]["hwnd"]).decode("gbk").split("\r\n") == HELP_ROWS

    # Enter on the focused close button, Esc in the text box, and a click each close it.
    wine.key(h["hwnd"], "enter")
    assert wine.wait_gone(h["hwnd"], 10)
    h, c = open_help(wine, m)
    wine.key(c["mcmdline"]["hwnd"], "esc")
    assert wine.wait_gone(h["hwnd"], 10)
    h, c = open_help(wine, m)
    wine.click(c["bclose"]["hwnd"])
    assert wine.wait_gone(h["hwnd"], 10)
    assert m.process.poll() is None


def test_help_window_keyboard(wine, maker):
    m = maker()
    h, c = open_help(wine, m)
    memo = c["mcmdline"]["hwnd"]

    def focused():
        now = named(wine.children(h["hwnd"]), ["mcmdline", "bclose"])
        return [n for n in now if now[n].get("focused")]

    # From bclose, where the window opens, Tab and Shift+Tab cycle between the text and the
    # button, each step from where the last one left the focus. Shift goes in as real input,
    # since the controls read the key state.
    assert focused() == ["bclose"]
    steps = [("", "mcmdline"), ("", "bclose"), ("shift", "mcmdline"), ("shift", "bclose"),
             ("", "mcmdline"), ("shift", "bclose"), ("shift", "mcmdline")]
    for mods, want in steps:
        wine.key(h["hwnd"], "tab", mods, real_input=bool(mods))
        assert wait_until(lambda: focused() == [want], 10), (mods, want, focused())

    # Enter in the text keeps the window: the Tab sent after it is still handled there.
    wine.key(h["hwnd"], "enter")
    wine.key(h["hwnd"], "tab")
    assert wait_until(lambda: focused() == ["bclose"], 10)
    assert wine.window(h["hwnd"])["visible"]
    assert wine.get_text(memo).decode("gbk").split("\r\n") == HELP_ROWS

    # Esc closes it from either control.
    wine.key(h["hwnd"], "esc")
    assert wine.wait_gone(h["hwnd"], 10)
    h, c = open_help(wine, m)
    wine.key(h["hwnd"], "tab")
    assert wait_until(lambda: focused() == ["mcmdline"], 10)
    wine.key(h["hwnd"], "esc")
    assert wine.wait_gone(h["hwnd"], 10)
    assert m.process.poll() is None


def open_viewer(wine, m):
    m.click("benvvars")
    v = wine.find_window(cls="Tfenvvars", timeout=10)
    assert v
    c = named(wine.children(v["hwnd"]), ["vleenvvars", "ltip", "envbclose"])
    return v, c, wine.driver("listview", c["vleenvvars"]["hwnd"])


COLOURS = r"HKCU\Control Panel\Colors"


def colour_value(wine, name):
    """A system colour as the prefix's registry holds it ("R G B"), or None."""
    out = subprocess.run(["wine", "reg", "query", COLOURS, "/v", name], env=wine.env(),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
    found = re.search(rb"REG_SZ\s+(\d+ \d+ \d+)", out)
    return found.group(1).decode() if found else None


def ink_colour(wine, rect, tmp_path):
    """The colour of the screen inside rect that is farthest from the area's commonest colour
    (its background): the colour a text there is drawn in."""
    shot = wine.screenshot(tmp_path / "ink.png")
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    raw = subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (width, height, rect[0],
                          rect[1]), "+repage", "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
    background = max(set(pixels), key=pixels.count)
    return max(pixels, key=lambda p: sum((a - b) ** 2 for a, b in zip(p, background)))


@pytest.mark.parametrize("hot, drawn", [
    ("224 224 224", "window text"),  # Wine's light grey on the grey face: unreadable
    ("0 102 204", "hot"),            # a blue that reads on it
])
def test_environment_tip_colour_reads(wine, maker, fresh_key, tmp_path, hot, drawn):
    """The tip keeps the hot-tracking colour where it contrasts enough with the button face, else
    takes the window text colour."""
    saved = colour_value(wine, "HotTrackingColor")
    text = colour_value(wine, "WindowText") or "0 0 0"
    assert reg(wine, "add", COLOURS, "/v", "HotTrackingColor", "/t", "REG_SZ", "/d", hot,
               "/f") == 0
    wine.restart_server()
    try:
        m = maker()
        v, c, _ = open_viewer(wine, m)
        wine.send_message(v["hwnd"], 0)
        want = hot if drawn == "hot" else text
        got = ink_colour(wine, on_screen(v, c["ltip"]), tmp_path)
        assert got == tuple(int(x) for x in want.split()), (hot, drawn)
        wine.key(v["hwnd"], "esc")
        assert wine.wait_gone(v["hwnd"], 10)
        m.end()
    finally:
        if saved:
            reg(wine, "add", COLOURS, "/v", "HotTrackingColor", "/t", "REG_SZ", "/d", saved, "/f")
        else:
            reg(wine, "delete", COLOURS, "/v", "HotTrackingColor", "/f")
        wine.restart_server()


def test_environment_viewer_picks_into_the_custom_folder(wine, maker, fresh_key):
    env = {"TVGUI_PATHLIKE": "C:\\Windows", "TVGUI_EQ": "1=2"}
    m = maker(env=env)
    m.click("rbcustom")
    v, c, lv = open_viewer(wine, m)
    assert v["text_u"] == "Tolvane 5.2 - 这台计算机上的环境变量"
    assert (v["client_width"], v["client_height"]) == (720, 568)
    assert [(col["text_u"], col["width"]) for col in lv["columns"]] == [("变量", 184),
                                                                         ("当前值", 515)]
    assert c["ltip"]["text_u"] == "提示：使用双击或按 Enter 键变量名复制到自定义文件夹编辑行"
    assert c["vleenvvars"]["focused"] and lv["current"] == 0
    rows = [r["cells_u"] for r in lv["rows"]]
    assert ["%TVGUI_PATHLIKE%", "C:\\Windows"] in rows
    assert ["%TVGUI_EQ%", "1=2"] in rows
    assert all(r[0].startswith("%") and r[0].endswith("%") for r in rows)

    # Esc and the close button leave the edit unchanged, but focused.
    m.set_text("ecustomdir", "abcXYZ")
    wine.key(c["vleenvvars"]["hwnd"], "esc")
    assert wine.wait_gone(v["hwnd"], 10)
    v, c, lv = open_viewer(wine, m)
    wine.click(c["envbclose"]["hwnd"])
    assert wine.wait_gone(v["hwnd"], 10)
    m.wait_idle()
    assert m.text("ecustomdir") == "abcXYZ" and m.focused() == ["ecustomdir"]

    # Enter picks the current row, in place of the edit's selection.
    wine.send_message(m.hwnd_of("ecustomdir"), EM_SETSEL, 3, 6)
    v, c, lv = open_viewer(wine, m)
    index = rows.index(["%TVGUI_EQ%", "1=2"])
    for _ in range(index):
        wine.key(c["vleenvvars"]["hwnd"], "down")
    wine.key(c["vleenvvars"]["hwnd"], "enter")
    assert wine.wait_gone(v["hwnd"], 10)
    m.wait_idle()
    assert m.text("ecustomdir") == "abc%TVGUI_EQ%"
    assert m.focused() == ["ecustomdir"]

    # A double-click on a title does nothing; one on a data row picks it, at the caret.
    v, c, lv = open_viewer(wine, m)
    rect = lv["rows"][1]["screen"]
    top = wine.window(c["vleenvvars"]["hwnd"])["client"]
    wine.driver("mouse", top[0] + 40, top[1] + 6, "double")
    time.sleep(0.5)
    assert wine.window(v["hwnd"])["visible"]
    wine.driver("mouse", rect[0] + 40, (rect[1] + rect[3]) // 2, "double")
    assert wine.wait_gone(v["hwnd"], 10)
    m.wait_idle()
    assert m.text("ecustomdir") == "abc%TVGUI_EQ%" + lv["rows"][1]["cells_u"][0]


@pytest.fixture
def shell_recorder(wine, tmp_path):
    """Points the shell's http and mailto handlers at the driver's recorder; gives the file of
    what was opened. The prefix's own handlers come back afterwards."""
    record = tmp_path / "opened.txt"
    driver = win_path(harness.find_driver())
    saved = {}
    for protocol in ("http", "mailto"):
        key = r"HKLM\Software\Classes\%s\shell\open\command" % protocol
        p = subprocess.run(["wine", "reg", "query", key, "/ve"], env=wine.env(),
                           stdout=subprocess.PIPE, timeout=60)
        m = re.search(rb"REG_(?:EXPAND_)?SZ\s+(.*?)\r?\n", p.stdout)
        saved[key] = m.group(1).decode("gbk") if p.returncode == 0 and m else None
        reg(wine, "add", key, "/ve", "/d", '"%s" record %s "%%1"' % (driver, win_path(record)),
            "/f")
    yield record
    for key, value in saved.items():
        if value is None:
            reg(wine, "delete", key, "/f")
        else:
            reg(wine, "add", key, "/ve", "/d", value, "/f")


def opened(record, count):
    wait_until(lambda: record.exists() and len(record.read_text().splitlines()) >= count, 20)
    return record.read_text().splitlines() if record.exists() else []


def test_links_open_through_the_shell(wine, maker, shell_recorder):
    m = maker()
    m.click_link("lweb")
    assert opened(shell_recorder, 1) == ["http://quennix.example/"]
    m.click_link("ldonate")
    assert opened(shell_recorder, 2)[1] == "http://quennix.example/donate/"


def test_about_box(wine, tolvane, tmp_path, shell_recorder):
    # A maker file last changed in 2011 shows 2011 whatever today's date is.
    old = tmp_path / "maker" / "tolvane.exe"
    old.parent.mkdir()
    old.write_bytes(tolvane.read_bytes())
    stamp = time.mktime((2011, 6, 15, 12, 0, 0, 0, 0, -1))
    os.utime(old, (stamp, stamp))
    m = Maker(wine, old)
    try:
        wine.key(m.hwnd, "f1")
        about = wine.find_window(cls="tfabout", timeout=10)
        assert about["text_u"] == "About..."
        # Described as 264 by 208, widened where its texts need it (the layout's rules are
        # measured in test_gui_dpi).
        assert about["client_width"] >= 264 and about["client_height"] == 208
        children = wine.children(about["hwnd"])
        texts = {c["text_u"]: c for c in children if c["class"] == "Static" and c["text_u"]}
        # The links stand right of the wider label, one below the other.
        link_left = texts["E-mail:"]["rect"][2] + 8
        expect = {"Tolvane": (64, 16), "Version 5.2.38.122": (64, 45), "Freeware": (64, 72),
                  "Copyright (C) Quennix 2011": (64, 88), "Web:": (64, 116),
                  "http://quennix.example/tolvane": (link_left, 116), "E-mail:": (64, 136),
                  "tolvane@quennix.example": (link_left, 136)}
        for text, place in expect.items():
            assert text in texts, (text, sorted(texts))
            assert tuple(texts[text]["rect"][:2]) == place, text
            assert texts[text]["rect"][2] <= about["client_width"] - 16, text  # fits the box
        # The title is really bold: its stems are at least a sixth of its 19-pixel height
        # (a face without a bold style, thickened by the font engine, stays near an eighth).
        title = grey_area(wine, on_screen(about, texts["Tolvane"]), tmp_path, "title")
        assert stroke_width(title) >= 19 / 6
        button = [c for c in children if c["class"] == "Button"]
        assert len(button) == 1 and button[0]["text_u"] == "OK"
        ok = button[0]["rect"]
        assert ok[1] == 168 and ok[2] - ok[0] == 75 and button[0]["focused"]
        assert abs(ok[0] + ok[2] - about["client_width"]) <= 1  # in the middle

        for link, count, want in (("http://quennix.example/tolvane", 1,
                                   "http://quennix.example/tolvane"),
                                  ("tolvane@quennix.example", 2,
                                   "mailto:tolvane@quennix.example")):
            h = texts[link]["hwnd"]
            wine.post_message(h, WM_LBUTTONDOWN, 1, 0x00030003)
            wine.post_message(h, WM_LBUTTONUP, 0, 0x00030003)
            assert opened(shell_recorder, count)[count - 1] == want
            assert wine.window(about["hwnd"])["visible"]  # the box stays open
        wine.key(about["hwnd"], "esc")
        assert wine.wait_gone(about["hwnd"], 10)
    finally:
        m.end()
