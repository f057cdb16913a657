#!/usr/bin/env python3
"""The documents in English and in Japanese kept in step: for each X.md its
X.ja.md, each linking to the other near the top, with the same headings at
the same levels, the same code blocks (in a block that shows a session, the
same "$ " command lines; in any other, the same lines once comments are
set aside) and the same tables (the same rows and columns, and in each row
the same figures and the same `code`).

    check_documents.py SOURCE_DIR
"""
import os
import re
import sys

PAIRS = ["README.md", "docs/authors.md", "docs/packagers.md", "docs/contributors.md"]


def parse(path):
    """The headings (level, line), the code blocks (lists of lines) and the
    tables (lists of rows of cells), in the order they come."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    headings, blocks, tables = [], [], []
    i = 0
    previous_blank = True
    in_list = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            block = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            blocks.append((path, block))
            i += 1
            previous_blank = False
            continue
        if line.startswith("    ") and previous_blank and not in_list:
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            blocks.append((path, block))
            previous_blank = True
            continue
        if line.startswith("|"):
            table = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [cell.strip() for cell in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", cell) for cell in cells if cell):
                    table.append(cells)
                i += 1
            tables.append(table)
            previous_blank = False
            continue
        heading = re.match(r"(#+) ", line)
        if heading:
            headings.append((len(heading.group(1)), line))
        if re.match(r"\s*(- |\d+\. )", line):
            in_list = True
        elif not line.strip():
            pass
        elif not line.startswith(" "):
            in_list = False
        previous_blank = not line.strip()
        if not line.strip() and i + 1 < len(lines) and lines[i + 1].strip() and not lines[i + 1].startswith(" "):
            in_list = False
        i += 1
    return headings, blocks, tables


def commands(block):
    """What a code block must say alike in both languages."""
    session = [line[2:].rstrip() for line in block if line.startswith("$ ")]
    if session:
        return session
    return [re.sub(r"\s+#.*$", "", line).rstrip() for line in block if line.strip()]


def row_facts(row):
    text = " | ".join(row)
    # In any order: a translation may put the words of a cell otherwise.
    return (sorted(re.findall(r"`[^`]*`", text)),
            sorted(re.findall(r"\d+(?:[.,]\d+)*", re.sub(r"`[^`]*`", "", text))))


def compare(source, english_name):
    japanese_name = english_name[:-3] + ".ja.md"
    english_path = os.path.join(source, english_name)
    japanese_path = os.path.join(source, japanese_name)
    if not os.path.exists(japanese_path):
        return [f"{japanese_name} is missing"]
    faults = []
    english, japanese = parse(english_path), parse(japanese_path)
    for path, other in ((english_path, os.path.basename(japanese_name)), (japanese_path, os.path.basename(english_name))):
        with open(path, encoding="utf-8") as f:
            top = "".join(f.readlines()[:5])
        if f"]({other})" not in top:
            faults.append(f"{os.path.relpath(path, source)} does not link to {other} at its top")

    levels = [level for level, _ in english[0]], [level for level, _ in japanese[0]]
    if levels[0] != levels[1]:
        faults.append(f"{japanese_name}: headings differ in number or level: {len(levels[0])} in English "
                      f"({levels[0]}), {len(levels[1])} in Japanese ({levels[1]})")
        for (a, ta), (b, tb) in zip(english[0], japanese[0]):
            if a != b:
                faults.append(f"  first difference: {ta!r} against {tb!r}")
                break

    if len(english[1]) != len(japanese[1]):
        faults.append(f"{japanese_name}: {len(english[1])} code blocks in English, {len(japanese[1])} in Japanese")
    for number, ((_, a), (_, b)) in enumerate(zip(english[1], japanese[1]), 1):
        if commands(a) != commands(b):
            faults.append(f"{japanese_name}: code block {number} differs: {commands(a)!r} against {commands(b)!r}")

    if len(english[2]) != len(japanese[2]):
        faults.append(f"{japanese_name}: {len(english[2])} tables in English, {len(japanese[2])} in Japanese")
    for number, (a, b) in enumerate(zip(english[2], japanese[2]), 1):
        if len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
            faults.append(f"{japanese_name}: table {number} has other rows or columns")
            continue
        for x, y in zip(a, b):
            if row_facts(x) != row_facts(y):
                faults.append(f"{japanese_name}: table {number}: {' | '.join(x)!r} against {' | '.join(y)!r}")
    return faults


def main(source):
    faults = []
    for name in PAIRS:
        faults += compare(source, name)
    for fault in faults:
        print(fault)
    print(f"{len(PAIRS)} documents, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
