// The folder copy's path checks and awkward payloads: each case is copied, rejected with a message
// naming the check before anything is created, or skipped quietly, and the payload itself is never
// changed.
#include "engine/folder_copy.h"
#include "support/test_support.h"
#include "toolkit/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Paths {
    std::wstring root; // a temporary folder that holds everything a case makes
    std::wstring payload;
    std::wstring source;
    std::wstring destination;
};

// base followed by folders of 'n's up to exactly length characters (none longer than 200, which a
// Linux file name allows).
std::wstring OfLength(const std::wstring& base, std::size_t length) {
    std::wstring path = base;
    while (path.size() < length) {
        path += L'\\';
        path.append(std::min<std::size_t>(200, length - path.size()), L'n');
    }
    EXPECT_EQ(path.size(), length) << "the base path is too long for this case";
    return path;
}

// Creates every missing folder of path, one by one (the shell's helper stops at 248 characters).
void CreateFolders(const std::wstring& path) {
    for (std::size_t end = path.find(L'\\', 3);; end = path.find(L'\\', end + 1)) {
        ::CreateDirectoryW(path.substr(0, end).c_str(), nullptr);
        if (end == std::wstring::npos)
            break;
    }
}

// The longest folder path, up to length characters, that this system makes below base, tried: Windows'
// CreateDirectory leaves room for a file name of 8.3 characters (248 in all), Wine makes any.
std::size_t LongestFolderMade(const std::wstring& base, std::size_t length) {
    const std::wstring probe = base + L"\\limit";
    for (std::size_t tried = length; tried > probe.size() + 1; --tried) {
        const std::wstring folder = OfLength(probe, tried);
        CreateFolders(folder);
        const bool made = Exists(folder);
        RemoveTree(probe);
        if (made)
            return tried;
    }
    return 0;
}

enum class Outcome { Copied, Rejected, Skipped };

struct CopyCase {
    const char* name;
    Paths (*paths)(const std::wstring& root);
    Outcome outcome;
    // Rejected: a part of the error's message. Skipped: the payload entries that are not brought, or
    // "*" for all of them.
    std::vector<std::wstring> detail = {};
    // Makes what the case needs beyond the payload; may keep a file open in held for the copy, and may
    // answer another outcome where the file system here decides it.
    std::optional<Outcome> (*prepare)(const Paths&, toolkit::UniqueFileHandle& held) = nullptr;
};
void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

const Tree kPayload = {
    {L"bdeinst.cab", {"MSCF payload bytes"}},
    {L"sub", {}},
    {L"sub\\readme.txt", {"readme"}},
    {L"説明 書.txt", {"Japanese name with a space"}},
};

Paths Standard(const std::wstring& root, const std::wstring& destination) {
    return {root, root + L"\\BDE_Temp", root + L"\\BDE_Temp", destination};
}

class CopyInput : public ::testing::TestWithParam<CopyCase> {
  protected:
    void SetUp() override {
        paths_ = GetParam().paths(root_.Path());
        CreateFolders(paths_.payload);
        if (!Exists(paths_.payload))
            GTEST_SKIP() << "this system makes no payload folder of " << paths_.payload.size()
                         << " characters: its longest is "
                         << LongestFolderMade(root_.Path(), paths_.payload.size());
        for (const auto& [name, entry] : kPayload) {
            if (entry.bytes)
                WriteFileBytes(paths_.payload + L"\\" + name, *entry.bytes);
            else
                ASSERT_TRUE(::CreateDirectoryW((paths_.payload + L"\\" + name).c_str(), nullptr));
        }
        ASSERT_EQ(Snapshot(paths_.payload), kPayload) << "the payload could not be made";
        if (GetParam().prepare) {
            if (const auto decided = GetParam().prepare(paths_, held_))
                outcome_ = *decided;
        }
    }

    TempFolder root_{L"bde input"};
    Paths paths_;
    toolkit::UniqueFileHandle held_; // a file a case keeps open during the copy
    Outcome outcome_ = GetParam().outcome;
};

