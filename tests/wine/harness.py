"""Runs the Windows programs under Wine on a private X display and works their windows.

One `Wine` object serves a whole test session: it starts an Xvfb display unless one is given,
boots the 32-bit prefix once, keeps one wineserver running, and stops both at the end. Programs are
started with `run` (wait for the exit code) or `start` (a Popen to work with while it runs); the
Windows-side driver `tdriver.exe` reads and presses message boxes and other windows.

Environment:
  WINEPREFIX         prefix to use (default <repo>/build/wineprefix)
  WINE_TEST_DISPLAY  X display to use in a run without xdist workers (default, and always under
                     workers: a private Xvfb started here)
  TV_DIST            folder holding tolvane.exe, sfxhead.exe, selfdelete.exe (default <repo>/dist)
  TV_TDRIVER         path of tdriver.exe (default <repo>/build/win/tests/wine/driver/tdriver.exe)
  WINE_TEST_LANG     locale for the programs (default zh_CN.UTF-8)
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Wine draws the buttons of every caption in the Marlett font, which Debian ships in fonts-wine
# (scripts/setup installs it). Debian's Wine looks for that package's fonts in /usr/share/fonts
# rather than where the package puts them, so each prefix gets Marlett in its Windows font folder,
# where Windows keeps it too; without it the buttons show as the letters "0", "1" and "r".
MARLETT = Path("/usr/share/wine/fonts/marlett.ttf")

# Message box button ids.
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7


def _end_with_parent():
    """In a child process: be ended when the test session's process goes, however it ends."""
    try:
        import ctypes
        import signal
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class DriverError(RuntimeError):
    pass


