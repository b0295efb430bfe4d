#include "engine/engine_registry.h"
#include "engine/engine_version.h"
#include "support/test_support.h"
#include "toolkit/error.h"
#include "toolkit/scope_exit.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

using namespace testing_support;

namespace {

using engine::kLibraryName;
using engine::kLibraryPathValue;
// Shared by the test body, which sets the variable, and the table entry that stores a %...%
// reference to it; both have to use the same name.
constexpr wchar_t kFolderVariable[] = L"BDE_VERSION_TEST_FOLDER";

// How the stored DLLPATH data ends after its text.
enum class Ending { Nul, NoNul, OddByte, NulThenMore };

// Returns the raw bytes to store, so that a case controls the exact length and termination of the
// data. For a two-character text the sizes are 6 bytes with Nul, 4 with NoNul, 5 with OddByte and
// 20 with NulThenMore.
std::string StoredBytes(const std::wstring& text, Ending ending) {
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    switch (ending) {
    case Ending::Nul:
        bytes.append(2, '\0');
        break;
    case Ending::NoNul:
        break;
    case Ending::OddByte:
        bytes.push_back('x');
        break;
    case Ending::NulThenMore: {
        const std::wstring more = L"\\other";
        bytes.append(2, '\0');
        // The extra character is the string's own terminator, so the data ends in a NUL although
        // the text proper stops at the earlier one.
        bytes.append(reinterpret_cast<const char*>(more.data()), (more.size() + 1) * sizeof(wchar_t));
        break;
    }
    }
    return bytes;
}

class EngineVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first version query and the first error of a process open handles that it keeps for
        // good (version resources, the runtime's thread data); take them before any count is compared.
        engineKey_.SetLibraryFolder(AddEngine(L"warm-up"));
        // A fatal failure here makes GoogleTest skip the test body, so no case runs when even the
        // plain lookup doesn't work.
        ASSERT_EQ(engine::GetBdeVersion(), L"5.2.0.2");
        ScopedEngineKey::Remove();
        const DWORD number = 1;
        // A number where a path belongs is what provokes the first error of the process.
        engineKey_.SetRaw(kLibraryPathValue, REG_DWORD, &number, sizeof number);
        EXPECT_THROW(engine::GetBdeVersion(), toolkit::Error);
        // Leaves each test without an engine key; MissingKeyOrValueGivesNothing makes its first
        // probe in exactly this state.
        ScopedEngineKey::Remove();
    }

    // A folder below the scratch folder holding a copy of a stand-in variant.
    std::wstring AddEngine(const std::wstring& name, const std::wstring& variant = L"engine") {
        return AddStandinEngine(scratch_ / name, variant);
    }

    // GetBdeVersion, checked to leave no registry key open and no engine library loaded, errors included.
    static std::wstring ProbeVersion() {
        // Has to be taken before the call, as the check compares the count afterwards with this
        // one.
        const DWORD handles = HandleCount();
        // The guard runs once the result has been built, and also while an exception unwinds, so
        // the WrongKind cases get the same leak check as the successful ones.
        const auto check = toolkit::MakeScopeExit([handles] {
            EXPECT_EQ(HandleCount(), handles) << "a handle stayed open";
            EXPECT_EQ(::GetModuleHandleW(kLibraryName), nullptr) << "the engine library stayed loaded";
        });
        return engine::GetBdeVersion();
    }

    // Members are destroyed in reverse order, so engineKey_ goes first and the folder its value
    // may point to goes last.
    TempFolder scratch_;
    ScopedEngineKey engineKey_;
};

