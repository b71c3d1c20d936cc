"""The free-threaded CI script takes its apt source entries from the machine's own entries."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent.parent / ".ci" / "free-threaded"


def release() -> str:
    try:
        text = Path("/etc/os-release").read_text()
    except OSError:
        return ""
    for line in text.splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    return ""


def source_entries(apt_dir: Path, suites: str = "") -> str:
    env = dict(os.environ, VEVA_APT_DIR=str(apt_dir), VEVA_FT_SUITES=suites)
    done = subprocess.run(["bash", str(SCRIPT), "sources"], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def apt_dir(tmp_path: Path) -> Path:
    if shutil.which("bash") is None:
        pytest.skip("needs bash")
    (tmp_path / "sources.list.d").mkdir()
    return tmp_path


def test_one_line_entries_become_source_entries(apt_dir):
    (apt_dir / "sources.list").write_text(
        "# the mirror of this site\n"
        "deb http://mirror.example.net/debian stable main contrib  # a comment\n"
        "deb-src http://mirror.example.net/debian stable main\n"
        "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://proxy.example.org:3142/debian stable main\n"
    )
    (apt_dir / "sources.list.d" / "extra.list").write_text("deb http://other.example.com/ubuntu noble universe\n")
    (apt_dir / "sources.list.d" / "old.list.disabled").write_text("deb http://gone.example.com/debian old main\n")
    assert source_entries(apt_dir).splitlines() == [
        "deb-src http://mirror.example.net/debian stable main contrib",
        "deb-src [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://proxy.example.org:3142/debian stable main",
        "deb-src http://other.example.com/ubuntu noble universe",
    ]


def test_deb822_paragraphs_become_source_paragraphs(apt_dir):
    (apt_dir / "sources.list.d" / "site.sources").write_text(
        "Types: deb\n"
        "# the snapshot this image was made from\n"
        "URIs: http://mirror.example.net/debian\n"
        "Suites: stable stable-updates\n"
        "Components: main\n"
        "Signed-By:\n"
        " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
        " .\n"
        " -----END PGP PUBLIC KEY BLOCK-----\n"
        "\n"
        "Types: deb-src\n"
        "URIs: http://sources-only.example.net/debian\n"
        "Suites: stable\n"
        "Components: main\n"
        "\n"
        "Types: deb\n"
        "URIs: http://switched-off.example.net/debian\n"
        "Suites: stable\n"
        "Components: main\n"
        "Enabled: no\n"
    )
    (apt_dir / "sources.list.d" / "more.sources").write_text(
        "Types: deb deb-src\nURIs: http://other.example.com/debian\nSuites: testing\nComponents: main contrib\n"
    )
    assert source_entries(apt_dir) == (  # the files in the order apt reads them
        "Types: deb-src\n"
        "URIs: http://other.example.com/debian\n"
        "Suites: testing\n"
        "Components: main contrib\n"
        "\n"
        "Types: deb-src\n"
        "URIs: http://mirror.example.net/debian\n"
        "Suites: stable stable-updates\n"
        "Components: main\n"
        "Signed-By:\n"
        " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
        " .\n"
        " -----END PGP PUBLIC KEY BLOCK-----\n"
    )


def test_extra_suites_join_the_machines_release_only(apt_dir):
    codename = release()
    if not codename:
        pytest.skip("the machine names no release codename")
    (apt_dir / "sources.list").write_text(
        f"deb http://mirror.example.net/debian {codename} main\n"
        f"deb http://mirror.example.net/debian-security {codename}-security main\n"
    )
    (apt_dir / "sources.list.d" / "site.sources").write_text(
        f"Types: deb\nURIs: http://mirror.example.net/debian\nSuites: {codename} {codename}-updates\nComponents: main\n"
    )
    assert source_entries(apt_dir, "next unstable").splitlines() == [
        f"deb-src http://mirror.example.net/debian {codename} main",
        "deb-src http://mirror.example.net/debian next main",
        "deb-src http://mirror.example.net/debian unstable main",
        f"deb-src http://mirror.example.net/debian-security {codename}-security main",
        "Types: deb-src",
        "URIs: http://mirror.example.net/debian",
        f"Suites: {codename} {codename}-updates next unstable",
        "Components: main",
    ]