def win_path(path):
    """Windows name of a Linux path through the Z: drive, which maps the Linux root."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def find_driver():
    """tdriver.exe, built by scripts/build with the Windows programs."""
    path = Path(os.environ.get("TV_TDRIVER") or ROOT / "build/win/tests/wine/driver/tdriver.exe")
    if not path.exists():
        raise FileNotFoundError("%s not built (scripts/test-wine builds it)" % path)
    return path


def find_test_program():
    """texit.exe, the small GUI program the run-mode tests put into archives; built beside the
    driver."""
    path = find_driver().parent / "texit.exe"
    if not path.exists():
        raise FileNotFoundError("texit.exe not built (scripts/test-wine builds it)")
    return path


class Box:
    """A message box as the driver reads it; texts are the raw ANSI bytes of the box."""

    def __init__(self, data):
        self.data = data
        self.hwnd = data["hwnd"]
        self.pid = data["pid"]
        self.caption = bytes.fromhex(data["caption"])
        self.text = bytes.fromhex(data["text"])
        self.caption_u = data["caption_u"]
        self.text_u = data["text_u"]
        self.icon = data["icon"]
        self.buttons = data["buttons"]
        self.button_ids = [b["id"] for b in self.buttons]
        # The default button (the one Enter presses): the one drawn as default.
        self.default_id = next((b["id"] for b in self.buttons if b["default"]), 0)

    def __repr__(self):
        return "Box(caption=%r, text=%r, icon=%s, buttons=%s, default=%s)" % (
            self.caption_u, self.text_u, self.icon, self.button_ids, self.default_id)


class WindowWatch:
    def __init__(self, proc):
        self.proc = proc

    def result(self, stop=True, timeout=60):
        """The window found (driver JSON), or None. With `stop`, a watch still waiting is ended
        now; without, it runs to its own timeout."""
        if stop and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
            return None
        out, _ = self.proc.communicate(timeout=timeout)
        lines = out.decode("utf-8", "replace").strip().splitlines()
        data = json.loads(lines[-1]) if lines else None
        return data if data and data.get("found") else None


class Wine:
    def __init__(self, prefix=None, display=None, lang=None, private_display=False):
        self.prefix = Path(prefix or os.environ.get("WINEPREFIX") or ROOT / "build/wineprefix")
        self.display = display or (None if private_display else
                                   os.environ.get("WINE_TEST_DISPLAY"))
        self.lang = lang or os.environ.get("WINE_TEST_LANG") or "zh_CN.UTF-8"
        self.dist = Path(os.environ.get("TV_DIST") or ROOT / "dist")
        self.xvfb = None
        self.server = None
        self.started = []  # Popen objects of programs started through `start`
        self._driver = None
        self._folders = {}

    # ------------------------------------------------------------ session

    def env(self, lang=None, extra=None):
        env = dict(os.environ)
        env.update(
            WINEARCH="win32",
            WINEPREFIX=str(self.prefix),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            LANG=lang or self.lang,
            DISPLAY=self.display,
        )
        # LANG alone decides the locale (and so the code page) of the Windows programs.
        for key in [k for k in env if k.startswith("LC_") or k == "LANGUAGE"]:
            del env[key]
        if extra:
            env.update(extra)
        return env

    def open(self):
        if not self.display:
            self._start_xvfb()
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        if not (self.prefix / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wineserver", "-w"], env=self.env(), timeout=300)
        fonts = self.prefix / "drive_c" / "windows" / "Fonts"
        if MARLETT.exists() and not (fonts / MARLETT.name).exists():
            fonts.mkdir(parents=True, exist_ok=True)
            shutil.copy(MARLETT, fonts / MARLETT.name)
        self._start_server()
        # A crashing program must end, not wait for someone to close Wine's crash dialog.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                        "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"],
                       env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        return self

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_end_with_parent)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _start_server(self):
        # One persistent wineserver for the session keeps every program start quick.
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=_end_with_parent)
        # A first trivial run brings up the prefix's services before any test measures time,
        # and a driver run with nowhere to write starts the desktop process, so that no later
        # program's output handles are the ones it keeps.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        try:
            driver = self._driver or find_driver()
        except FileNotFoundError:
            return
        subprocess.run(["wine", str(driver), "windows"], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def kill_programs(self):
        """Ends the programs started through `start` that still run. True if there were any."""
        stray = False
        for p in self.started:
            if p.poll() is None:
                stray = True
                p.kill()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    pass
        self.started = []
        return stray

    def restart_server(self):
        """Ends every Windows process of the prefix and starts a fresh wineserver."""
        subprocess.run(["wineserver", "-k"], env=self.env(), timeout=60)
        if self.server:
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
        self._start_server()

    def close(self):
        self.kill_programs()
        subprocess.run(["wineserver", "-k"], env=self.env(), timeout=60)
        if self.server:
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    # ------------------------------------------------------------ programs

    def exe(self, name):
        return self.dist / name

    def _command(self, exe, args):
        return ["wine", str(exe)] + [str(a) for a in args]

    def run(self, exe, args=(), timeout=60, cwd=None, lang=None, env=None):
        """Runs a program to its end and returns its exit code."""
        p = subprocess.run(self._command(exe, args), env=self.env(lang, env), cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=timeout)
        return p.returncode

    def start(self, exe, args=(), cwd=None, lang=None, env=None, cpu=None):
        """Starts a program and returns its Popen; the test waits for it or the session ends it.
        With cpu, the program runs on that processor alone, from its start (taskset -c)."""
        command = self._command(exe, args)
        if cpu is not None:
            command = ["taskset", "-c", str(cpu)] + command
        p = subprocess.Popen(command, env=self.env(lang, env), cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(p)
        return p

    # ------------------------------------------------------------ driver

    def hold_file(self, path, seconds=20):
        """Starts a Windows process that keeps the file at `path` open as a program reading it
        would (others may read and delete it, not write it) for `seconds`; returns its Popen
        once the file is open."""
        marker = Path(tempfile.mkdtemp()) / "held"
        p = self.start(self._driver or find_driver(),
                       ["hold", win_path(path), win_path(marker), str(int(seconds * 1000))])
        held = wait_until(marker.exists, 30)
        shutil.rmtree(marker.parent, ignore_errors=True)
        if not held:
            raise DriverError("the driver did not open %s" % path)
        return p

    def driver(self, *args, lang=None, timeout=60, check=True):
        """One driver command; returns its JSON answer (None when it printed nothing)."""
        if self._driver is None:
            self._driver = find_driver()
        # Output goes to files, not pipes: Wine's desktop process, when a driver run is what
        # starts it, inherits that run's standard handles, and a pipe would then never reach its
        # end while the desktop lives.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                p = subprocess.run(["wine", str(self._driver)] + [str(a) for a in args],
                                   env=self.env(lang), stdout=out, stderr=err, timeout=timeout)
            except subprocess.TimeoutExpired:
                err.seek(0)
                # With TDRIVER_TRACE=1 in the environment, stderr tells where the driver waited.
                raise DriverError("driver %r did not answer within %s s; windows: %s; trace: %s" % (
                    args, timeout, self._window_summary(),
                    err.read().decode("utf-8", "replace")[-3000:]))
            out.seek(0)
            lines = out.read().decode("utf-8", "replace").strip().splitlines()
        data = json.loads(lines[-1]) if lines else None
        if check and p.returncode == 2:
            raise DriverError("driver usage: %r" % (args,))
        return data

    def _window_summary(self):
        try:
            with tempfile.TemporaryFile() as out:
                subprocess.run(["wine", str(self._driver), "windows"], env=self.env(),
                               stdout=out, stderr=subprocess.DEVNULL, timeout=30)
                out.seek(0)
                data = json.loads(out.read().decode("utf-8", "replace").strip().splitlines()[-1])
            return [(w["hwnd"], w["class"], w["text_u"], w["pid"]) for w in data["windows"]]
        except Exception as e:  # only for the failure message
            return "unavailable (%s)" % e

    def wait_box(self, timeout=15, lang=None, pid=0):
        """The next message box, or None when none shows within `timeout` seconds."""
        data = self.driver("waitbox", int(timeout * 1000), pid, lang=lang,
                           timeout=timeout + 60)
        if not data or not data.get("found"):
            return None
        return Box(data)

    def answer_box(self, button, timeout=15, lang=None):
        """Presses a button of the current box: an id, or ok/yes/no/cancel/default/enter."""
        data = self.driver("press", button, int(timeout * 1000), lang=lang, timeout=timeout + 60)
        if not data or not data.get("ok"):
            raise DriverError("could not press %r: %r" % (button, data))
        return data

    def wait_exit(self, p, timeout=60, lang=None):
        """Waits for a started program to end without showing any message box; returns its exit
        code. A box that shows fails the test (after answering it, so the program can end)."""
        end = time.monotonic() + timeout
        while True:
            rc = p.poll()
            if rc is not None:
                return rc
            box = self.wait_box(timeout=0.5, lang=lang)
            if box is not None and p.poll() is None:
                try:
                    self.answer_box("default", timeout=2, lang=lang)
                except DriverError:
                    pass
                raise AssertionError("unexpected message box: %r" % box)
            if time.monotonic() > end:
                p.kill()
                raise AssertionError("program did not end within %s s" % timeout)

    def run_quiet(self, exe, args=(), timeout=60, cwd=None, lang=None, env=None, cpu=None):
        """Runs a program that must not show any box; returns its exit code."""
        return self.wait_exit(self.start(exe, args, cwd=cwd, lang=lang, env=env, cpu=cpu),
                              timeout, lang)

    def expect_box(self, p, timeout=30, lang=None):
        """The box a started program shows; fails when the program ends or nothing shows."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            box = self.wait_box(timeout=1, lang=lang)
            if box is not None:
                return box
            if p.poll() is not None:
                raise AssertionError("program ended with %s without a box" % p.returncode)
        raise AssertionError("no message box within %s s" % timeout)

    def find_window(self, cls=None, title=None, timeout=10, pid=0, lang=None):
        data = self.driver("waitwindow", cls or "-", title or "-", int(timeout * 1000), pid,
                           lang=lang, timeout=timeout + 60)
        return data if data and data.get("found") else None

    def watch_window(self, cls=None, title=None, timeout=30, lang=None):
        """Starts watching for a top-level window in the background (returns once the watch
        runs); `result()` of the returned object gives the window or None."""
        if self._driver is None:
            self._driver = find_driver()
        p = subprocess.Popen(["wine", str(self._driver), "waitwindow", cls or "-", title or "-",
                              str(int(timeout * 1000))], env=self.env(lang),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdout.readline()  # the driver's "waiting" line
        return WindowWatch(p)

    def windows(self, all_windows=False):
        return self.driver("windows", *(["all"] if all_windows else []))["windows"]

    def window(self, hwnd):
        return self.driver("window", hwnd)

    def children(self, hwnd, lang=None):
        return self.driver("children", hwnd, lang=lang)["children"]

    def click(self, hwnd):
        return self.driver("click", hwnd)

    def set_text(self, hwnd, text):
        return self.driver("settext", hwnd, text)

    def get_text(self, hwnd, lang=None):
        data = self.driver("gettext", hwnd, lang=lang)
        return bytes.fromhex(data["text"])

    def type_text(self, hwnd, text):
        return self.driver("type", hwnd, text)

    def key(self, hwnd, vk, mods="", real_input=False):
        return self.driver("sendinput" if real_input else "key", hwnd, vk,
                           *([mods] if mods else []))

    def hold_key(self, hwnd, vk, count, gap_ms=33, taps=0):
        """The key held down as real input: count key-downs gap_ms apart and its key-up, then
        taps more presses of it, gap_ms apart."""
        return self.driver("holdkey", hwnd, vk, count, gap_ms, taps,
                           timeout=60 + (count + taps) * gap_ms / 1000)

    def send_message(self, hwnd, msg, wparam=0, lparam=0):
        return self.driver("sendmsg", hwnd, msg, wparam, lparam)

    def post_message(self, hwnd, msg, wparam=0, lparam=0):
        return self.driver("postmsg", hwnd, msg, wparam, lparam)

    def close_window(self, hwnd):
        return self.driver("close", hwnd)

    def wait_gone(self, hwnd, timeout=10):
        data = self.driver("waitgone", hwnd, int(timeout * 1000), timeout=timeout + 60)
        return bool(data and data.get("gone"))

    def focus(self, hwnd):
        return self.driver("focus", hwnd)

    def system_message(self, code, lang=None):
        """The system's text for an error code, as ANSI bytes of the locale."""
        data = self.driver("message", code, lang=lang)
        return bytes.fromhex(data["text"]) if data and data.get("ok") else b""

    def folders(self, lang=None):
        """Temp, desktop, documents folders etc. (Windows names as ANSI bytes, Unix paths)."""
        key = lang or self.lang
        if key not in self._folders:
            self._folders[key] = self.driver("folders", lang=lang)
        return self._folders[key]

    def unix_folder(self, name):
        return Path(self.folders()[name + "_unix"])

    def file_identity(self, path):
        """A file's volume serial and index, written as the stub writes them into the self-delete
        helper's environment ("%08X-%08X%08X")."""
        data = self.driver("fileid", win_path(path))
        if not data or not data.get("ok"):
            raise DriverError("no identity for %s: %r" % (path, data))
        return "%08X-%08X%08X" % (data["volume"], data["index_high"], data["index_low"])

    def wait_no_process(self, prefix, timeout=30):
        """Waits until no Windows process whose program name starts with prefix runs; True when
        none is left."""
        data = self.driver("waitnoprocess", prefix, int(timeout * 1000), timeout=timeout + 60)
        return bool(data and data.get("gone"))

    def screenshot(self, path):
        """The whole X screen as a PNG (ImageMagick's import)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       check=True, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return Path(path)


def stub_system_text(wine, code, lang=None):
    """The system's text for a code as the extractor shows it (ANSI bytes): without its trailing
    dots, blanks and line ends."""
    message = wine.system_message(code, lang=lang)
    while message and (message[-1] <= 0x20 or message[-1] == ord(".")):
        message = message[:-1]
    return message


def stub_box_text(wine, code, detail, lang=None):
    """What the extractor's error box says for a code: its stub_system_text with the detail line
    (ANSI bytes) in place of its first "%1", or after an empty line when it has none."""
    message = stub_system_text(wine, code, lang=lang)
    if b"%1" in message:
        return message.replace(b"%1", detail, 1)
    return message + b"\r\n\r\n" + detail


def one_processor():
    """A processor this test session may use, for a program that must run on one only: of those
    the session may run on, the one of its xdist worker's number, so that workers running at
    once slow down different processors."""
    cpus = sorted(os.sched_getaffinity(0))
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    number = int(worker[2:]) if worker[2:].isdigit() else 0
    return cpus[number % len(cpus)]


def pin_to_one_processor(process):
    """Puts a started program (its wine process, whatever that started, and all their threads)
    on one_processor(), so that a build lasts long enough for a test to act in the middle of it.
    Called once the build runs: Wine gives every new thread the whole machine."""
    pids = [str(process.pid)]
    for pid in pids:
        pids += subprocess.run(["pgrep", "-P", pid], stdout=subprocess.PIPE,
                               text=True).stdout.split()
    cpu = one_processor()
    # Thread by thread, as `taskset -a` does, but a thread that ends between the listing and its
    # turn is passed over instead of failing the test; a second round takes threads started
    # meanwhile.
    for _ in range(2):
        for pid in pids:
            try:
                tids = os.listdir("/proc/%s/task" % pid)
            except FileNotFoundError:
                continue
            for tid in tids:
                try:
                    os.sched_setaffinity(int(tid), {cpu})
                except ProcessLookupError:
                    pass


def wait_until(condition, timeout=10.0, interval=0.1):
    """Polls `condition` until it is true or `timeout` seconds have passed; returns its value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


def tree_of(root):
    """Relative path -> (kind, size, bytes) of everything under root, for comparing trees."""
    root = Path(root)
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        if p.is_dir():
            out[rel] = ("dir", 0, b"")
        else:
            data = p.read_bytes()
            out[rel] = ("file", len(data), data)
    return out


def make_tree(root, spec):
    """Creates files and folders under root from {relative path: bytes or None (folder)}."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    for rel, data in spec.items():
        p = root / rel
        if data is None:
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
    return root


class ArchiveEntry:
    def __init__(self, info, name, content):
        self.info = info
        self.name = name  # ANSI bytes, "\" separated
        self.data = content
        self.is_executable = info["IsExecutableFile"] == 1
        self.is_helper = info["IsSelfDeleteHelper"] == 1
        self.is_folder = info["folder"]
        self.size = info["FileSize"]
        self.time = info["FileTime"]
        self.attributes = info["Attributes"]
        self.offset = info["offset"]
        self.blocks = info["blocks"]

    def __repr__(self):
        return "ArchiveEntry(%r, %d bytes, attributes %#x)" % (self.name, self.size,
                                                               self.attributes)


class ArchiveView:
    """An archive as the independent reader tests/tools/sfxread.py sees it (which also checks
    the layout: block sizes, zlib streams, checksums, entry order)."""

    def __init__(self, path):
        import sfxread
        self.path = Path(path)
        self.bytes = self.path.read_bytes()
        a = sfxread.Archive(self.bytes)
        self.payload = a.payload
        self.end = a.end
        self.header = dict(a.header)
        self.header["ArchiveId"] = a.header["ArchiveId"].decode("ascii")
        self.entries = [ArchiveEntry(*e) for e in a.entries]

    def names(self):
        return sorted(e.name for e in self.entries if not e.is_helper)

    def files(self):
        return [e for e in self.entries if not e.is_helper]


def read_archive(path):
    return ArchiveView(path)
