#!/usr/bin/env python3
"""Writes text/shift_jis_table.cpp: the character of each two-byte Shift_JIS
code, as Windows reads code page 932 (Python's cp932 codec is that table).

Run it again only if the table is to change; its output is committed.
"""
import sys

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = [t for t in range(0x40, 0xFD) if t != 0x7F]


def main(out_path):
    rows = []
    for lead in LEADS:
        values = []
        for trail in range(0x40, 0xFD):
            code = 0
            if trail != 0x7F:
                try:
                    text = bytes([lead, trail]).decode("cp932")
                    if len(text) == 1:
                        code = ord(text)
                except UnicodeDecodeError:
                    pass
            values.append(code)
        rows.append(values)
    with open(out_path, "w", encoding="ascii", newline="\n") as out:
        out.write("// Made by scripts/lib/make_shift_jis_table.py; do not edit.\n")
        out.write("// The character of each two-byte code of code page 932, by lead byte\n")
        out.write("// (0x81-0x9F, then 0xE0-0xFC) and trail byte (0x40-0xFC); 0 where the\n")
        out.write("// code names no character.\n")
        out.write('#include "shift_jis_table.h"\n\n')
        out.write("const char16_t SHIFT_JIS_PAIRS[SHIFT_JIS_LEAD_COUNT][SHIFT_JIS_TRAIL_COUNT] = {\n")
        for lead, values in zip(LEADS, rows):
            out.write("    // 0x%02X\n    {" % lead)
            for n, code in enumerate(values):
                if n % 12 == 0:
                    out.write("\n        ")
                out.write("0x%04X," % code)
            out.write("\n    },\n")
        out.write("};\n")


if __name__ == "__main__":
    main(sys.argv[1])
