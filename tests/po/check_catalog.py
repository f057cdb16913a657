#!/usr/bin/env python3
"""The message catalog against the sources: po/tarnwhistle.pot is what the
sources give now, every text of it has a Japanese entry in po/ja.po that is
neither empty nor fuzzy, msgfmt --check finds no fault in ja.po, and no text
is handed to tr() or both() in a way that the extraction cannot see (a
choice between two literals inside the call).

    check_catalog.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from po_catalog import read_po  # noqa: E402


def texts(path):
    return {e["msgid"] for e in read_po(path) if e["msgid"]}


def main(source):
    faults = []
    with tempfile.TemporaryDirectory() as work:
        pot = os.path.join(work, "fresh.pot")
        subprocess.run(["bash", "-c", 'source scripts/lib/po_sources.sh && tw_extract_pot "$0"', pot],
                       cwd=source, check=True, stderr=subprocess.DEVNULL)
        fresh = texts(pot)
        with open(pot, "rb") as f:
            fresh_bytes = f.read()
    with open(os.path.join(source, "po", "tarnwhistle.pot"), "rb") as f:
        if f.read() != fresh_bytes:
            faults.append("po/tarnwhistle.pot is not what the sources give: run scripts/update-po")

    entries = {e["msgid"]: e for e in read_po(os.path.join(source, "po", "ja.po")) if e["msgid"]}
    for text in sorted(fresh):
        entry = entries.get(text)
        if entry is None:
            faults.append(f"no Japanese entry: {text!r}")
        elif not entry["msgstr"] or entry["fuzzy"]:
            faults.append(f"Japanese entry {'fuzzy' if entry['fuzzy'] else 'empty'}: {text!r}")
    for text in sorted(set(entries) - fresh):
        faults.append(f"ja.po has a text the sources no longer have: {text!r}")

    check = subprocess.run(["msgfmt", "--check", "--output-file=/dev/null", os.path.join(source, "po", "ja.po")],
                           capture_output=True, text=True)
    if check.returncode != 0:
        faults.append("msgfmt --check: " + check.stderr.strip())

    hidden = re.compile(r'\b(?:tr|both|both_of)\((?:[^()"]|\([^()]*\))*\?')
    listed = subprocess.run(["bash", "-c", "source scripts/lib/po_sources.sh && tw_po_sources"],
                            cwd=source, check=True, capture_output=True, text=True).stdout.split()
    for name in listed:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if hidden.search(line):
                    faults.append(f"{name}:{number}: a choice inside tr()/both() hides a text from the "
                                  f"catalog; choose between two calls instead: {line.strip()}")

    for fault in faults:
        print(fault)
    print(f"{len(fresh)} texts, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
