"""An archive signed after it is built: a throwaway certificate authority and signer made with
openssl for the test, the signature put on with osslsigncode after the icon and version are in.
The signature verifies against that authority, the icon and version stay, and the archive still
extracts and runs: the stub finds its payload where its sections end and stops at the end
record, before the certificate table that signing appends."""

import shutil
import subprocess

import pytest

import sfxwrite
from pelayout import COFF, DIRECTORIES_AT, DIRECTORY_SIZE, PE_POINTER, PE_SIGNATURE, SECURITY_DIRECTORY
from harness import make_tree, read_archive, win_path
from test_maker_cli import resource_bytes

SIGNER_EXTENSIONS = """basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
"""


def run(*args):
    return subprocess.run([str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    for tool in ("openssl", "osslsigncode"):
        if shutil.which(tool) is None:
            pytest.fail("%s is not installed (scripts/setup installs it)" % tool)
    d = tmp_path_factory.mktemp("certificates")
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", d / "ca.key", "-out", d / "ca.crt", "-subj", "/CN=Tolvane Test Authority",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "signer.key",
         "-out", d / "signer.csr", "-subj", "/CN=Tolvane Test Signer"],
    ]
    for step in steps:
        r = run(*step)
        assert r.returncode == 0, r.stdout.decode(errors="replace")
    (d / "signer.ext").write_text(SIGNER_EXTENSIONS)
    r = run("openssl", "x509", "-req", "-in", d / "signer.csr", "-CA", d / "ca.crt",
            "-CAkey", d / "ca.key", "-CAcreateserial", "-days", "2", "-extfile",
            d / "signer.ext", "-out", d / "signer.crt")
    assert r.returncode == 0, r.stdout.decode(errors="replace")
    return d


def sign(certificates, unsigned, signed):
    return run("osslsigncode", "sign", "-certs", certificates / "signer.crt",
               "-key", certificates / "signer.key", "-n", "Tolvane test archive",
               "-in", unsigned, "-out", signed)


def verify(certificates, path):
    return run("osslsigncode", "verify", "-CAfile", certificates / "ca.crt", "-in", path)


def security_directory(data):
    """File offset and size of the certificate table, from the PE data directories."""
    pe = int.from_bytes(data[PE_POINTER:PE_POINTER + 4], "little")
    optional = pe + len(PE_SIGNATURE) + COFF.size
    magic = int.from_bytes(data[optional:optional + 2], "little")
    at = optional + DIRECTORIES_AT[magic] + SECURITY_DIRECTORY * DIRECTORY_SIZE
    return (int.from_bytes(data[at:at + 4], "little"),
            int.from_bytes(data[at + 4:at + 8], "little"))


def test_signed_archive_verifies_and_still_runs(wine, tolvane, certificates, tmp_path):
    # The maker's own file is the program to run: it has an icon group and a version for the
    # transplant, and opens its window when started without arguments.
    source = make_tree(tmp_path / "source", {"readme.txt": b"signed payload\r\n"})
    (source / "tool.exe").write_bytes(tolvane.read_bytes())
    unsigned = tmp_path / "setup-unsigned.exe"
    extracted = tmp_path / "extracted"
    rc = wine.run_quiet(tolvane, ["-mf", "-fm", "-o", "-c", "-h", win_path(source),
                                  win_path(unsigned), win_path(source / "tool.exe"),
                                  win_path(extracted)])
    assert rc == 0

    signed = tmp_path / "setup.exe"
    r = sign(certificates, unsigned, signed)
    assert r.returncode == 0, r.stdout.decode(errors="replace")
    r = verify(certificates, signed)
    assert r.returncode == 0, r.stdout.decode(errors="replace")

    # Signing appends the certificate table behind the end record and changes nothing before it.
    before, after = unsigned.read_bytes(), signed.read_bytes()
    table, size = security_directory(after)
    assert table >= len(before) and table + size == len(after)
    a = read_archive(unsigned)
    assert after[a.payload:a.end] == before[a.payload:a.end]
    for rtype, name in ((16, 1), (14, "MAINICON")):
        assert resource_bytes(signed, rtype, name) == resource_bytes(tolvane, rtype, name)

    p = wine.start(signed)
    window = wine.find_window(cls="Tftolvane", timeout=60)
    assert window is not None, "the signed archive did not start its program"
    assert (extracted / "readme.txt").read_bytes() == b"signed payload\r\n"
    wine.close_window(window["hwnd"])
    assert wine.wait_exit(p, timeout=60) == 0
    assert not (extracted / "tool.exe").exists()


def test_changed_signed_archive_fails_verification(wine, sfxhead, certificates, tmp_path):
    # The control: verification does catch a changed byte, so its success above means something.
    data, layout = sfxwrite.build(sfxhead.read_bytes(), [sfxwrite.Entry("a.txt", b"alpha")])
    unsigned = tmp_path / "plain.exe"
    unsigned.write_bytes(data)
    signed = tmp_path / "signed.exe"
    assert sign(certificates, unsigned, signed).returncode == 0
    assert verify(certificates, signed).returncode == 0
    data = bytearray(signed.read_bytes())
    data[layout.entries[0].checksum] ^= 0x01
    changed = tmp_path / "changed.exe"
    changed.write_bytes(bytes(data))
    assert verify(certificates, changed).returncode != 0
