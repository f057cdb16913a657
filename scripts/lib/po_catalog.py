#!/usr/bin/env python3
"""Reads a gettext .po file and writes the C++ catalog built into the
programs: every translated entry (fuzzy and empty ones left out), sorted by
the English bytes so that the programs can search it.

    po_catalog.py ja.po OUT.cpp
"""
import sys


def unquote(text):
    """The bytes of a C string literal as .po files write it."""
    assert text.startswith('"') and text.endswith('"'), text
    body = text[1:-1].encode('utf-8')
    out = bytearray()
    i = 0
    escapes = {ord('n'): 10, ord('t'): 9, ord('r'): 13, ord('"'): 34, ord('\\'): 92}
    while i < len(body):
        byte = body[i]
        if byte == 92:
            i += 1
            if body[i] not in escapes:
                raise ValueError('unknown escape in ' + text)
            out.append(escapes[body[i]])
        else:
            out.append(byte)
        i += 1
    return bytes(out)


def read_po(path):
    """The (msgid, msgstr, fuzzy) of each entry, in file order."""
    entries = []
    current = None
    field = None
    fuzzy = False
    with open(path, encoding='utf-8') as po:
        for raw in po:
            line = raw.strip()
            if not line:
                continue
            if line.startswith('#,'):
                fuzzy = 'fuzzy' in line
                continue
            if line.startswith('#'):
                continue
            if line.startswith('msgid '):
                current = {'msgid': b'', 'msgstr': b'', 'fuzzy': fuzzy}
                entries.append(current)
                fuzzy = False
                field = 'msgid'
                line = line[len('msgid '):]
            elif line.startswith('msgstr '):
                field = 'msgstr'
                line = line[len('msgstr '):]
            elif line.startswith('msgctxt') or line.startswith('msgid_plural') or line.startswith('msgstr['):
                raise ValueError(path + ': contexts and plurals are not used here: ' + line)
            current[field] += unquote(line)
    return entries


def literal(data):
    return '"' + ''.join(
        chr(b) if 32 <= b < 127 and b not in (34, 92, 63) else '\\%03o' % b for b in data) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    entries = [e for e in read_po(source) if e['msgid'] and e['msgstr'] and not e['fuzzy']]
    entries.sort(key=lambda e: e['msgid'])
    lines = [
        '// Made from ' + source.split('/')[-1] + ' by po_catalog.py when the programs are built.',
        '#include "messages.h"',
        '',
        'const Catalog_Entry JAPANESE_CATALOG[] = {',
    ]
    for entry in entries:
        lines.append('    {' + literal(entry['msgid']) + ',')
        lines.append('     ' + literal(entry['msgstr']) + '},')
    if not entries:
        lines.append('    {"", ""},')
    lines.append('};')
    lines.append('const std::size_t JAPANESE_CATALOG_SIZE = %d;' % len(entries))
    with open(target, 'w', encoding='ascii') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