TEST_P(CopyInput, IsCopiedRejectedOrSkippedAndThePayloadStaysIntact) {
    const CopyCase& c = GetParam();
    SCOPED_TRACE(Narrow(paths_.source) + " -> " + Narrow(paths_.destination));
    const Tree everythingBefore = Snapshot(root_.Path());
    // A rejected destination may be relative: it would name a folder outside the test's.
    const Tree destinationBefore = outcome_ == Outcome::Rejected ? Tree() : Snapshot(paths_.destination);

    std::wstring error;
    try {
        engine::CopyFolder(paths_.source, paths_.destination);
    } catch (const toolkit::Error& raised) {
        error = raised.Message();
    }
    held_.reset();

    EXPECT_EQ(Snapshot(paths_.payload), kPayload) << "the payload changed";
    if (outcome_ == Outcome::Rejected) {
        ASSERT_FALSE(c.detail.empty());
        EXPECT_NE(error.find(c.detail[0]), std::wstring::npos) << "error: " << Narrow(error);
        EXPECT_EQ(Snapshot(root_.Path()), everythingBefore) << "something was created or changed";
        return;
    }
    EXPECT_EQ(error, L"") << "an error was raised";
    const Tree destination = Snapshot(paths_.destination);
    for (const auto& [name, entry] : kPayload) {
        SCOPED_TRACE(Narrow(name));
        const bool skipped = outcome_ == Outcome::Skipped &&
                             (c.detail == std::vector<std::wstring>{L"*"} ||
                              std::find(c.detail.begin(), c.detail.end(), name) != c.detail.end());
        const auto found = destination.find(name);
        if (!skipped) {
            ASSERT_NE(found, destination.end()) << "not copied";
            EXPECT_EQ(found->second, entry) << "copied wrongly";
        } else if (const auto old = destinationBefore.find(name); old != destinationBefore.end()) {
            ASSERT_NE(found, destination.end()) << "an old entry went";
            EXPECT_EQ(found->second, old->second) << "an old entry changed";
        } else {
            EXPECT_EQ(found, destination.end()) << "copied although it should be skipped";
        }
    }
}

// A file already in the engine folder, with content of its own.
std::optional<Outcome> OldArchive(const Paths& paths, toolkit::UniqueFileHandle&) {
    CreateFolders(paths.destination);
    WriteFileBytes(paths.destination + L"\\bdeinst.cab", "old archive");
    return std::nullopt;
}

