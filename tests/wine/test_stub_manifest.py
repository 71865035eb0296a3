"""The stub's manifest: the archive runs as its invoker, names the systems it was made for and
depends on no common controls; every archive carries it, whether the maker gave it the icon and
version of its program or not."""

import shutil
import xml.etree.ElementTree as ET

import pytest

import harness
import reslist
from harness import make_tree, win_path

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
RT_MANIFEST = 24

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


def manifests(path):
    """(name, language, bytes) of every manifest resource of an image."""
    data = path.read_bytes()
    headers = reslist.parse_headers(data)
    out = []
    for r in reslist.list_resources(data, headers):
        if r["type"] == RT_MANIFEST:
            at = reslist.rva_to_offset(headers, r["rva"], r["size"], len(data))
            out.append((r["name"], r["language"], data[at:at + r["size"]]))
    return out


def test_stub_manifest_runs_as_invoker_on_vista_to_11_without_common_controls(sfxhead):
    found = manifests(sfxhead)
    assert [name for name, _, _ in found] == [1]
    root = ET.fromstring(found[0][2])
    assert root.tag == ASM_V1 + "assembly" and root.get("manifestVersion") == "1.0"
    levels = root.findall(".//%srequestedExecutionLevel" % ASM_V3)
    assert [(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")]
    ids = [e.get("Id") for e in root.findall(".//%ssupportedOS" % COMPAT)]
    assert sorted(ids) == sorted(SUPPORTED_OS)
    assert root.findall(".//%sdependency" % ASM_V1) == []
    assert b"Common-Controls" not in found[0][2]


@pytest.fixture(scope="module")
def stub_manifest(wine_session):
    found = manifests(wine_session.exe("sfxhead.exe"))
    assert len(found) == 1, "the stub carries %d manifests" % len(found)
    return found


# The program an archive runs decides what the maker transplants: nothing without a program, the
# icon and the version of a program that has both (the maker itself), nothing of a program that
# has neither (texit.exe). The archives without a maker inside also run, with the manifest in
# force: a manifest the loader rejected would keep them from starting.
@pytest.mark.parametrize("program", [None, "tolvane.exe", "texit.exe"])
def test_every_archive_carries_the_manifest(wine, tolvane, stub_manifest, tmp_path, program):
    src = make_tree(tmp_path / "src", {"readme.txt": b"manifest test\r\n"})
    switches, extra = ["-fm"], []
    if program:
        exe = tolvane if program == "tolvane.exe" else harness.find_test_program()
        shutil.copy(exe, src / "app.exe")
        switches, extra = ["-mf", "-fm"], [win_path(src / "app.exe")]
    target = tmp_path / "setup.exe"
    out = tmp_path / "out"
    args = ["-h", "-c", "-o"] + switches + [win_path(src), win_path(target)] + extra + [
        win_path(out)]
    assert wine.run_quiet(tolvane, args, timeout=180) == 0
    assert manifests(target) == stub_manifest

    def versions(path):
        return [r["crc32"] for r in reslist.describe(str(path))["resources"] if r["type"] == 16]

    if program == "tolvane.exe":
        assert versions(target) == versions(tolvane)  # the transplant did take place
        return
    assert versions(target) == versions(wine.exe("sfxhead.exe"))
    assert wine.run_quiet(target, timeout=120) == 0
    assert (out / "readme.txt").exists() == (program is None)  # run mode cleans up


WINDOWS_SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


@pytest.mark.parametrize("program", ["tolvane.exe", "sfxhead.exe", "selfdelete.exe"])
def test_every_program_is_dpi_aware_per_monitor_with_the_system_fallback(wine_session, program):
    """Per-monitor v2 awareness where the system has it (Windows 10 1703 and later), the system
    DPI before (dpiAware, read by the systems that do not know dpiAwareness)."""
    found = manifests(wine_session.exe(program))
    assert [name for name, _, _ in found] == [1], program
    root = ET.fromstring(found[0][2])
    aware = [e.text.strip() for e in root.iter(WINDOWS_SETTINGS_2005 + "dpiAware")]
    awareness = [e.text.strip() for e in root.iter(WINDOWS_SETTINGS_2016 + "dpiAwareness")]
    assert aware == ["true"], program
    assert [[v.strip().lower() for v in a.split(",")] for a in awareness] == [
        ["permonitorv2", "system"]], program
