"""The native tolvane as a pipeline and a packager meet it: strict options with usage errors, one
table of exit statuses, standard output that must be written, a target that appears whole or not
at all (and never through a link), the stop signals, after which nothing of an unfinished pack or
extract is left, names in messages that cannot reach the terminal as controls, the bash
completion, and a package lintian and mandoc find clean."""

import gzip
import os
import random
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness import make_tree, read_archive, win_path
from sfxread import decode_dos_time
from test_native import content_archive_id, exit_status, native_run

ROOT = Path(__file__).resolve().parents[2]


def run_in(folder, native, *args):
    p = subprocess.run([str(native)] + [str(a) for a in args], cwd=folder, capture_output=True,
                       timeout=120)
    return p.returncode, p.stderr.decode("utf-8", "replace"), p.stdout.decode("utf-8", "replace")


def archive_of(native, tmp_path, tree, name="setup.exe"):
    src = make_tree(tmp_path / ("src-" + name), tree)
    target = tmp_path / name
    rc, err, _ = native_run(native, "pack", "-q", src, target)
    assert rc == 0, err
    return src, target


@pytest.fixture(scope="module")
def big_tree(tmp_path_factory):
    """Enough data that a single packer or an extraction takes a moment to catch it at work."""
    r = random.Random(18)
    tree = {"f%03d.bin" % i: r.randbytes(256 * 1024) for i in range(400)}
    return make_tree(tmp_path_factory.mktemp("big") / "src", tree)


# ---------------------------------------------------------------- the command line


@pytest.mark.parametrize("args, hint", [
    (["pack", "-z", "S", "T"], "unknown option -z"),
    (["pack", "-mx9", "S", "T"], "unknown option -mx9"),
    (["pack", "S", "T", "S/a.exe"], "one too many"),  # -mf forgotten
    (["pack", "--", "--", "S", "T"], "one too many"),
    (["list", "-o", "A"], "unknown option -o for list"),
    (["extract", "A"], "extract needs ARCHIVE and DIR"),
    (["frobnicate"], "unknown command"),
    # A bad value of an option, found once the command reads it.
    (["pack", "--exclude", "!x", "S", "T"], "a pattern cannot bring back"),
    (["list", "--codepage", "437", "A"], "Windows ANSI code pages"),
])
def test_usage_errors_exit_2_with_a_hint(native, tmp_path, args, hint):
    rc, err, _ = run_in(tmp_path, native, *args)
    assert rc == 2, err
    assert hint in err and "tolvane --help" in err
    assert len(err.strip().splitlines()) == 1
    assert list(tmp_path.iterdir()) == []


def test_bundled_switches_and_paths_after_double_dash(native, tmp_path):
    src = make_tree(tmp_path / "-src", {"a.txt": b"a"})
    old = tmp_path / "-setup.exe"
    old.write_bytes(b"old")
    rc, err, _ = run_in(tmp_path, native, "pack", "-qo", "-sd", "--", "-src", "-setup.exe")
    assert rc == 0, err
    rc, err, listing = run_in(tmp_path, native, "list", "--", "-setup.exe")
    assert rc == 0, err
    settings = {k.strip(): v.strip() for k, _, v in
                (line.partition(":") for line in listing.splitlines()[:12])}
    assert (settings["Silent"], settings["Self-delete"]) == ("yes", "yes"), listing


def test_a_bare_target_name_is_a_file_in_the_current_folder(native, tmp_path):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    rc, err, _ = run_in(tmp_path, native, "pack", "-q", "src", "setup.exe")
    assert rc == 0, err
    assert run_in(tmp_path, native, "test", "setup.exe")[0] == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["setup.exe", "src"]


@pytest.mark.parametrize("parameters, status", [
    ("x" * 127, 0),
    ("x" * 128, 2),
    ("\u4e2d" * 63, 0),  # two bytes each in code page 936: 126 fit
    ("\u4e2d" * 64, 2),  # 128 do not (192 in UTF-8 either way)
    ("stra\u00dfe", 2),  # a character code page 936 does not hold
], ids=["127 bytes", "128 bytes", "63 CJK", "64 CJK", "outside the code page"])
def test_parameters_that_do_not_fit_are_a_usage_error(native, tmp_path, parameters, status):
    src = make_tree(tmp_path / "src", {"a.exe": b"MZ"})
    target = tmp_path / "setup.exe"
    rc, err, _ = native_run(native, "pack", "-q", "-mf", "--parameters", parameters, src, target,
                            src / "a.exe")
    assert rc == status, err
    assert target.exists() == (status == 0)
    if status:
        assert "--parameters" in err and "tolvane --help" in err


