#!/usr/bin/env python3
"""Checks what scripts/package built: the .deb passes lintian and holds the stripped program,
its documentation and its compressed man page; the zip holds the stripped korvane.exe with
its manifest and version record, a README.txt with CR LF and the licence; the version set in
CMake is the one in the file names, the package, the man page and both programs. With
--install, the .deb is installed, used and removed again."""

import glob
import gzip
import os
import re
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))


def cmake_version():
    with open(os.path.join(ROOT, "build", "CMakeCache.txt")) as f:
        cache = f.read()
    major = re.search(r"^CMAKE_PROJECT_VERSION_MAJOR:STATIC=(\d+)$", cache, re.M).group(1)
    minor = re.search(r"^CMAKE_PROJECT_VERSION_MINOR:STATIC=(\d+)$", cache, re.M).group(1)
    return f"{major}.{int(minor):02d}"


def check(condition, what):
    if not condition:
        sys.exit(f"check_packages: {what}")
    print(f"ok: {what}")


def main():
    version = cmake_version()
    debs = glob.glob(os.path.join(ROOT, "build", "packages", "*.deb"))
    zips = glob.glob(os.path.join(ROOT, "build-win", "packages", "*.zip"))
    check([os.path.basename(d) for d in debs] == [f"korvane_{version}_amd64.deb"],
          f"one .deb named for version {version}")
    check([os.path.basename(z) for z in zips] == [f"korvane-{version}-win64.zip"],
          f"one zip named for version {version}")
    deb, archive = debs[0], zips[0]

    lint = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True,
                          text=True)
    check(lint.returncode == 0, "lintian finds no error or warning: " + lint.stdout.strip())
    field = subprocess.run(["dpkg-deb", "-f", deb, "Version", "Recommends"],
                           capture_output=True, text=True, check=True).stdout
    check(f"Version: {version}" in field and "libssl3" in field,
          "the package's version, and libssl3 recommended")
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    for path in ("./usr/bin/korvane", "./usr/share/man/man1/korvane.1.gz",
                 "./usr/share/doc/korvane/copyright", "./usr/share/doc/korvane/changelog.gz",
                 "./usr/share/doc/korvane/README.md.gz"):
        check(path in listing, f"the package holds {path}")
    check("korvane.1\n" not in listing, "no uncompressed man page")
    extracted = os.path.join(ROOT, "build", "packages", "extracted")
    subprocess.run(["dpkg-deb", "-x", deb, extracted], check=True)
    binary = os.path.join(extracted, "usr", "bin", "korvane")
    kind = subprocess.run(["file", binary], capture_output=True, text=True).stdout
    check("stripped" in kind and "not stripped" not in kind, "the installed program is stripped")
    with open(binary, "rb") as f:
        check(f"korvane {version}".encode() in f.read(), "the program carries its version")
    with gzip.open(os.path.join(extracted, "usr/share/man/man1/korvane.1.gz"), "rt") as f:
        page = f.read()
    check(f'"korvane {version}"' in page.split("\n", 1)[0], "the man page names the version")
    check("/usr/share/doc/korvane/README.md.gz" in page, "the man page names where the README is")
    with gzip.open(os.path.join(extracted, "usr/share/doc/korvane/README.md.gz"), "rb") as f:
        with open(os.path.join(ROOT, "README.md"), "rb") as source:
            check(f.read() == source.read(), "the package's README is this tree's")
    check(re.search(r"^\.SH (DIAGNOSTICS|ENVIRONMENT|FILES|NOTES|WINDOWS|EXAMPLES)$", page, re.M)
          is not None, "the man page has its sections")
    man = os.path.join(ROOT, "build", "korvane.1")
    lint = subprocess.run(["mandoc", "-T", "lint", man], capture_output=True, text=True)
    check(lint.returncode == 0, "mandoc -T lint is clean: " + lint.stdout + lint.stderr)

    with zipfile.ZipFile(archive) as z:
        check(sorted(z.namelist()) == ["LICENSE.txt", "README.txt", "korvane.exe"],
              "the zip holds korvane.exe, README.txt and LICENSE.txt")
        exe = z.read("korvane.exe")
        readme = z.read("README.txt")
    check(b".debug_" not in exe, "korvane.exe is stripped")
    check(b"asInvoker" in exe and b"longPathAware" in exe, "korvane.exe embeds its manifest")
    check(version.encode("utf-16-le") in exe, "korvane.exe's version record names the version")
    check(readme.count(b"\n") == readme.count(b"\r\n") and b"\r\n" in readme,
          "README.txt ends its lines with CR LF")
    check(f"Korvane {version}".encode() in readme and b"Start-Process -FilePath" in readme,
          "README.txt names the version and how PowerShell waits")

    if "--install" in sys.argv:
        install(deb)


def install(deb):
    from rsyslog import Rsyslog
    subprocess.run(["dpkg", "-i", deb], check=True, stdout=subprocess.DEVNULL)
    try:
        with Rsyslog() as rsyslog:
            result = subprocess.run(["/usr/bin/korvane", f"127.0.0.1:{rsyslog.port4}", "16", "6",
                                     "installed"], capture_output=True, timeout=30)
            check(result.returncode == 0 and result.stderr == b"",
                  "the installed korvane sends: " + result.stderr.decode())
            got = rsyslog.wait_for(1)
            check(got[0]["msg"] == "installed", "rsyslog received its message")
        where = subprocess.run(["man", "-w", "korvane"], capture_output=True, text=True)
        check(where.stdout.strip() == "/usr/share/man/man1/korvane.1.gz",
              "man -w finds the man page")
    finally:
        subprocess.run(["dpkg", "-r", "korvane"], check=True, stdout=subprocess.DEVNULL)
    check(not os.path.exists("/usr/bin/korvane"), "dpkg -r removed it")


if __name__ == "__main__":
    main()
