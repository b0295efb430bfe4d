#!/usr/bin/env python3
"""Writes the release zip: the entries in the order given, every one with the same time.

    release_zip.py --out FILE --time UNIX_SECONDS ENTRY...

ENTRY is "NAME=PATH" for a file and "NAME/" for a folder; NAME uses "/" between folders.

The same inputs give the same bytes. Names that are not ASCII are stored in code page 932 (flag
bit 11 clear) with the Info-ZIP Unicode Path extra field beside them: Windows' own zip folder
ignores the UTF-8 flag on Windows 7 and reads names in the system's OEM code page, which is 932
on a Japanese Windows; 7-Zip, Info-ZIP and libarchive take the UTF-8 name from the extra field.
"""

import argparse
import struct
import sys
import time
import zlib

MADE_BY = 20  # version 2.0, host 0 (MS-DOS): readers take the name in the OEM code page
NEEDED = 20  # deflate and folders
METHOD_STORED = 0
METHOD_DEFLATED = 8
DOS_DIRECTORY = 0x10
DOS_ARCHIVE = 0x20
UNICODE_PATH = 0x7075


def dos_time(seconds):
    t = time.gmtime(seconds)
    if t.tm_year < 1980:
        raise SystemExit(f"release_zip: a zip cannot hold times before 1980 ({seconds})")
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    clock = t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2
    return clock, date


def stored_name(name):
    """The name's bytes in the header and its extra field."""
    if name.isascii():
        return name.encode("ascii"), b""
    try:
        raw = name.encode("cp932")
    except UnicodeEncodeError:
        raise SystemExit(f"release_zip: {name!r} has characters outside code page 932")
    # A trail byte 0x5C reads as a folder delimiter to tools that take "\" for "/".
    if b"\\" in raw:
        raise SystemExit(f"release_zip: {name!r} has a code page 932 byte 0x5C; choose another name")
    unicode_path = struct.pack("<BI", 1, zlib.crc32(raw)) + name.encode("utf-8")
    return raw, struct.pack("<HH", UNICODE_PATH, len(unicode_path)) + unicode_path


def compressed(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    packed = packer.compress(data) + packer.flush()
    return (METHOD_DEFLATED, packed) if len(packed) < len(data) else (METHOD_STORED, data)


def write_zip(path, entries, seconds):
    clock, date = dos_time(seconds)
    body = bytearray()
    directory = bytearray()
    for name, source in entries:
        raw, extra = stored_name(name)
        if source is None:
            data, method, packed, attributes = b"", METHOD_STORED, b"", DOS_DIRECTORY
        else:
            with open(source, "rb") as file:
                data = file.read()
            method, packed = compressed(data)
            attributes = DOS_ARCHIVE
        crc = zlib.crc32(data)
        offset = len(body)
        common = struct.pack("<HHHHHIII", NEEDED, 0, method, clock, date, crc, len(packed), len(data))
        body += struct.pack("<I", 0x04034B50) + common + struct.pack("<HH", len(raw), len(extra))
        body += raw + extra + packed
        directory += struct.pack("<IH", 0x02014B50, MADE_BY) + common
        directory += struct.pack("<HHHHHII", len(raw), len(extra), 0, 0, 0, attributes, offset)
        directory += raw + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    with open(path, "wb") as file:
        file.write(body + directory + end)


def parse_entry(text):
    if text.endswith("/") and "=" not in text:
        return text, None
    name, separator, source = text.partition("=")
    if not separator or not name or not source or name.endswith("/"):
        raise SystemExit(f"release_zip: an entry is NAME=PATH or NAME/, not {text!r}")
    return name, source


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--time", required=True, type=int, help="seconds since 1970, UTC")
    parser.add_argument("entries", nargs="+")
    arguments = parser.parse_args()
    entries = [parse_entry(text) for text in arguments.entries]
    names = [name for name, _ in entries]
    if len(set(names)) != len(names):
        raise SystemExit("release_zip: a name is given twice")
    write_zip(arguments.out, entries, arguments.time)


if __name__ == "__main__":
    sys.exit(main())
