#!/usr/bin/env python3
"""Checks the release zip that the build packed: exactly the program, the
checker, the sample module, the read-me in English and in Japanese and the
licence, each the one built,
with the project's version in both executables' version resource.

usage: check_package.py BUILD_DIR PACKAGE.zip VERSION
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from version_resource import version_strings  # noqa: E402

WANT = ["LICENSE.txt", "README.ja.txt", "README.txt", "korvel.dll", "tarnwhistle-check.exe", "tarnwhistle.exe"]


def check_zip(build, path, version):
    """The failures found, as lines; none when the zip is as it should be."""
    failures = []
    name = os.path.basename(path)
    with zipfile.ZipFile(path) as package:
        names = sorted(package.namelist())
        if names != WANT:
            return [f"{name} holds {names}, not {WANT}"]
        for member in ("tarnwhistle.exe", "tarnwhistle-check.exe", "korvel.dll"):
            with open(os.path.join(build, member), "rb") as built:
                if package.read(member) != built.read():
                    failures.append(f"{member} in {name} is not the one built")
        readme = package.read("README.txt")
        for word in (b"korvel.dll", b"tarnwhistle-check", b"LICENSE.txt"):
            if word not in readme:
                failures.append(f"the read-me does not mention {word.decode()}")
        # The Japanese read-me: UTF-8 with a byte order mark and CR LF at every
        # line end, as Notepad reads it on every Windows.
        japanese = package.read("README.ja.txt")
        if not japanese.startswith(b"\xef\xbb\xbf"):
            failures.append("README.ja.txt does not start with a UTF-8 byte order mark")
        if japanese.count(b"\n") != japanese.count(b"\r\n") or b"\r\n" not in japanese:
            failures.append("README.ja.txt has line ends other than CR LF")
        try:
            text = japanese[3:].decode("utf-8")
            for word in ("korvel.dll", "tarnwhistle-check", "LICENSE.txt", "モジュール"):
                if word not in text:
                    failures.append(f"the Japanese read-me does not mention {word}")
        except UnicodeDecodeError as error:
            failures.append(f"README.ja.txt is not UTF-8: {error}")
        licence = package.read("LICENSE.txt")
        if b"MIT License" not in licence or b"zero-clause BSD" not in licence:
            failures.append("LICENSE.txt does not hold the MIT and 0BSD licences")
        for member in ("tarnwhistle.exe", "tarnwhistle-check.exe"):
            strings = version_strings(package.read(member))
            for key, want in (("ProductName", "Tarnwhistle"), ("FileVersion", version),
                              ("ProductVersion", version)):
                if strings.get(key) != want:
                    failures.append(f"{member}: {key} is {strings.get(key)!r}, not {want!r}")
            if "MIT" not in strings.get("LegalCopyright", ""):
                failures.append(f"{member}: LegalCopyright {strings.get('LegalCopyright')!r} names no licence")
            if not strings.get("FileDescription"):
                failures.append(f"{member}: no FileDescription")
    return failures


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    build, path, version = argv[1:]
    if not os.path.exists(path):
        sys.exit(f"FAIL: no {path}")
    failures = check_zip(build, path, version)
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        return 1
    print(f"{path}: {', '.join(WANT)}; version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