# ---------------------------------------------------------------- statuses and messages


def test_not_an_archive_and_a_folder_say_so(native, tmp_path):
    text = tmp_path / "notes.txt"
    text.write_bytes(b"just some text\n")
    for command in (["list"], ["test"], ["extract", tmp_path / "out"]):
        rc, err, _ = native_run(native, command[0], text, *command[1:])
        assert (rc, "not a tolvane archive" in err) == (38, True), err
        rc, err, _ = native_run(native, command[0], tmp_path, *command[1:])
        assert (rc, "is a folder, not an archive" in err) == (5, True), err
    assert not (tmp_path / "out").exists()


def test_a_damaged_block_names_its_entry_and_keeps_the_full_code(native, tmp_path):
    r = random.Random(5)
    _, archive = archive_of(native, tmp_path, {"data.txt": bytes(r.choice(b"ab") for _ in range(50_000))})
    data = bytearray(archive.read_bytes())
    at = len(data) - 2000  # inside the one packed block, before the checksum and the end record
    data[at:at + 64] = bytes(64)
    archive.write_bytes(bytes(data))
    rc, err, _ = native_run(native, "test", archive)
    assert rc == exit_status(160) == 125, err
    assert "damaged data" in err and "code 160" in err and "data.txt" in err


@pytest.mark.parametrize("args", [["--help"], ["--version"], ["list", "ARCHIVE"]])
def test_output_that_cannot_be_written_is_a_failure(native, tmp_path, args):
    _, archive = archive_of(native, tmp_path, {"a.txt": b"a"})
    args = [str(archive) if a == "ARCHIVE" else a for a in args]
    with open("/dev/full", "wb") as full:
        p = subprocess.run([str(native)] + args, stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert p.returncode == 1 and b"standard output" in p.stderr
    p = subprocess.run([str(native)] + args, stdout=subprocess.DEVNULL, timeout=60)
    assert p.returncode == 0  # the control: the same command with somewhere to write
    closed = subprocess.run("exec %s >&-" % " ".join("'%s'" % a for a in [native] + args),
                            shell=True, stderr=subprocess.PIPE, timeout=60)
    assert closed.returncode == 1, closed.stderr


def test_help_shows_the_exit_status_table(native):
    rc, _, out = native_run(native, "--help")
    assert rc == 0
    for row in ("0 ", "2 ", "3-124", "125", "130", "143"):
        assert row in out.split("Exit status:")[1]


def exit_status_rows_of_help(text):
    """(status, meaning) of each row of --help's table: the status in the first 17 columns."""
    rows = []
    for line in text.split("Exit status:\n")[1].splitlines():
        if line[:17].strip():
            rows.append([line[:17].strip(), line[17:].strip()])
        elif line.strip():
            rows[-1][1] += " " + line.strip()
    return [tuple(r) for r in rows]


def exit_status_rows_of_man(page):
    section = page.split(".SH EXIT STATUS\n")[1].split("\n.SH ")[0]
    rows = []
    for item in section.split(".TP\n")[1:]:
        status, _, meaning = item.partition("\n")
        assert status.startswith(".B "), item
        unescaped = [re.sub(r"\\f[BIRP]", "", t).replace("\\-", "-").strip()
                     for t in (status[3:], meaning)]
        rows.append((unescaped[0], " ".join(unescaped[1].split())))
    return rows


def exit_status_rows_of_readme(readme):
    table = readme.split("| status | meaning |\n| --- | --- |\n")[1].split("\n\n")[0]
    return [tuple(cell.strip().replace("`", "") for cell in line.strip("|").split(" | "))
            for line in table.splitlines()]


def test_the_exit_statuses_are_one_table_in_all_four_places(native):
    """The header's constants, --help, the man page and the README give the same rows."""
    header = (ROOT / "maker/native/exit_status.h").read_text()
    c = {name: int(value) for name, value in re.findall(r"(\w+) = (\d+)", header)}
    statuses = [str(c["StatusSuccess"]), str(c["StatusFailed"]), str(c["StatusUsage"]),
                "%d-%d" % (c["FirstPassedCode"], c["LastPassedCode"]), str(c["StatusOtherCode"]),
                ", ".join(str(c["StatusSignalBase"] + s) for s in (1, 2, 15))]
    rc, _, help_text = native_run(native, "--help")
    assert rc == 0
    shown = exit_status_rows_of_help(help_text)
    assert [status for status, _ in shown] == statuses
    assert exit_status_rows_of_man((ROOT / "maker/native/tolvane.1").read_text()) == shown
    assert exit_status_rows_of_readme((ROOT / "README.md").read_text()) == shown


# ---------------------------------------------------------------- names in messages


def test_names_in_messages_are_escaped_and_keep_to_one_line(native, tmp_path):
    """A name could colour or rewrite the terminal, or split its message in two; one that is not
    UTF-8 (made in a GB18030 locale) is said to be so, its bytes shown by value."""
    src = make_tree(tmp_path / "src", {"ok.txt": b"ok"})
    for name in (b"a\x1b[31mred", b"new\nline", b"\xd6\xd0\xce\xc4"):
        with open(os.path.join(bytes(src), name), "wb") as f:
            f.write(b"x")
    listed = tmp_path / "list.txt"
    listed.write_bytes(b"ok.txt\nmissing\x1b]0;title\x07\n")
    env = dict(os.environ, LC_ALL="zh_CN.GB18030")
    for args, said in [
        ([], ["a\\x1B[31mred: the name has a control character",
              "new\\x0Aline: the name has a control character",
              "\\xD6\\xD0\\xCE\\xC4: the name is not valid UTF-8"]),
        (["--files-from", listed], ["missing\\x1B]0;title\\x07 is not in"]),
    ]:
        p = subprocess.run([str(native), "pack", "-q"] + [str(a) for a in args] +
                           [str(src), str(tmp_path / "setup.exe")], env=env, capture_output=True,
                           timeout=120)
        err = p.stderr.decode("utf-8")  # escaped: valid UTF-8 whatever the names hold
        assert p.returncode == 1, err
        for part in said:
            assert part in err
        assert not any(ch in err for ch in "\x1b\x07\r")
        assert all(line.startswith("tolvane: ") for line in err.splitlines()), err
        assert "cannot hold" not in err


# ---------------------------------------------------------------- the target


def test_a_link_at_the_target_is_never_written_through(native, tmp_path):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    outside = tmp_path / "elsewhere" / "planted.exe"
    outside.parent.mkdir()
    target = tmp_path / "out" / "setup.exe"
    target.parent.mkdir()
    os.symlink(outside, target)  # dangling
    rc, err, _ = native_run(native, "pack", "-q", src, target)
    assert rc == 1 and "symbolic link" in err
    assert not outside.exists()
    rc, err, _ = native_run(native, "pack", "-q", "-o", src, target)
    assert rc == 0, err
    assert not outside.exists() and not target.is_symlink() and target.is_file()
    assert sorted(p.name for p in target.parent.iterdir()) == ["setup.exe"]


def test_a_folder_as_target_and_a_file_as_source_are_named(native, tmp_path):
    src = make_tree(tmp_path / "src", {"a.txt": b"a"})
    rc, err, _ = native_run(native, "pack", src, tmp_path)
    assert rc == 1 and "is a folder; name the archive file" in err
    rc, err, _ = native_run(native, "pack", src / "a.txt", tmp_path / "t.exe")
    assert rc == 1 and "is a file; pack takes the folder" in err
    (tmp_path / "t.exe").write_bytes(b"old")
    rc, err, _ = native_run(native, "pack", src, tmp_path / "t.exe")
    assert rc == 1 and str(tmp_path / "t.exe") + ": exists already" in err


@pytest.mark.parametrize("overwrite", [False, True], ids=["new target", "-o"])
def test_two_makers_on_one_target_never_leave_a_corrupt_archive(native, big_tree, tmp_path,
                                                                 overwrite):
    target = tmp_path / "setup.exe"
    args = [str(native), "pack", "-q", "-j2"] + (["-o"] if overwrite else []) + [big_tree, target]
    runs = [subprocess.Popen([str(a) for a in args], stderr=subprocess.PIPE) for _ in range(2)]
    results = [(p.wait(timeout=120), p.stderr.read().decode()) for p in runs]
    codes = sorted(rc for rc, _ in results)
    assert codes == ([0, 0] if overwrite else [0, 1]), results
    if not overwrite:
        refusal = next(e for rc, e in results if rc == 1)
        assert "was created by someone else during the build" in refusal or \
            "exists already" in refusal, refusal
    assert native_run(native, "test", target)[0] == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["setup.exe"]


# ---------------------------------------------------------------- signals


def handlers_installed(pid):
    """True once the process catches SIGHUP, SIGINT and SIGTERM (its handler is in place)."""
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("SigCgt:"):
                mask = int(line.split()[1], 16)
                return all(mask & (1 << (s - 1)) for s in (1, 2, 15))
    except FileNotFoundError:
        pass
    return False


def writes_into(pid, folder):
    """True once the process has a file of the folder open to write: its archive, which has no
    name there (a file without a name shows as "#inode (deleted)") or a temporary one."""
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if not os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(str(folder) + "/"):
                    continue
                for line in open("/proc/%d/fdinfo/%s" % (pid, fd)):
                    if line.startswith("flags:") and int(line.split()[1], 8) & 3:
                        return True  # open to write (O_WRONLY or O_RDWR)
            except OSError:
                pass
    except FileNotFoundError:
        pass
    return False


def wait_for(condition, timeout=60):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.002)


SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]


@pytest.mark.parametrize("sig, status", SIGNALS, ids=lambda v: getattr(v, "name", str(v)))
def test_a_signal_stops_pack_and_keeps_the_previous_archive(native, big_tree, tmp_path, sig,
                                                            status):
    target = tmp_path / "setup.exe"
    target.write_bytes(b"the previous archive")
    p = subprocess.Popen([str(native), "pack", "-q", "-o", "-j1", str(big_tree), str(target)],
                         stderr=subprocess.PIPE)
    wait_for(lambda: writes_into(p.pid, tmp_path))
    p.send_signal(sig)
    assert p.wait(timeout=60) == status
    err = p.stderr.read().decode()
    assert "Stopped by %s:" % sig.name in err, err
    assert target.read_bytes() == b"the previous archive"
    assert sorted(n.name for n in tmp_path.iterdir()) == ["setup.exe"]


@pytest.mark.parametrize("sig, status", SIGNALS, ids=lambda v: getattr(v, "name", str(v)))
def test_a_signal_stops_extract_and_removes_what_it_wrote(native, big_tree, tmp_path, sig,
                                                          status):
    archive = tmp_path / "big.exe"
    assert native_run(native, "pack", "-q", big_tree, archive)[0] == 0
    out = tmp_path / "out"
    p = subprocess.Popen([str(native), "extract", "-q", str(archive), str(out)],
                         stderr=subprocess.PIPE)
    wait_for(lambda: out.exists() and any(True for _ in out.iterdir()))
    os.kill(p.pid, signal.SIGSTOP)  # caught at work: some files written, others not yet
    written = len(list(out.iterdir()))
    p.send_signal(sig)
    os.kill(p.pid, signal.SIGCONT)
    assert p.wait(timeout=60) == status
    err = p.stderr.read().decode()
    assert "stopped by %s" % sig.name in err, err
    assert 0 < written < 400
    assert not out.exists()  # the folder it created goes too


