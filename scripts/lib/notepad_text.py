#!/usr/bin/env python3
"""Writes a UTF-8 text file as every Notepad since Windows XP reads it: a
byte order mark first, and CR LF at each line end.

    notepad_text.py SOURCE OUT
"""
import sys


def main(source, target):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    with open(target, "wb") as out:
        out.write(b"\xef\xbb\xbf" + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