struct StoredPathCase {
    const char* name;
    const wchar_t* variant;
    DWORD type;
    // A plain function pointer, filled from lambdas without captures: the table is built before
    // the fixture's scratch folder exists, so the folder comes in as an argument.
    std::wstring (*value)(const std::wstring& folder); // the value, given the folder holding the library
    Ending ending;
    const wchar_t* expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes; it must stay in the same namespace as the type.
void PrintTo(const StoredPathCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredPath : public EngineVersionTest, public ::testing::WithParamInterface<StoredPathCase> {};

TEST_P(StoredPath, NamesTheLibraryAsStored) {
    const StoredPathCase& c = GetParam();
    const std::wstring folder = AddEngine(L"BDE", c.variant);
    // Expanded, the environment reference would name the library.
    ScopedEnvironmentVariable reference(kFolderVariable, folder);
    const std::string bytes = StoredBytes(c.value(folder), c.ending);
    engineKey_.SetRaw(kLibraryPathValue, c.type, bytes.data(), static_cast<DWORD>(bytes.size()));

    EXPECT_EQ(ProbeVersion(), c.expected);
}

// The folder always holds a valid engine, so an empty result means the stored text was not taken
// as that folder. A list such as "X;X" counts as one path, not two, and a %...% reference stays
// literal even under REG_EXPAND_SZ. 65535 is the largest 16-bit field and would come out as -1 if
// read as signed. The lambda at the end supplies the test name suffixes, which must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredPath,
    ::testing::Values(
        StoredPathCase{"Folder", L"engine", REG_SZ, [](const std::wstring& f) { return f; }, Ending::Nul,
                       L"5.2.0.2"},
        StoredPathCase{"TrailingDelimiter", L"engine", REG_SZ,
                       [](const std::wstring& f) { return f + L"\\"; }, Ending::Nul, L"5.2.0.2"},
        StoredPathCase{"LastFieldAbove32767", L"engine-v65535", REG_SZ,
                       [](const std::wstring& f) { return f; }, Ending::Nul, L"1.2.3.65535"},
        StoredPathCase{"ExpandableKind", L"engine", REG_EXPAND_SZ, [](const std::wstring& f) { return f; },
                       Ending::Nul, L"5.2.0.2"},
        StoredPathCase{"WithoutNul", L"engine", REG_SZ, [](const std::wstring& f) { return f; },
                       Ending::NoNul, L"5.2.0.2"},
        StoredPathCase{"OddByteCount", L"engine", REG_SZ, [](const std::wstring& f) { return f; },
                       Ending::OddByte, L"5.2.0.2"},
        StoredPathCase{"CutAtFirstNul", L"engine", REG_SZ, [](const std::wstring& f) { return f; },
                       Ending::NulThenMore, L"5.2.0.2"},
        StoredPathCase{"ListOfFolders", L"engine", REG_SZ, [](const std::wstring& f) { return f + L";" + f; },
                       Ending::Nul, L""},
        StoredPathCase{"EnvironmentReferenceUnexpanded", L"engine", REG_EXPAND_SZ,
                       [](const std::wstring&) { return L"%" + std::wstring(kFolderVariable) + L"%"; },
                       Ending::Nul, L""},
        StoredPathCase{"EmptyText", L"engine", REG_SZ, [](const std::wstring&) { return std::wstring(); },
                       Ending::Nul, L""},
        StoredPathCase{"EmptyData", L"engine", REG_SZ, [](const std::wstring&) { return std::wstring(); },
                       Ending::NoNul, L""}),
    [](const ::testing::TestParamInfo<StoredPathCase>& info) { return std::string(info.param.name); });

TEST_F(EngineVersionTest, FolderWithoutTheLibraryGivesNothing) {
    // The library under other names, and a folder under its name: none of them is the engine file.
    const std::wstring folder = CreatedFolder(scratch_ / L"BDE");
    CopyFileOrFail(StandinEngine(), folder + L"\\IDAPI32.DLL.old");
    CopyFileOrFail(StandinEngine(), folder + L"\\idapi32.dl");
    // Creates a directory with the library's name, file names being case-insensitive on Windows,
    // and puts a real engine one level too deep.
    AddEngine(L"BDE\\idapi32.dll");
    engineKey_.SetLibraryFolder(folder);

    EXPECT_EQ(ProbeVersion(), L"");
}

TEST_F(EngineVersionTest, MissingKeyOrValueGivesNothing) {
    EXPECT_EQ(ProbeVersion(), L"");

    // The key now exists but holds only a different value, which separates a missing value from
    // the missing key probed above.
    engineKey_.SetString(L"CONFIGFILE01", AddEngine(L"BDE") + L"\\IDAPI32.CFG");
    EXPECT_EQ(ProbeVersion(), L"");
}

struct WrongKindCase {
    const char* name;
    DWORD type;
    // False with REG_BINARY leaves the data at zero bytes, so the kind alone must raise the error,
    // even with nothing to read.
    bool folderAsData; // else a number, or nothing for REG_BINARY
};
void PrintTo(const WrongKindCase& c, std::ostream* os) {
    *os << c.name;
}

class WrongKind : public EngineVersionTest, public ::testing::WithParamInterface<WrongKindCase> {};

TEST_P(WrongKind, RaisesAnErrorNamingTheValue) {
    const WrongKindCase& c = GetParam();
    // The library's folder as data, so that a reader ignoring the kind would find it.
    std::string bytes;
    if (c.folderAsData) {
        // The NUL added here and the one from Ending::Nul together form the double terminator that
        // ends a REG_MULTI_SZ list.
        bytes = StoredBytes(AddEngine(L"BDE") + std::wstring(1, L'\0'), Ending::Nul);
    } else if (c.type == REG_DWORD) {
        // The length is given because the literal contains NULs; without it the string would stop
        // after the first byte.
        bytes.assign("\x01\0\0\0", 4);
    }
    engineKey_.SetRaw(kLibraryPathValue, c.type, bytes.data(), static_cast<DWORD>(bytes.size()));

    try {
        ProbeVersion();
        ADD_FAILURE() << "no error raised";
    } catch (const toolkit::Error& error) {
        // The message must name both the value and its key, so that a user can find the faulty
        // entry.
        EXPECT_NE(error.Message().find(kLibraryPathValue), std::wstring::npos) << Narrow(error.Message());
        EXPECT_NE(error.Message().find(engine::kEngineKey), std::wstring::npos) << Narrow(error.Message());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrongKind,
                         ::testing::Values(WrongKindCase{"Number", REG_DWORD, false},
                                           WrongKindCase{"Binary", REG_BINARY, true},
                                           WrongKindCase{"MultiString", REG_MULTI_SZ, true},
                                           WrongKindCase{"EmptyBinary", REG_BINARY, false}),
                         [](const ::testing::TestParamInfo<WrongKindCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- GetFileVersionString on files of every sort ----

// Offsets into the stand-in's version resource: its VS_VERSIONINFO header and its fixed file information.
struct VersionBlock {
    std::size_t header;
    std::size_t fixed;
};

// Finds the offsets by searching the file's bytes instead of parsing the PE resource tree. The key
// text is stored as UTF-16, so its wide characters are matched as raw bytes.
VersionBlock FindVersionBlock(const std::string& bytes) {
    const std::wstring key = L"VS_VERSION_INFO";
    const std::size_t keyAt =
        bytes.find(std::string(reinterpret_cast<const char*>(key.data()), key.size() * 2));
    const char signature[] = {'\xBD', '\x04', '\xEF', '\xFE'};
    // The signature 0xFEEF04BD in little-endian order; the search starts at the key so that an
    // earlier chance match in the file is not taken.
    const std::size_t fixedAt = bytes.find(std::string(signature, sizeof signature), keyAt);
    EXPECT_NE(keyAt, std::string::npos);
    EXPECT_NE(fixedAt, std::string::npos);
    // Three WORDs precede the key in the header: total length, value length and type. The header
    // therefore begins 6 bytes before the key, and the value length lies at header + 2.
    return {keyAt - 3 * sizeof(WORD), fixedAt};
}

// Overwrites bytes in place without changing the size. The caller must keep offset + sizeof(T)
// within the string; memcpy is used since the offset need not be aligned for T.
template <typename T> void Poke(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

struct FileCase {
    const char* name;
    void (*make)(const std::wstring& path);
    const wchar_t* expected;
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// A copy of the 5.2.0.2 stand-in with its version resource changed by edit.
template <typename Edit> void WriteEditedEngine(const std::wstring& path, Edit edit) {
    std::string bytes = ReadFileBytes(StandinEngine());
    // ASSERT_ returns only from this function, which must therefore return void; the test body
    // notices the failure through HasFatalFailure.
    ASSERT_FALSE(bytes.empty());
    edit(bytes, FindVersionBlock(bytes));
    WriteFileBytes(path, bytes);
}

class FileVersion : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileVersion, ReadsTheFixedFileVersion) {
    TempFolder scratch;
    const std::wstring path = scratch / L"file.dll";
    GetParam().make(path);
    // Stops when preparing the file failed, since a version check on a missing or partial file
    // would only add a misleading second failure.
    if (HasFatalFailure())
        return;

    EXPECT_EQ(engine::GetFileVersionString(path), GetParam().expected);
}

// Files without usable version information, and even a missing file, are expected to give an empty
// string and not an error.
INSTANTIATE_TEST_SUITE_P(
    Files, FileVersion,
    ::testing::Values(
        FileCase{"Engine", [](const std::wstring& p) { CopyFileOrFail(StandinEngine(), p); }, L"5.2.0.2"},
        FileCase{"LastFieldAbove32767",
                 [](const std::wstring& p) { CopyFileOrFail(StandinEngine(L"engine-v65535"), p); },
                 L"1.2.3.65535"},
        FileCase{"SignatureNotExamined",
                 [](const std::wstring& p) {
                     WriteEditedEngine(p, [](std::string& b, VersionBlock v) { Poke<DWORD>(b, v.fixed, 0); });
                 },
                 L"5.2.0.2"},
        FileCase{"ProductVersionNotUsed",
                 [](const std::wstring& p) {
                     WriteEditedEngine(p, [](std::string& b, VersionBlock v) {
                         Poke<DWORD>(b, v.fixed + offsetof(VS_FIXEDFILEINFO, dwProductVersionMS), 0x00090008);
                         Poke<DWORD>(b, v.fixed + offsetof(VS_FIXEDFILEINFO, dwProductVersionLS), 0x00070006);
                     });
                 },
                 L"5.2.0.2"},
        FileCase{"NoFixedInformation",
                 [](const std::wstring& p) {
                     // A value length of 0 declares that no fixed information follows, although
                     // its bytes are still in the file.
                     WriteEditedEngine(
                         p, [](std::string& b, VersionBlock v) { Poke<WORD>(b, v.header + 2, 0); });
                 },
                 L""},
        FileCase{"ShortFixedInformation",
                 [](const std::wstring& p) {
                     // Declares 26 of the structure's 52 bytes, so the block is present but too
                     // short to be accepted as a whole VS_FIXEDFILEINFO.
                     WriteEditedEngine(p, [](std::string& b, VersionBlock v) {
                         Poke<WORD>(b, v.header + 2, sizeof(VS_FIXEDFILEINFO) / 2);
                     });
                 },
                 L""},
        FileCase{"ProgramWithoutVersion",
                 [](const std::wstring& p) { CopyFileOrFail(StandinPath(L"helpers\\sleeper.exe"), p); }, L""},
        FileCase{"TextFile", [](const std::wstring& p) { WriteFileBytes(p, "not a program\r\n"); }, L""},
        FileCase{"MissingFile", [](const std::wstring&) {}, L""}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

} // namespace