// Read-only and hidden, as an earlier installation from CD leaves it: the system replaces neither
// (Wine, run as root, does, but keeps their attributes), and the payload's comes with its own.
std::optional<Outcome> ReadOnlyHiddenOldArchive(const Paths& paths, toolkit::UniqueFileHandle& held) {
    OldArchive(paths, held);
    EXPECT_TRUE(::SetFileAttributesW((paths.destination + L"\\bdeinst.cab").c_str(),
                                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    return std::nullopt;
}

// Another program has the old archive open and lets nobody write it.
std::optional<Outcome> LockedOldArchive(const Paths& paths, toolkit::UniqueFileHandle& held) {
    OldArchive(paths, held);
    held.reset(::CreateFileW((paths.destination + L"\\bdeinst.cab").c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(held);
    return std::nullopt;
}

// Locked and read-only: not replaced, it keeps its attributes too.
std::optional<Outcome> LockedReadOnlyOldArchive(const Paths& paths, toolkit::UniqueFileHandle& held) {
    OldArchive(paths, held);
    EXPECT_TRUE(
        ::SetFileAttributesW((paths.destination + L"\\bdeinst.cab").c_str(), FILE_ATTRIBUTE_READONLY));
    return LockedOldArchive(paths, held);
}

// A virus scanner, say, has a payload file open and shares it with nobody.
std::optional<Outcome> LockedPayloadFile(const Paths& paths, toolkit::UniqueFileHandle& held) {
    held.reset(::CreateFileW((paths.payload + L"\\sub\\readme.txt").c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(held);
    return std::nullopt;
}

std::optional<Outcome> FileInTheWay(const Paths& paths, toolkit::UniqueFileHandle&) {
    WriteFileBytes(paths.root + L"\\in the way", "a file");
    return std::nullopt;
}

const std::wstring kMissingDrive = std::wstring(1, MissingDrive()) + L":";

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyInput,
    ::testing::Values(
        CopyCase{"SpacesInBothPaths",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE Temp", root + L"\\BDE Temp",
                                  root + L"\\Common Files\\Borland Shared\\BDE"};
                 },
                 Outcome::Copied},
        CopyCase{"JapaneseFolders",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\インストール\\BDE_Temp",
                                  root + L"\\インストール\\BDE_Temp",
                                  root + L"\\共有ファイル\\ボーランド\\BDE"};
                 },
                 Outcome::Copied},
        CopyCase{"TrailingAndForwardDelimiters",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", root + L"/BDE_Temp\\", root + L"\\BDE//"};
                 },
                 Outcome::Copied},
        CopyCase{"EmptySource",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", L"", root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のパスが空です"}},
        CopyCase{"EmptyDestination",
                 [](const std::wstring& root) { return Standard(root, L""); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスが空です"}},
        CopyCase{"RelativeSource",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", L"BDE_Temp", root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のパスが絶対パスではありません"}},
        CopyCase{"RelativeDestination",
                 [](const std::wstring& root) { return Standard(root, L"BDE"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスが絶対パスではありません"}},
        // Relative to the current folder of drive C.
        CopyCase{"DriveRelativeDestination",
                 [](const std::wstring& root) { return Standard(root, L"C:BDE"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスが絶対パスではありません"}},
        // Relative to the current drive.
        CopyCase{"RootRelativeDestination",
                 [](const std::wstring& root) { return Standard(root, L"\\BDE"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスが絶対パスではありません"}},
        // Wine sets no limit below the folder: its files, with paths over 260 characters, come too. Where
        // the system makes no folder that long (Windows), the copy brings nothing, and raises no error.
        CopyCase{"Destination259",
                 [](const std::wstring& root) { return Standard(root, OfLength(root, 259)); },
                 Outcome::Copied,
                 {L"*"},
                 [](const Paths& paths, toolkit::UniqueFileHandle&) -> std::optional<Outcome> {
                     if (LongestFolderMade(paths.root, 259) < 259)
                         return Outcome::Skipped;
                     return std::nullopt;
                 }},
        CopyCase{"Destination260",
                 [](const std::wstring& root) { return Standard(root, OfLength(root, 260)); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスが長すぎます"}},
        // Skipped where the system makes no payload folder that long (Windows).
        CopyCase{"Source259",
                 [](const std::wstring& root) {
                     const std::wstring payload = OfLength(root, 259);
                     return Paths{root, payload, payload, root + L"\\BDE"};
                 },
                 Outcome::Copied},
        CopyCase{"Source260",
                 [](const std::wstring& root) {
                     const std::wstring payload = OfLength(root, 260);
                     return Paths{root, payload, payload, root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のパスが長すぎます"}},
        // The length is checked before the folder is looked for.
        CopyCase{"MissingSourceOf260",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", OfLength(root, 260), root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のパスが長すぎます"}},
        CopyCase{"DoubleQuote",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a\"b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"LessThan",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a<b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"GreaterThan",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a>b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"Bar",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a|b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"Tab",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a\tb"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"UnitSeparator",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a" + L'\x1f' + L"b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"TrailingTab",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE\t"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        // The system would read the path only up to the NUL.
        CopyCase{"NulInDestination",
                 [](const std::wstring& root) {
                     return Standard(root, root + L"\\BDE" + std::wstring(1, L'\0') + L"x");
                 },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスに使えない文字"}},
        CopyCase{"ColonAfterDrive",
                 [](const std::wstring& root) { return Standard(root, root + L"\\a:b"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のパスの途中にもコロン"}},
        CopyCase{"ForbiddenCharacterInSource",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", root + L"\\BDE_Temp|", root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のパスに使えない文字"}},
        CopyCase{"SourceOnMissingDrive",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", kMissingDrive + L"\\BDE_Temp", root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のフォルダーがありません"}},
        CopyCase{"DestinationOnMissingDrive",
                 [](const std::wstring& root) { return Standard(root, kMissingDrive + L"\\BDE"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) のドライブがありません"}},
        CopyCase{
            "SourceIsAFile",
            [](const std::wstring& root) {
                return Paths{root, root + L"\\BDE_Temp", root + L"\\BDE_Temp\\bdeinst.cab", root + L"\\BDE"};
            },
            Outcome::Rejected,
            {L"コピー元 (BDE_Temp) のフォルダーがありません"}},
        CopyCase{"SourceMissing",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", root + L"\\missing", root + L"\\BDE"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) のフォルダーがありません"}},
        // The system drops a trailing dot: both paths name one folder.
        CopyCase{"SourceWithTrailingDotIsTheSameFolder",
                 [](const std::wstring& root) {
                     return Paths{root, root + L"\\BDE_Temp", root + L"\\BDE_Temp.", root + L"\\BDE_Temp"};
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) とコピー先 (BDE のフォルダー) が同じフォルダーです"}},
        CopyCase{"SameFolderInOtherCaseWithDelimiter",
                 [](const std::wstring& root) {
                     return Standard(root, Lower(root + L"\\BDE_Temp") + L"\\");
                 },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) とコピー先 (BDE のフォルダー) が同じフォルダーです"}},
        CopyCase{"SameFolderWithForwardDelimiter",
                 [](const std::wstring& root) { return Standard(root, root + L"/BDE_Temp"); },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) とコピー先 (BDE のフォルダー) が同じフォルダーです"}},
        CopyCase{"SameFolderThroughDotDot",
                 [](const std::wstring& root) { return Standard(root, root + L"\\x\\..\\BDE_Temp"); },
                 Outcome::Rejected,
                 {L"コピー元 (BDE_Temp) とコピー先 (BDE のフォルダー) が同じフォルダーです"}},
        // The copy would walk into the folder it is filling and copy the payload into itself, level
        // after level.
        CopyCase{"DestinationInsideTheSource",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE_Temp\\BDE"); },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) がコピー元 (BDE_Temp) の中にあります"}},
        CopyCase{"DeeperInsideTheSourceInOtherCase",
                 [](const std::wstring& root) {
                     return Standard(root, Lower(root + L"\\BDE_Temp") + L"\\a\\b");
                 },
                 Outcome::Rejected,
                 {L"コピー先 (BDE のフォルダー) がコピー元 (BDE_Temp) の中にあります"}},
        CopyCase{"OldFileIsOverwritten",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE"); },
                 Outcome::Copied,
                 {},
                 OldArchive},
        CopyCase{"ReadOnlyHiddenOldFileIsOverwritten",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE"); },
                 Outcome::Copied,
                 {},
                 ReadOnlyHiddenOldArchive},
        CopyCase{"LockedOldFileIsSkipped",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE"); },
                 Outcome::Skipped,
                 {L"bdeinst.cab"},
                 LockedOldArchive},
        CopyCase{"LockedReadOnlyOldFileIsSkipped",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE"); },
                 Outcome::Skipped,
                 {L"bdeinst.cab"},
                 LockedReadOnlyOldArchive},
        CopyCase{"LockedPayloadFileIsSkipped",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE"); },
                 Outcome::Skipped,
                 {L"sub\\readme.txt"},
                 LockedPayloadFile},
        CopyCase{"DestinationIsAFile",
                 [](const std::wstring& root) { return Standard(root, root + L"\\in the way"); },
                 Outcome::Skipped,
                 {L"*"},
                 FileInTheWay},
        CopyCase{"DestinationBelowAFile",
                 [](const std::wstring& root) { return Standard(root, root + L"\\in the way\\BDE"); },
                 Outcome::Skipped,
                 {L"*"},
                 FileInTheWay},
        // Passes the checks, but no folder of that name can be made: nothing is copied, nothing raised.
        CopyCase{"WildcardInDestination",
                 [](const std::wstring& root) { return Standard(root, root + L"\\BDE*"); },
                 Outcome::Skipped,
                 {L"*"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
