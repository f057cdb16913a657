#!/usr/bin/env python3
"""Packs files into a zip whose bytes depend only on the files' contents and
names: entries in the order of their names, each dated SOURCE_DATE_EPOCH (the
last commit's time when a release is built; 1980-01-01, the first date a zip
can hold, when it is unset), owned by no one, with fixed modes, deflated at a
fixed level.

usage: pack_zip.py OUT.zip FILE[=NAME]...
"""

import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def entry_time():
    seconds = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    return time.gmtime(seconds)[:6]


def pack(out, files):
    entries = []
    for entry in files:
        path, _, name = entry.partition("=")
        entries.append((name or os.path.basename(path), path))
    entries.sort()
    stamp = entry_time()
    partial = out + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            executable = name.lower().endswith((".exe", ".dll"))
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(partial, out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pack(sys.argv[1], sys.argv[2:])
