"""Reads the version resource of a Windows executable, as Explorer's
Properties show it, from the PE file's bytes alone (no Windows needed)."""

import struct

RT_VERSION = 16


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(count)]
    return resource_rva, [(va, size, raw) for _, size, va, raw_size, raw in sections]


def _offset(sections, rva):
    for va, size, raw in sections:
        if va <= rva < va + size:
            return raw + rva - va
    raise ValueError(f"RVA {rva:#x} lies in no section")


def _entries(data, base, directory):
    named, ids = struct.unpack_from("<HH", data, base + directory + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
        yield name, target


def _version_block(data):
    """The bytes of the first RT_VERSION resource."""
    resource_rva, sections = _sections(data)
    if resource_rva == 0:
        raise ValueError("no resources")
    base = _offset(sections, resource_rva)
    # The type's directory, then the resource's: the data of its first
    # language is the block.
    directory = 0
    for level in range(2):
        for name, target in _entries(data, base, directory):
            if level > 0 or name == RT_VERSION:
                break
        else:
            raise ValueError("no version resource")
        if not target & 0x80000000:
            raise ValueError("a version resource without its directories")
        directory = target & 0x7FFFFFFF
    for _, target in _entries(data, base, directory):
        rva, size = struct.unpack_from("<II", data, base + (target & 0x7FFFFFFF))
        start = _offset(sections, rva)
        return data[start:start + size]
    raise ValueError("an empty version resource")


def _align(offset):
    return (offset + 3) & ~3


def _walk(block, start, found):
    """Reads one VS_VERSIONINFO node at start; String nodes go into found."""
    length, value_length, kind = struct.unpack_from("<HHH", block, start)
    end = start + length
    key_start = start + 6
    key_end = key_start
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_start:key_end].decode("utf-16-le")
    at = _align(key_end + 2)
    if kind == 1 and value_length:
        found[key] = block[at:at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        at += 2 * value_length
    else:
        at += value_length
    at = _align(at)
    while at < end:
        at = _align(_walk(block, at, found))
    return end


def version_strings(data):
    """The version resource's strings ({"ProductName": "Tarnwhistle", ...})."""
    found = {}
    _walk(_version_block(data), 0, found)
    return found
