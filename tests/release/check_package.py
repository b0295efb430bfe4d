#!/usr/bin/env python3
"""The release as an administrator receives it: the zip's entries, names, times and texts, the
checksums beside it, and whether the program in it is signed.

    check_package.py --dist DIR --version X.Y.Z --source REPO (--signed | --unsigned)

DIR holds the zip, SHA256SUMS and extracted/ (the zip unpacked by Info-ZIP's unzip).
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unicodedata
import unittest
import zlib

GUIDE = "使い方.txt"
NOTE = "BDE_Temp/bdeinst.cab をここに置いてください.txt"
ENTRIES = ["BDEInstaller.exe", "BDE_Temp/", NOTE, GUIDE]
UNICODE_PATH = 0x7075
arguments = None


def zip_path():
    return os.path.join(arguments.dist, f"BDEInstaller-{arguments.version}.zip")


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def extra_fields(extra):
    fields = {}
    while len(extra) >= 4:
        kind, size = struct.unpack_from("<HH", extra)
        fields[kind] = extra[4 : 4 + size]
        extra = extra[4 + size :]
    return fields


class Entry:
    """One central directory entry and its local header, as stored."""

    def __init__(self, data, offset):
        (made_by, _, self.flags, self.method, self.time, self.date, self.crc, self.packed_size, self.size,
         name_length, extra_length, comment_length, _, _, self.attributes, self.local_offset) = \
            struct.unpack_from("<HHHHHHIIIHHHHHII", data, offset + 4)
        self.host = made_by >> 8
        start = offset + 46
        self.raw_name = data[start : start + name_length]
        self.extra = extra_fields(data[start + name_length : start + name_length + extra_length])
        self.next = start + name_length + extra_length + comment_length

        local = self.local_offset
        assert data[local : local + 4] == b"PK\x03\x04", "no local header where the directory points"
        (self.local_flags, _, self.local_time, self.local_date, _, _, _, local_name_length,
         local_extra_length) = struct.unpack_from("<HHHHIIIHH", data, local + 6)
        self.local_raw_name = data[local + 30 : local + 30 + local_name_length]
        self.local_extra = extra_fields(
            data[local + 30 + local_name_length : local + 30 + local_name_length + local_extra_length])

    @property
    def name(self):
        """The name a reader that knows the Unicode Path field shows."""
        field = self.extra.get(UNICODE_PATH)
        return field[5:].decode("utf-8") if field else self.raw_name.decode("ascii")


def read_entries(data):
    end = data.rfind(b"PK\x05\x06")
    count, _, directory = struct.unpack_from("<HII", data, end + 10)
    entries, offset = [], directory
    for _ in range(count):
        assert data[offset : offset + 4] == b"PK\x01\x02", "the central directory is broken"
        entry = Entry(data, offset)
        entries.append(entry)
        offset = entry.next
    return entries


class ZipLayout(unittest.TestCase):
    def setUp(self):
        self.entries = read_entries(read_bytes(zip_path()))

    def test_holds_the_program_the_payload_folder_and_the_guide_in_this_order(self):
        self.assertEqual([entry.name for entry in self.entries], ENTRIES)
        folder = self.entries[1]
        self.assertEqual((folder.size, folder.attributes & 0x10), (0, 0x10), "BDE_Temp/ is no empty folder entry")
        for entry in self.entries[0:1] + self.entries[2:]:
            self.assertEqual(entry.attributes & 0x10, 0, entry.name)

    def test_every_entry_carries_the_commit_time(self):
        if os.environ.get("SOURCE_DATE_EPOCH"):
            seconds = int(os.environ["SOURCE_DATE_EPOCH"])
        else:
            seconds = int(subprocess.check_output(["git", "-C", arguments.source, "log", "-1", "--format=%ct"]))
        t = time.gmtime(seconds)
        expected = (t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2, (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday)
        for entry in self.entries:
            self.assertEqual((entry.time, entry.date), expected, entry.name)
            self.assertEqual((entry.local_time, entry.local_date), expected, entry.name)

    def test_japanese_names_read_right_in_explorer_and_in_unicode_aware_tools(self):
        for entry in self.entries:
            with self.subTest(entry=entry.name):
                # Host MS-DOS, UTF-8 flag clear: Windows' zip folder (7 to 11) and DOS-minded readers
                # decode the stored bytes in the OEM code page, 932 on a Japanese Windows.
                self.assertEqual(entry.host, 0)
                self.assertEqual(entry.flags & 0x800, 0)
                self.assertEqual(entry.local_flags & 0x800, 0)
                self.assertEqual(entry.local_raw_name, entry.raw_name)
                if entry.raw_name.isascii():
                    self.assertNotIn(UNICODE_PATH, entry.extra)
                    continue
                self.assertEqual(entry.raw_name.decode("cp932"), entry.name)
                self.assertNotIn(b"\\", entry.raw_name, "a trail byte 0x5C reads as a folder delimiter")
                for field in (entry.extra.get(UNICODE_PATH), entry.local_extra.get(UNICODE_PATH)):
                    self.assertIsNotNone(field, "no Unicode Path field")
                    version, name_crc = struct.unpack_from("<BI", field)
                    self.assertEqual(version, 1)
                    # A reader takes the UTF-8 name only while this matches the stored name.
                    self.assertEqual(name_crc, zlib.crc32(entry.raw_name))

    def test_common_tools_list_the_names(self):
        listings = {
            "unzip": (["unzip", "-Z1", zip_path()], ENTRIES),
            "7zz": (["7zz", "l", "-ba", "-slt", zip_path()], [name.rstrip("/") for name in ENTRIES]),
            "bsdtar": (["bsdtar", "-tf", zip_path()], ENTRIES),
        }
        for tool, (command, expected) in listings.items():
            with self.subTest(tool=tool):
                self.assertIsNotNone(shutil.which(command[0]), f"{tool} is not installed (scripts/setup)")
                output = subprocess.check_output(command, env=dict(os.environ, LC_ALL="C.UTF-8")).decode("utf-8")
                if tool == "7zz":
                    names = [line[len("Path = "):] for line in output.splitlines() if line.startswith("Path = ")]
                else:
                    names = output.splitlines()
                self.assertEqual(names, expected)

    def test_unzip_wrote_what_the_zip_holds(self):
        extracted = os.path.join(arguments.dist, "extracted")
        found = sorted(os.path.relpath(os.path.join(folder, name), extracted)
                       for folder, folders, files in os.walk(extracted) for name in files + folders)
        self.assertEqual(found, sorted(name.rstrip("/") for name in ENTRIES))


def message_texts(source):
    """Every text the program can show, from its sources: the reports and the errors."""
    escapes = {"\\": "\\", '"': '"', "r": "\r", "n": "\n", "t": "\t"}

    def unescape(literal):
        return re.sub(r"\\(u[0-9a-fA-F]{4}|.)",
                      lambda m: chr(int(m[1][1:], 16)) if len(m[1]) == 5 else escapes[m[1]], literal)

    texts = []
    for name in ("main_window.cpp", "failure_report.cpp"):
        with open(os.path.join(source, "app", name), encoding="utf-8") as file:
            for literal in re.findall(r'constexpr wchar_t k\w*(?:Text|Caption)\[\] = L"((?:[^"\\]|\\.)*)";', file.read()):
                texts += [line.rstrip(" \u3000") for line in unescape(literal).split("\r\n")]
    codes, constants = [], {}
    for folder in ("app", "engine", "toolkit"):
        for name in sorted(os.listdir(os.path.join(source, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(source, folder, name), encoding="utf-8") as file:
                codes.append(file.read())
            constants.update(re.findall(r'constexpr wchar_t (k\w+)\[\] = (L"(?:[^"\\]|\\.)*");', codes[-1]))
    # The reports' cause lines and reasons: each begins with fixed words, up to the first name or code.
    with open(os.path.join(source, "app", "failure_report.cpp"), encoding="utf-8") as file:
        for literal in re.findall(r'(?:Joined\(\{|what = |Add\(|return )L"((?:[^"\\]|\\.)*)"', file.read()):
            words = re.split(r": | \(", unescape(literal))[0].strip()
            if len(words) > 4:  # not "ほかに " alone, which the guide's line for it holds
                texts.append(words)
    for code in codes:
        # A text built from named ones reads as one literal: the names written out, the parts joined.
        code = re.sub(r'std::wstring\((k\w+)\)', lambda m: constants.get(m[1], m[0]), code)
        code = re.sub(r'\b(k\w+)\b', lambda m: constants.get(m[1], m[0]), code)
        code = re.sub(r'"\s*\+\s*L"', "", code)
        roles = [unescape(role) for role in re.findall(r'CheckedPath\([^,()]+, L"([^"]+)"\)', code)]
        for prefix, literal in re.findall(r'\bError\(\s*(\w+ \+ )?L"((?:[^"\\]|\\.)*)"', code):
            # Each line of a text on its own, as the reports' lines.
            for fragment in (line.rstrip(": ").rstrip() for line in unescape(literal).split("\r\n")):
                texts += [role + fragment for role in roles] if prefix else [fragment]
    return texts


def columns(line):
    """How wide Notepad shows a line in a Japanese font: a full-width character takes two columns, and so
    does one of ambiguous width (…, ■, ×), which such a font draws full-width."""
    return sum(2 if unicodedata.east_asian_width(c) in "FWA" else 1 for c in line)


def open_quotes(line):
    """Whether a quotation is left open at the end of the line: 「…」, nested or not, and "…" outside them
    (a lone " inside 「」 is a character quoted, not a quotation)."""
    depth, outside = 0, ""
    for c in line:
        if c == "「":
            depth += 1
        elif c == "」":
            if depth == 0:
                return True
            depth -= 1
        elif depth == 0:
            outside += c
    return depth != 0 or outside.count('"') % 2 != 0


def windows_text(case, path):
    """The text of a file written for Notepad: UTF-8 with a byte-order mark, CR LF only."""
    data = read_bytes(path)
    case.assertTrue(data.startswith(b"\xef\xbb\xbf"), f"{path}: no byte-order mark")
    case.assertNotIn(b"\r\r", data)
    case.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{path}: a line ends in LF alone")
    case.assertEqual(data.count(b"\r"), data.count(b"\r\n"), f"{path}: a CR alone")
    case.assertTrue(data.endswith(b"\r\n"), f"{path}: the last line has no end")
    return data[3:].decode("utf-8")


class Texts(unittest.TestCase):
    def setUp(self):
        self.guide = windows_text(self, os.path.join(arguments.dist, "extracted", GUIDE))

    def test_guide_names_this_version(self):
        self.assertIn(f"BDE インストーラ {arguments.version} 使い方", self.guide.splitlines()[0])
        self.assertIn(f"BDEInstaller-{arguments.version}.zip", self.guide)
        self.assertNotRegex(self.guide, r"@\w+@")

    def test_guide_covers_every_message_the_program_shows(self):
        texts = message_texts(arguments.source)
        self.assertGreater(len(texts), 20, "the program's messages were not found in its sources")
        self.assertEqual([text for text in texts if text not in self.guide], [], "messages the guide does not cover")
        self.assertIn("BDEInstaller", self.guide)  # the default error display's caption
        self.assertIn("「BDE のインストールに失敗しました」", self.guide)  # a deployment after which the engine does not work

    def test_guide_fits_notepad_without_wrapping(self):
        # Notepad does not wrap by default; 80 columns fit its window on the smallest screens.
        wide = [f"{number}: {columns(line)}" for number, line in enumerate(self.guide.splitlines(), 1)
                if columns(line) > 80]
        self.assertEqual(wide, [], "lines wider than 80 columns")

    def test_guide_quotes_each_message_on_one_line(self):
        # Notepad's search finds no text broken across lines.
        split = [number for number, line in enumerate(self.guide.splitlines(), 1) if open_quotes(line)]
        self.assertEqual(split, [], "quotations broken across lines")

    def test_guide_says_what_changes_on_the_machine_and_how_to_start(self):
        for topic in ["%CommonProgramFiles%\\Borland Shared\\BDE", "IDAPI32.CFG", "IDAPI32.CFG.1.bak", "NET DIR",
                      "SHAREDMEMLOCATION", "3BDE", "SHAREDMEMSIZE", "2048", "管理者として実行", "BDE Administrator 起動",
                      "bdeadmin.cpl", "Windows 7、8、8.1、10、11", "certutil -hashfile", "Get-FileHash"]:
            self.assertIn(topic, self.guide)

    def test_payload_note_says_where_the_archive_goes(self):
        note = windows_text(self, os.path.join(arguments.dist, "extracted", *NOTE.split("/")))
        self.assertIn("このフォルダーに BDE のインストール用アーカイブ「bdeinst.cab」を置いてください", note)


class Checksums(unittest.TestCase):
    def test_cover_the_zip_and_the_program_in_it(self):
        data = read_bytes(os.path.join(arguments.dist, "SHA256SUMS"))
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "SHA256SUMS: a line ends in LF alone")
        lines = data.decode("ascii").splitlines()
        program = os.path.join(arguments.dist, "extracted", "BDEInstaller.exe")
        expected = [f"{hashlib.sha256(read_bytes(path)).hexdigest()}  {name}"
                    for path, name in [(zip_path(), os.path.basename(zip_path())), (program, "BDEInstaller.exe")]]
        self.assertEqual(lines, expected)
        zips = [name for name in os.listdir(arguments.dist) if name.endswith(".zip")]
        self.assertEqual(zips, [os.path.basename(zip_path())])


class Signature(unittest.TestCase):
    def test_program_is_signed_only_when_a_certificate_was_given(self):
        data = read_bytes(os.path.join(arguments.dist, "extracted", "BDEInstaller.exe"))
        header = struct.unpack_from("<I", data, 0x3C)[0]
        self.assertEqual(data[header : header + 4], b"PE\0\0")
        optional = header + 24
        self.assertEqual(struct.unpack_from("<H", data, optional)[0], 0x10B, "not a PE32 program")
        # Data directory 4, the certificate table, holds the Authenticode signature.
        _, size = struct.unpack_from("<II", data, optional + 96 + 4 * 8)
        if arguments.signed:
            self.assertGreater(size, 0, "the program in the zip is not signed")
        else:
            self.assertEqual(size, 0, "the program in the zip is signed")


def main():
    global arguments
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    signature = parser.add_mutually_exclusive_group(required=True)
    signature.add_argument("--signed", action="store_true")
    signature.add_argument("--unsigned", dest="signed", action="store_false")
    arguments, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
