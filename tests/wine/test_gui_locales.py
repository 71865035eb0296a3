"""Texts that read right whatever the system's code page: the maker's windows and boxes under a
Simplified Chinese, an English and a Russian system (code pages 936, 1252, 1251), read back with
the wide calls; file names stay ANSI text of the system code page. The extractor's status lines
in the language of each of those systems. The help text's columns and the about box's layout
under those and a Japanese system (932), where the fonts the windows ask for resolve to other
faces."""

import subprocess

import pytest

import harness
from harness import win_path
from test_gui import HELP_ROWS, LAYOUT, MAIN_NAMES, fresh_key, named  # noqa: F401
from test_gui_dpi import about_faults, assert_help_in_columns
from test_stub import short_dir, stuck_window_archive  # noqa: F401 (a fixture)

LOCALES = ["zh_CN.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"]
LAYOUT_LOCALES = LOCALES + ["ja_JP.UTF-8"]


class LocaleMaker:
    """tolvane.exe started with the system in one locale."""

    def __init__(self, wine, exe, lang):
        self.wine, self.lang = wine, lang
        self.process = wine.start(exe, lang=lang)
        win = wine.find_window(cls="Tftolvane", timeout=30, lang=lang)
        assert win, "the main window did not show"
        self.hwnd = win["hwnd"]

    def controls(self):
        return named(self.wine.children(self.hwnd, lang=self.lang), MAIN_NAMES)

    def end(self):
        if self.process.poll() is None:
            self.wine.close_window(self.hwnd)
            self.process.wait(20)


@pytest.mark.parametrize("lang", LOCALES)
def test_maker_texts_read_right_in_every_code_page(wine, tolvane, fresh_key, tmp_path, lang):  # noqa: F811
    acp = wine.folders(lang=lang)["acp"]
    assert acp == {"zh": 936, "en": 1252, "ru": 1251}[lang[:2]], "locale not generated?"
    m = LocaleMaker(wine, tolvane, lang)
    try:
        c = m.controls()
        for name, text, *_ in LAYOUT:
            if name != "lweb":
                assert c[name]["text_u"] == text, (lang, name)

        # A file name goes into the window and out into a box as text of the system code page;
        # the box's caption and the maker's own question are drawn from their Chinese texts.
        folder = tmp_path / ("src-" + {"zh": "数据", "en": "données", "ru": "данные"}[lang[:2]])
        harness.make_tree(folder, {"a.txt": b"a"})
        target = tmp_path / "t.exe"
        target.write_bytes(b"old")
        wine.set_text(c["esource"]["hwnd"], win_path(folder))
        wine.set_text(c["etarget"]["hwnd"], win_path(target))
        wine.click(c["bmake"]["hwnd"])
        box = wine.wait_box(timeout=20, lang=lang)
        assert box is not None
        assert (box.caption_u, box.text_u) == ("确认", "该文件己经存在，你要覆盖它吗?")
        wine.answer_box("no", lang=lang)
        missing = tmp_path / "nowhere"
        wine.set_text(c["esource"]["hwnd"], win_path(missing / folder.name))
        wine.click(c["bmake"]["hwnd"])
        box = wine.wait_box(timeout=20, lang=lang)
        assert box is not None and box.caption_u == "错误"
        assert box.text_u == ("The source folder does not exist\r\n\r\n" +
                              win_path(missing / folder.name) + "\\")
        wine.answer_box("ok", lang=lang)

        # The help window's Chinese rows and the about box.
        wine.post_message(c["lcmdline"]["hwnd"], 0x201, 1, 0x00030003)
        wine.post_message(c["lcmdline"]["hwnd"], 0x202, 0, 0x00030003)
        help_window = wine.find_window(cls="Tfcmdline", timeout=10, lang=lang)
        assert help_window["text_u"] == "Tolvane 5.2 - 命令行支持"
        parts = named(wine.children(help_window["hwnd"], lang=lang), ["mcmdline", "bclose"])
        assert parts["mcmdline"]["text_u"].split("\r\n") == HELP_ROWS
        assert parts["bclose"]["text_u"] == "关闭"
        wine.key(help_window["hwnd"], "esc")
        assert wine.wait_gone(help_window["hwnd"], 10)
    finally:
        m.end()


@pytest.mark.parametrize("lang", LAYOUT_LOCALES)
def test_help_columns_and_about_box_in_every_locale(wine, tolvane, fresh_key, lang):  # noqa: F811
    assert wine.folders(lang=lang)["acp"] == {"zh": 936, "en": 1252, "ru": 1251,
                                              "ja": 932}[lang[:2]], "locale not generated?"
    m = LocaleMaker(wine, tolvane, lang)
    try:
        c = m.controls()
        wine.post_message(c["lcmdline"]["hwnd"], 0x201, 1, 0x00030003)
        wine.post_message(c["lcmdline"]["hwnd"], 0x202, 0, 0x00030003)
        help_window = wine.find_window(cls="Tfcmdline", timeout=10, lang=lang)
        assert_help_in_columns(wine, help_window["hwnd"], lang)
        wine.key(help_window["hwnd"], "esc")
        assert wine.wait_gone(help_window["hwnd"], 10)

        wine.key(m.hwnd, "f1")
        about = wine.find_window(cls="tfabout", timeout=10, lang=lang)
        assert about_faults(wine, about, m.hwnd, lang) == [], lang
        wine.key(about["hwnd"], "esc")
        assert wine.wait_gone(about["hwnd"], 10)
    finally:
        m.end()


def client_picture(wine, hwnd, path):
    """The window's client area as raw RGB bytes, from a picture of the screen."""
    client = wine.window(hwnd)["client"]
    shot = wine.screenshot(path)
    return subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (
        client[2] - client[0], client[3] - client[1], client[0], client[1]), "+repage",
        "-depth", "8", "rgb:-"], check=True, stdout=subprocess.PIPE).stdout


def test_main_window_draws_alike_in_every_code_page(wine, tolvane, fresh_key,  # noqa: F811
                                                    tmp_path):
    # Every text has glyphs in every code page: the fonts ask for the Chinese character set,
    # so the same faces draw the same pixels as on a Chinese system.
    pictures = {}
    for lang in LOCALES:
        m = LocaleMaker(wine, tolvane, lang)
        try:
            wine.send_message(m.hwnd, 0)  # everything posted before has been handled
            pictures[lang] = client_picture(wine, m.hwnd, tmp_path / (lang + ".png"))
        finally:
            m.end()
    assert pictures["en_US.UTF-8"] == pictures["zh_CN.UTF-8"]
    assert pictures["ru_RU.UTF-8"] == pictures["zh_CN.UTF-8"]


@pytest.mark.parametrize("lang, lines", [
    ("zh_CN.UTF-8", ["初始化", "请稍候..."]),  # the Simplified row, in code page 936
    ("en_US.UTF-8", ["Initialization", "Please wait..."]),
    ("ru_RU.UTF-8", ["Инициализация", "Пожалуйста, подождите..."]),
])
def test_extractor_status_lines_read_right(wine, sfxhead, short_dir, lang, lines):  # noqa: F811
    archive = stuck_window_archive(sfxhead, short_dir, "l%s.exe" % lang[:2])
    p = wine.start(archive, lang=lang)
    wine.expect_box(p, timeout=60, lang=lang)
    win = wine.find_window(cls="tvsfxwindowclass", timeout=10, lang=lang)
    # The window's text is its two status lines, as it draws them.
    assert win["text_u"].split("\n") == lines
    wine.answer_box("ok", lang=lang)
    assert p.wait(60) == 23