@pytest.mark.parametrize("command", ["test", "list"])
def test_a_signal_stops_the_reading_commands(native, big_tree, tmp_path, command):
    archive = tmp_path / "big.exe"
    assert native_run(native, "pack", "-q", big_tree, archive)[0] == 0
    p = subprocess.Popen([str(native), command, str(archive)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    wait_for(lambda: handlers_installed(p.pid))
    os.kill(p.pid, signal.SIGSTOP)
    assert p.poll() is None, "finished before it could be stopped"
    p.send_signal(signal.SIGTERM)
    os.kill(p.pid, signal.SIGCONT)
    assert p.wait(timeout=60) == 143
    err = p.stderr.read().decode()
    assert "stopped by SIGTERM" in err, err


# ---------------------------------------------------------------- Linux paths


def test_paths_outside_the_code_page_are_used_as_the_system_gives_them(native, tmp_path):
    work = tmp_path / "straße"  # the workspace; no name inside SOURCE is outside code page 936
    src = make_tree(work / "src", {"a.txt": b"a", "中文/b.txt": b"b"})
    rc, err, _ = run_in(work, native, "pack", "-q", "src", "Ausgabe für/😀.exe")
    assert rc == 0, err
    archive = work / "Ausgabe für" / "😀.exe"
    assert sorted(p.name for p in archive.parent.iterdir()) == ["😀.exe"]
    rc, err, listing = run_in(work, native, "list", archive)
    assert rc == 0 and "中文/b.txt" in listing, err
    rc, err, _ = run_in(work, native, "extract", "-q", archive, "ß out")
    assert rc == 0, err
    assert (work / "ß out" / "中文" / "b.txt").read_bytes() == b"b"
    # A failed extraction into a new such folder leaves nothing, the folder included.
    data = bytearray(archive.read_bytes())
    archive.write_bytes(bytes(data[:-30]))
    rc, err, _ = run_in(work, native, "extract", "-q", archive, "ß never")
    assert rc == 13, err
    assert not (work / "ß never").exists()
    # Names inside SOURCE still have to fit.
    (src / "😀.txt").write_bytes(b"x")
    rc, err, _ = run_in(work, native, "pack", "-q", "-o", "src", "Ausgabe für/😀.exe")
    assert rc == 1 and "😀.txt: the name has characters that code page 936 cannot hold" in err
    assert archive.read_bytes() == bytes(data[:-30])  # the previous file stays as it was


# ---------------------------------------------------------------- reproducible builds


def test_source_date_epoch_gives_the_same_bytes_from_any_checkout(native, tmp_path):
    epoch = 1600000000  # 2020-09-13 12:26:40 UTC
    tree = {"a.txt": b"a" * 5000, "sub/b.bin": random.Random(9).randbytes(300_000)}
    first, second = make_tree(tmp_path / "one", tree), make_tree(tmp_path / "two", tree)
    old = first / "old.txt"
    old.write_bytes(b"old")
    (second / "old.txt").write_bytes(b"old")
    for root in (first, second):  # an old file keeps its time; everything else is newer
        os.utime(root / "old.txt", (epoch - 86400, epoch - 86400))
    os.utime(second / "a.txt", (epoch + 999, epoch + 999))

    def build(src, name, *extra, tz="UTC"):
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ=tz)
        p = subprocess.run([str(native), "pack", "-q", *extra, str(src), str(tmp_path / name)],
                           env=env, capture_output=True, timeout=120)
        assert p.returncode == 0, p.stderr
        return (tmp_path / name).read_bytes()

    assert build(first, "1.exe", "-j1") == build(second, "2.exe", "-j8", tz="Asia/Tokyo")
    rc, _, listing = native_run(native, "list", tmp_path / "1.exe")
    assert "2020-09-13 12:26:40" in listing and "2020-09-12 12:26:40" in listing
    (first / "a.txt").write_bytes(b"changed")
    build(first, "3.exe")
    id_of = {n: [l for l in native_run(native, "list", tmp_path / n)[2].splitlines()
                 if l.startswith("ArchiveId")][0] for n in ("1.exe", "3.exe")}
    assert id_of["1.exe"] != id_of["3.exe"]  # another content, another temp folder



def test_both_makers_give_one_archive_in_any_time_zone(wine, tolvane, native, tmp_path):
    """tolvane.exe honours SOURCE_DATE_EPOCH as the native maker does: times later than the
    epoch clamped to it, every time taken in UTC, the ArchiveId derived from the bytes."""
    epoch = 1600000000  # 2020-09-13 12:26:40 UTC
    src = make_tree(tmp_path / "src", {"new.txt": b"n" * 5000, "old.txt": b"old",
                                       "sub/b.bin": random.Random(11).randbytes(300_000)})
    os.utime(src / "old.txt", (epoch - 86400, epoch - 86400))  # kept, in UTC
    os.utime(src / "new.txt", (epoch + 999, epoch + 999))  # clamped, as the folders are
    built = {}
    for tz in ("UTC", "Asia/Tokyo"):
        env = {"SOURCE_DATE_EPOCH": str(epoch), "TZ": tz}
        windows = tmp_path / ("windows %s.exe" % tz.replace("/", " "))
        assert wine.run_quiet(tolvane, ["-h", "-c", win_path(src), win_path(windows)],
                              timeout=180, env=env) == 0
        native_target = tmp_path / ("native %s.exe" % tz.replace("/", " "))
        rc, err, _ = native_run(native, "pack", "-q", src, native_target, env=env)
        assert rc == 0, err
        built["tolvane.exe, " + tz] = windows.read_bytes()
        built["native, " + tz] = native_target.read_bytes()
    first = built["native, UTC"]
    assert {name: data == first for name, data in built.items()} == dict.fromkeys(built, True)
    a = read_archive(tmp_path / "native UTC.exe")
    assert a.header["ArchiveId"] == content_archive_id(first) != "0" * 10
    times = {e.name: decode_dos_time(e.time & 0xFFFFFFFF) for e in a.entries}
    assert times[b"old.txt"] == "2020-09-12 12:26:40"
    assert times[b"new.txt"] == times[b"sub"] == "2020-09-13 12:26:40"


# ---------------------------------------------------------------- bash completion

COMPLETE = r"""
source /usr/share/bash-completion/bash_completion
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
_tolvane 2>/dev/null
for c in "${COMPREPLY[@]}"; do printf '%s\n' "$c"; done
"""

EVERYTHING = ["a b.exe", "c.EXE", "notes.txt", "out", "src dir"]


@pytest.mark.parametrize("line, offered", [
    ("tolvane ", ["extract", "list", "pack", "test"]),
    ("tolvane test a", ["a b.exe"]),  # one name, space and all
    ("tolvane test ", ["a b.exe", "c.EXE", "out", "src dir"]),  # archives and folders
    ("tolvane test x.exe ", []),  # nothing after the last operand
    ("tolvane extract x.exe ", ["out", "src dir"]),  # DIR: folders only
    ("tolvane extract x.exe out ", []),
    ("tolvane pack ", ["out", "src dir"]),  # SOURCE
    ("tolvane pack src t.exe ", []),
    ("tolvane pack -mf src t.exe ", EVERYTHING),  # PROGRAM
    ("tolvane pack -fm src t.exe ", []),  # FOLDER is the archive's Windows text
    ("tolvane pack -qMFfm src t.exe p ", []),
    ("tolvane pack -- -", []),  # no options after "--"
    ("tolvane pack -j ", []),  # a value, not an operand
    ("tolvane pack -j 4 ", ["out", "src dir"]),
    ("tolvane list --j", ["--json"]),
    ("tolvane test --j", []),
    ("tolvane --codepage 93", ["932", "936"]),
    ("tolvane pack --files-from n", ["notes.txt"]),
], ids=lambda v: v if isinstance(v, str) else None)
def test_bash_completion(tmp_path, line, offered):
    for name in EVERYTHING:
        (tmp_path / name).mkdir() if name in ("out", "src dir") else (tmp_path / name).write_bytes(b"")
    words = line.split(" ")
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", COMPLETE, "complete",
                        str(ROOT / "maker/native/tolvane.bash-completion")] + words,
                       cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert sorted(p.stdout.splitlines()) == offered


def options_of_help(text):
    """{command or None for every command: the option names} as --help lists them."""
    switches, rest = text.split("pack builds the archive")[1].split("Options (")
    options = {"pack": set(re.findall(r"^  (-\w+) ", switches, re.M))}
    for names, scope in re.findall(r"^  (-.+?)  +(?:(\w+): )?", rest.split("\n", 1)[1], re.M):
        for name in names.split(", "):
            options.setdefault(scope or None, set()).add(name.split(" ")[0])
    return options


@pytest.mark.parametrize("command", ["pack", "list", "test", "extract"])
def test_bash_completion_offers_the_options_of_the_table(native, tmp_path, command):
    options = options_of_help(native_run(native, "--help")[2])
    expected = options[None] | options.get(command, set()) | {"--"}
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", COMPLETE, "complete",
                        str(ROOT / "maker/native/tolvane.bash-completion"), "tolvane", command,
                        "-"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert set(p.stdout.splitlines()) == expected


# ---------------------------------------------------------------- the package


def test_the_package_is_clean_for_lintian_and_its_man_page_for_mandoc(native, tmp_path):
    build = ROOT / "build" / "native"
    p = subprocess.run(["cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"),
                        "-B", str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
    deb, = tmp_path.glob("tolvane_*.deb")
    p = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                        str(deb)], capture_output=True, text=True, timeout=600)
    tags = [line for line in p.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert (p.returncode, tags) == (0, []), p.stdout + p.stderr

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=60)
    page = root / "usr/share/man/man1/tolvane.1"
    page.write_bytes(gzip.decompress((root / "usr/share/man/man1/tolvane.1.gz").read_bytes()))
    p = subprocess.run(["mandoc", "-T", "lint", "-W", "style", str(page)], capture_output=True,
                       text=True, timeout=60)
    assert (p.returncode, p.stdout + p.stderr) == (0, "")
    version = native_run(native, "--version")[2].split()[1]
    assert ('"tolvane %s"' % version) in page.read_text().splitlines()[1]
