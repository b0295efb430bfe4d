#include "engine/engine_api.h"
#include "engine/engine_registry.h"
#include "standins/engine/engine_log.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/library_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;
using engine::ConfigNodeRecord;
using engine::CursorHandle;
using engine::EngineApi;
using Calls = std::vector<std::string>;

namespace {

using engine::kLibraryName;
// The log writes a status as a decimal number after "->", so the three failures are kept as text,
// ready to be joined to the expected lines.
const std::string kFailed = std::to_string(standin::kFailureStatus);
const std::string kEndOfTable = std::to_string(standin::kEndOfTableStatus);
const std::string kNoSuchPath = std::to_string(standin::kNoSuchPathStatus);

// The file behind the library loaded under the engine's name, or empty.
std::wstring LoadedEngine() {
    // A bare name matches a loaded module whatever folder it came from, and the lookup adds no
    // reference, so asking does not keep the library loaded.
    const HMODULE module = ::GetModuleHandleW(kLibraryName);
    if (!module)
        return {};
    wchar_t buffer[MAX_PATH] = {};
    // The call returns the number of characters written, which becomes the string's length; a
    // failure returns 0 and so reads like "not loaded".
    return std::wstring(buffer, ::GetModuleFileNameW(module, buffer, MAX_PATH));
}

// Compares without regard to case, as Windows paths need, but does not normalise: a short name or
// a forward slash in one of the two makes them differ.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class EngineApiTest : public ::testing::Test {
  protected:
    // Runs after the test body's locals are gone and before the fixture's members go. A library
    // left loaded would keep its file in the scratch folder in use, and the next test would find
    // it under the same name.
    void TearDown() override { EXPECT_EQ(LoadedEngine(), L"") << "an engine library is still loaded"; }

    // A folder below the scratch folder holding a copy of a stand-in variant.
    std::wstring AddEngine(const std::wstring& name, const std::wstring& variant = L"engine") {
        return AddStandinEngine(scratch_ / name, variant);
    }
    // The qualifier is needed: the bare name would find this member again, which takes no
    // argument.
    Calls EngineCalls() const { return standin::EngineCalls(logPath_); }

    // The order of these members matters: the log path is built from the scratch folder and the
    // environment from the log path. They are destroyed in reverse, so the folder goes last.
    TempFolder scratch_;
    const std::wstring logPath_ = scratch_ / L"engine.log";
    StandinEnvironment standins_{.engineLog = logPath_};
    ScopedEngineKey engineKey_;
};

// One whole session: start, open a list, read a record, change it, read to the end, release, exit.
// The log then proves the order of the calls and the store file proves that the change was
// written.
TEST_F(EngineApiTest, OrdinalEntriesWorkOnTheLoadedLibrary) {
    const std::wstring folder = AddEngine(L"engine");
    // A line of the store is path, name and value, parted by tabs. Both records lie under the path
    // opened below, so the cursor yields NET DIR, then VERSION, then the end.
    WriteFileBytes(folder + L"\\" + standin::kNodeStoreName,
                   "\\SYSTEM\\INIT\tNET DIR\tC:\\data\r\n\\SYSTEM\\INIT\tVERSION\t4.0\r\n");
    engineKey_.SetLibraryFolder(folder);

    EngineApi api;
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    CursorHandle cursor = nullptr;
    ASSERT_EQ(api.OpenConfigList("\\SYSTEM\\INIT", cursor), engine::kDbiOk);
    ASSERT_EQ(api.SetToBegin(cursor), engine::kDbiOk);
    ConfigNodeRecord record{};
    ASSERT_EQ(api.GetNextRecord(cursor, record), engine::kDbiOk);
    EXPECT_STREQ(record.name, "NET DIR");
    EXPECT_STREQ(record.value, "C:\\data");
    // Only the value changes; the rest of the record goes back as it was read, which the log line
    // confirms with "own-bytes intact". A freshly built record would not test that.
    std::strcpy(record.value, "D:\\shared");
    EXPECT_EQ(api.ModifyRecord(cursor, record), engine::kDbiOk);
    EXPECT_EQ(api.GetNextRecord(cursor, record), engine::kDbiOk);
    // The third read finds no record and must return the end-of-table status as a failure, not as
    // an empty record.
    EXPECT_NE(api.GetNextRecord(cursor, record), engine::kDbiOk);
    // Comes before Exit, because the library's exit function can only be called while the library
    // is loaded; the log shows DLLEXITFUNCTION before DbiExit and detach.
    api.ReleaseLibrary();
    EXPECT_EQ(api.Exit(), engine::kDbiOk);

    // One library did it all; it heard of its client once, before the first ordinal entry, and
    // was told to shut down through the first of its two exit functions.
    EXPECT_EQ(EngineCalls(),
              (Calls{"attach", "DbiInitFn 500 null -> 0", "DLLINITFUNCTION 1 IDAPI32.DLL CJH",
                     "OpenConfigList \\SYSTEM\\INIT -> 0", "SetToBegin -> 0", "GetNextRecord 1 NET DIR -> 0",
                     "ModifyRecord NET DIR=D:\\shared own-bytes intact -> 0", "GetNextRecord 1 VERSION -> 0",
                     "GetNextRecord 1 end -> " + kEndOfTable, "DLLEXITFUNCTION", "DbiExit -> 0", "detach"}));
    const auto attached = standin::EngineAttachPaths(logPath_);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_TRUE(SamePath(Widen(attached[0]), folder + L"\\" + kLibraryName)) << attached[0];
    // The file holds the new value, the other record is untouched and the order of the lines is
    // kept.
    EXPECT_EQ(ReadLines(folder + L"\\" + standin::kNodeStoreName),
              (Calls{"\\SYSTEM\\INIT\tNET DIR\tD:\\shared", "\\SYSTEM\\INIT\tVERSION\t4.0"}));
}

struct ReleaseCase {
    const char* label;
    const wchar_t* variant;
    // Whether an ordinal entry is called before the release. The first such call binds the
    // library, and a library that was never bound must not hear an exit function.
    bool bindFirst;
    Calls expected;
};
// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside the
// type; without it a failure would print the raw bytes of the case.
void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.label;
}

class ReleaseLibrary : public EngineApiTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Releases twice but expects at most one exit function in the log, so the second release must do
// nothing. Init and Exit have to work the same whether or not anything was bound.
TEST_P(ReleaseLibrary, TellsTheBoundLibraryOnce) {
    engineKey_.SetLibraryFolder(AddEngine(L"engine", GetParam().variant));
    EngineApi api;
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    CursorHandle cursor = nullptr;
    if (GetParam().bindFirst)
        api.OpenConfigList("\\SYSTEM\\INIT", cursor); // no node store: no cursor
    api.ReleaseLibrary();
    api.ReleaseLibrary();
    EXPECT_EQ(api.Exit(), engine::kDbiOk);
    EXPECT_EQ(EngineCalls(), GetParam().expected);
}

// With only the second exit function, that one is called and gets the client's name. Without an
// init function the entry still works and the exit function is still called. With nothing bound
// the log goes straight from DbiInitFn to DbiExit. The labels become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, ReleaseLibrary,
    ::testing::Values(ReleaseCase{"OnlySecondExitFunction",
                                  L"engine-exit2",
                                  true,
                                  {"attach", "DbiInitFn 500 null -> 0", "DLLINITFUNCTION 1 IDAPI32.DLL CJH",
                                   "OpenConfigList \\SYSTEM\\INIT -> " + kNoSuchPath, "DLLEXITFUNCTION2 CJH",
                                   "DbiExit -> 0", "detach"}},
                      ReleaseCase{"NoInitFunction",
                                  L"engine-noinit",
                                  true,
                                  {"attach", "DbiInitFn 500 null -> 0",
                                   "OpenConfigList \\SYSTEM\\INIT -> " + kNoSuchPath, "DLLEXITFUNCTION",
                                   "DbiExit -> 0", "detach"}},
                      ReleaseCase{"NothingBound",
                                  L"engine",
                                  false,
                                  {"attach", "DbiInitFn 500 null -> 0", "DbiExit -> 0", "detach"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Follows the count of open Inits: two Inits make 2 with a single attach, the first Exit leaves 1,
// the refused one still leaves 1, and the next reaches 0 and unloads. Of the five Exit calls only
// three reach the engine, since the first and the last find no library.
TEST_F(EngineApiTest, EachInitNeedsItsExitBeforeTheLibraryGoes) {
    engineKey_.SetLibraryFolder(AddEngine(L"engine"));
    EngineApi api;
    EXPECT_NE(api.Exit(), engine::kDbiOk); // nothing loaded yet
    EXPECT_EQ(EngineCalls(), Calls{});

    ASSERT_EQ(api.Init(), engine::kDbiOk);
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    EXPECT_EQ(api.Exit(), engine::kDbiOk);
    EXPECT_NE(LoadedEngine(), L"") << "unloaded while one Init was still open";
    {
        // A failed DbiExit undoes nothing.
        ScopedEnvironmentVariable fail(standin::kEngineFailVariable, L"DbiExit");
        EXPECT_NE(api.Exit(), engine::kDbiOk);
        EXPECT_NE(LoadedEngine(), L"");
    }
    EXPECT_EQ(api.Exit(), engine::kDbiOk);
    EXPECT_EQ(LoadedEngine(), L"");
    EXPECT_NE(api.Exit(), engine::kDbiOk); // nothing loaded any more: no call

    EXPECT_EQ(EngineCalls(), (Calls{"attach", "DbiInitFn 500 null -> 0", "DbiInitFn 500 null -> 0",
                                    "DbiExit -> 0", "DbiExit -> " + kFailed, "DbiExit -> 0", "detach"}));
}

// When DbiInitFn fails, Init itself has to unload the library. The log goes from the failed start
// to detach with no DbiExit between them, as there is nothing to stop, and the Exit that follows
// fails without reaching an engine.
TEST_F(EngineApiTest, FailedInitLeavesNothingLoaded) {
    engineKey_.SetLibraryFolder(AddEngine(L"engine"));
    ScopedEnvironmentVariable fail(standin::kEngineFailVariable, L"DbiInitFn");
    EngineApi api;
    EXPECT_NE(api.Init(), engine::kDbiOk);
    EXPECT_EQ(LoadedEngine(), L"");
    EXPECT_NE(api.Exit(), engine::kDbiOk);
    EXPECT_EQ(EngineCalls(), (Calls{"attach", "DbiInitFn 500 null -> " + kFailed, "detach"}));
}

// An engine that was started and not stopped may still run (threads, shared memory): whatever the
// reason, a refused DbiExit or none at all, its library is not unloaded under it.
struct NotStoppedCase {
    const char* label;
    bool exitRefused; // DbiExit is called and fails; otherwise it is never called
    Calls expected;
};
void PrintTo(const NotStoppedCase& c, std::ostream* out) {
    *out << c.label;
}

class EngineNotStopped : public EngineApiTest, public ::testing::WithParamInterface<NotStoppedCase> {};

// Checks what is left once the EngineApi object is gone. Because the library stays loaded on
// purpose here, the test has to unload it itself at the end, or TearDown would report it.
TEST_P(EngineNotStopped, StaysLoadedWithItsFolderForTheRestOfTheProcess) {
    toolkit::RestrictLibrarySearch(); // as the program starts
    const std::wstring folder = AddEngine(L"engine");
    engineKey_.SetLibraryFolder(folder);
    {
        // The inner block destroys the object before the checks. By then the forced failure is
        // over as well, so a destructor that tried DbiExit again would succeed and show up as an
        // extra log line.
        EngineApi api;
        ASSERT_EQ(api.Init(), engine::kDbiOk);
        if (GetParam().exitRefused) {
            ScopedEnvironmentVariable fail(standin::kEngineFailVariable, L"DbiExit");
            EXPECT_NE(api.Exit(), engine::kDbiOk);
        }
    }
    EXPECT_TRUE(SamePath(LoadedEngine(), folder + L"\\" + kLibraryName)) << "the library went";
    EXPECT_TRUE(FolderInLibrarySearch(folder)) << "its folder left the search";
    // Neither case has a detach, and the forgotten exit has no DbiExit: the destructor does not
    // make up for it.
    EXPECT_EQ(EngineCalls(), GetParam().expected);

    // The test's own clean-up, so that its folder can go.
    UnloadLibrary(kLibraryName);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EngineNotStopped,
    ::testing::Values(
        NotStoppedCase{"ExitRefused", true, {"attach", "DbiInitFn 500 null -> 0", "DbiExit -> " + kFailed}},
        NotStoppedCase{"ExitForgotten", false, {"attach", "DbiInitFn 500 null -> 0"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Goes through Init, one entry and Exit twice with the same object. Entry addresses kept from the
// first round would point into an unloaded library, so the second round has to look them up and
// announce the client again.
TEST_F(EngineApiTest, UnloadingForgetsTheBindings) {
    engineKey_.SetLibraryFolder(AddEngine(L"engine"));
    EngineApi api;
    CursorHandle cursor = nullptr;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(api.Init(), engine::kDbiOk);
        api.OpenConfigList("\\SYSTEM\\INIT", cursor);
        ASSERT_EQ(api.Exit(), engine::kDbiOk);
    }
    // The log of one round. No DLLEXITFUNCTION appears, because the rounds call Exit without
    // ReleaseLibrary, and Exit does not call it on its own.
    const Calls once = {"attach",
                        "DbiInitFn 500 null -> 0",
                        "DLLINITFUNCTION 1 IDAPI32.DLL CJH",
                        "OpenConfigList \\SYSTEM\\INIT -> " + kNoSuchPath,
                        "DbiExit -> 0",
                        "detach"};
    Calls twice = once;
    // The range comes from the separate copy, as a vector must not be given its own elements as
    // the range to insert.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(EngineCalls(), twice);
}

TEST_F(EngineApiTest, EntriesWithoutAnEngineAreNotCalled) {
    engineKey_.SetLibraryFolder(AddEngine(L"engine"));
    EngineApi api;
    const auto expectUnbound = [&api] {
        CursorHandle cursor = &api; // any value that must survive
        ConfigNodeRecord record{};
        // Fills the whole record with a known byte, so that a refused read that still wrote to it
        // would show. No terminator is left, so the name must not be read as a string here.
        std::memset(&record, 'r', sizeof record);
        EXPECT_NE(api.OpenConfigList("\\SYSTEM\\INIT", cursor), engine::kDbiOk);
        EXPECT_EQ(cursor, &api);
        EXPECT_NE(api.SetToBegin(cursor), engine::kDbiOk);
        EXPECT_NE(api.GetNextRecord(cursor, record), engine::kDbiOk);
        EXPECT_NE(api.ModifyRecord(cursor, record), engine::kDbiOk);
        EXPECT_EQ(record.name[0], 'r');
        // Has to return quietly with no library present; the log below would show a call that got
        // through.
        api.ReleaseLibrary();
    };
    expectUnbound(); // before any Init
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    ASSERT_EQ(api.Exit(), engine::kDbiOk);
    expectUnbound(); // after the library has gone
    EXPECT_EQ(EngineCalls(), (Calls{"attach", "DbiInitFn 500 null -> 0", "DbiExit -> 0", "detach"}));
}

// DLLPATH written with the folder names A, B (each holding an engine) and E (empty).
struct SearchCase {
    const char* label;
    // The registry type the value is stored with, which decides whether the text is taken as it
    // is, expanded first or not accepted as a path.
    DWORD type;
    std::wstring dllPath;
    wchar_t expected; // the folder whose engine loads, or 0 for none
};
void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.label;
}

class DllPathSearch : public EngineApiTest, public ::testing::WithParamInterface<SearchCase> {};

// Builds the real DLLPATH from the placeholders and checks which copy Init loads. For "C:\no such
// folder;{E};;{B}" the missing folder, the folder without an engine and the empty element are
// passed over, and the copy in B loads.
TEST_P(DllPathSearch, LoadsTheFirstFolderHoldingTheEngine) {
    const std::pair<std::wstring, std::wstring> folders[] = {
        {L"{A}", AddEngine(L"A")}, {L"{B}", AddEngine(L"B")}, {L"{E}", CreatedFolder(scratch_ / L"E")}};
    std::wstring dllPath = GetParam().dllPath;
    for (const auto& [name, folder] : folders) {
        // Each search starts again at the front of the string, so the loop ends only because no
        // folder's path contains its own placeholder.
        for (std::size_t at = dllPath.find(name); at != std::wstring::npos; at = dllPath.find(name)) {
            dllPath.replace(at, name.size(), folder);
        }
    }
    // Set for every case, though only the expandable value refers to it; it names folder A, hence
    // the expected 'A' there.
    ScopedEnvironmentVariable engineHome(L"BDE_TEST_ENGINE_HOME", folders[0].second);
    // A number stored under the path's name must count as no path and must not be read as text.
    if (GetParam().type == REG_DWORD) {
        const DWORD notAPath = 1;
        engineKey_.SetRaw(engine::kLibraryPathValue, REG_DWORD, &notAPath, sizeof notAPath);
    } else {
        engineKey_.SetString(engine::kLibraryPathValue, dllPath, GetParam().type);
    }
    // Init has to leave the thread's error mode as it found it, whether or not an engine loads;
    // the comparison below covers both outcomes.
    const UINT errorMode = ::GetThreadErrorMode();

    EngineApi api;
    const engine::DBIResult status = api.Init();
    // Taken before Exit, which unloads the library. The checks wait until after Exit, so that the
    // early return below leaves nothing loaded.
    const std::wstring loaded = LoadedEngine();
    api.Exit();

    EXPECT_EQ(::GetThreadErrorMode(), errorMode);
    if (GetParam().expected == 0) {
        EXPECT_NE(status, engine::kDbiOk);
        EXPECT_EQ(loaded, L"");
        return;
    }
    EXPECT_EQ(status, engine::kDbiOk);
    // The expected letter becomes the folder's name: 'B' gives the engine file in folder B below
    // the scratch folder.
    const std::wstring expected = scratch_ / (std::wstring(1, GetParam().expected) + L"\\" + kLibraryName);
    EXPECT_TRUE(SamePath(loaded, expected)) << Narrow(loaded) << " instead of " << Narrow(expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DllPathSearch,
                         ::testing::Values(SearchCase{"OneFolder", REG_SZ, L"{A}", L'A'},
                                           SearchCase{"TrailingDelimiter", REG_SZ, L"{A}\\", L'A'},
                                           SearchCase{"FirstOfTwo", REG_SZ, L"{A};{B}", L'A'},
                                           SearchCase{"MissingAndEmptyFoldersSkipped", REG_SZ,
                                                      L"C:\\no such folder;{E};;{B}", L'B'},
                                           SearchCase{"Expandable", REG_EXPAND_SZ, L"%BDE_TEST_ENGINE_HOME%",
                                                      L'A'},
                                           SearchCase{"NoEngineInAnyFolder", REG_SZ, L"{E}", 0},
                                           SearchCase{"NotAPath", REG_DWORD, L"", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A library of the engine's name in the current directory is anyone's to plant there.
struct PlantedCase {
    const char* label;
    bool dllPath;      // DLLPATH names a folder with the engine
    bool systemFolder; // the engine lies in the system folder
};
void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.label;
}

class PlantedInCurrentDirectory : public EngineApiTest, public ::testing::WithParamInterface<PlantedCase> {};

// The current directory holds a loadable engine in each case. Init must take the one from DLLPATH
// or from the system folder, or fail when there is neither, but not fall back to the current
// directory.
TEST_P(PlantedInCurrentDirectory, IsNeverLoaded) {
    const std::wstring planted = AddEngine(L"current");
    const std::wstring genuine = AddEngine(L"genuine");
    if (GetParam().dllPath)
        engineKey_.SetLibraryFolder(genuine);
    // Declared before the EngineApi object and so destroyed after it: the file in the system
    // folder can only be removed once the library is unloaded. It stays empty in the cases that
    // need no such file.
    std::optional<ScopedSystemFile> systemEngine;
    if (GetParam().systemFolder)
        systemEngine.emplace(kLibraryName, StandinEngine());
    // Restores the current directory before the fixture deletes the scratch folder, since Windows
    // does not remove a folder that is a process's current directory.
    const ScopedCurrentDirectory inPlanted(planted);

    EngineApi api;
    const engine::DBIResult status = api.Init();
    const std::wstring loaded = LoadedEngine();
    api.Exit();

    // Looks at each attach in the log and not only at the library found after Init, so a planted
    // copy that was loaded and dropped again is caught too.
    for (const std::string& path : standin::EngineAttachPaths(logPath_)) {
        EXPECT_FALSE(SamePath(Widen(path), planted + L"\\" + kLibraryName))
            << "the planted library was loaded";
    }
    if (GetParam().dllPath) {
        EXPECT_EQ(status, engine::kDbiOk);
        EXPECT_TRUE(SamePath(loaded, genuine + L"\\" + kLibraryName)) << Narrow(loaded);
    } else if (GetParam().systemFolder) {
        EXPECT_EQ(status, engine::kDbiOk);
        EXPECT_TRUE(SamePath(loaded, systemEngine->Path())) << Narrow(loaded);
    } else {
        EXPECT_NE(status, engine::kDbiOk);
        EXPECT_EQ(loaded, L"");
    }
}

// The first case relies on a system folder without an engine of its own, because Init would load
// that one, as the third case shows.
INSTANTIATE_TEST_SUITE_P(Searches, PlantedInCurrentDirectory,
                         ::testing::Values(PlantedCase{"NoOtherEngine", false, false},
                                           PlantedCase{"EngineInDllPath", true, false},
                                           PlantedCase{"EngineInSystemFolder", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The stand-in engine beside its driver, which its start loads by bare name as an engine loads its
// drivers, in a process whose library search is restricted as the program's start-up restricts it.
class EngineWithDriver : public EngineApiTest {
  protected:
    void SetUp() override { toolkit::RestrictLibrarySearch(); }

    std::wstring AddEngineWithDriver(const std::wstring& name) {
        const std::wstring folder = AddEngine(name);
        CopyFileOrFail(StandinDriver(), folder + L"\\" + standin::kDriverName);
        return folder;
    }
    static std::wstring StandinDriver() {
        return StandinPath(std::wstring(L"driver\\") + standin::kDriverName);
    }
    // The log's driver lines, each with the path the driver was loaded from.
    Calls DriverLines() const {
        Calls lines;
        for (const std::string& call : EngineCalls()) {
            // Searching backwards from position 0 tests that one position alone, so this is a
            // prefix test.
            if (call.rfind("driver ", 0) == 0)
                lines.push_back(call);
        }
        return lines;
    }

    ScopedEnvironmentVariable driver_{standin::kEngineDriverVariable, standin::kDriverName};
};

// The engine's folder has to be in the search during Init already, because the driver is loaded
// from within DbiInitFn, and has to leave it with Exit so that later loads do not look there.
TEST_F(EngineWithDriver, FindsItsDriverInItsOwnFolderWhileItIsLoaded) {
    const std::wstring folder = AddEngineWithDriver(L"engine");
    engineKey_.SetLibraryFolder(folder);

    EngineApi api;
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    EXPECT_TRUE(FolderInLibrarySearch(folder));
    ASSERT_EQ(api.Exit(), engine::kDbiOk);

    EXPECT_FALSE(FolderInLibrarySearch(folder)) << "its folder stayed in the search";
    EXPECT_EQ(::GetModuleHandleW(standin::kDriverName), nullptr);
    const Calls drivers = DriverLines();
    ASSERT_EQ(drivers.size(), 1u);
    // "driver " is 7 characters long, so the rest of the line is the path alone.
    EXPECT_TRUE(SamePath(Widen(drivers[0].substr(7)), folder + L"\\" + standin::kDriverName)) << drivers[0];
}

// The counterpart of the test above: it goes round EngineApi and shows that the start fails when
// nobody adds the folder. If this one began to pass the start, the other would no longer prove
// anything.
TEST_F(EngineWithDriver, CannotStartWithoutItsFolderInTheSearch) {
    // Loaded by full path with the search flags alone, as the engine loader did before: the folder
    // serves the library's own imports, not the loads it makes later.
    const std::wstring folder = AddEngineWithDriver(L"engine");
    {
        // Owns the library for this block only, so it is unloaded before the log is read and
        // before TearDown looks for it.
        const toolkit::UniqueModule library(
            ::LoadLibraryExW((folder + L"\\" + kLibraryName).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
        ASSERT_TRUE(library);
        using Start = engine::DBIResult(WINAPI*)(std::uint16_t, void*);
        const auto start = reinterpret_cast<Start>(::GetProcAddress(library.get(), "DbiInitFn"));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start(500, nullptr), standin::kFailureStatus);
    }
    EXPECT_EQ(DriverLines(), (Calls{"driver " + Narrow(standin::kDriverName) + " missing"}));
}

// On a Windows 7 without the loader update the engine is loaded by full path without the flags that
// system refuses, and SetDllDirectoryW names its folder while it is loaded; a library of its name in
// the current folder is still never loaded.
enum class EngineAt { DllPath, SystemFolder, Nowhere };

struct FallbackCase {
    const char* label;
    EngineAt engine;
};
void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.label;
}

class WithoutLoaderUpdate : public EngineWithDriver, public ::testing::WithParamInterface<FallbackCase> {
  protected:
    // Replaces the base SetUp, which would restrict the search through the real loader calls. The
    // recorded lists are shared between tests and are cleared last, so they hold only what the
    // test itself causes.
    void SetUp() override {
        toolkit::RestrictLibrarySearch(loader_without_update::Calls());
        loader_without_update::Loads().clear();
        loader_without_update::DllDirectories().clear();
    }
};

TEST_P(WithoutLoaderUpdate, LoadsTheEngineByFullPathWithItsFolderAsDllDirectory) {
    const std::wstring planted = AddEngineWithDriver(L"current");
    const std::wstring genuine = AddEngineWithDriver(L"genuine");
    const std::wstring system = toolkit::SystemFolder();
    // Serves two cases. With no engine anywhere Init still tries the system folder, so the
    // expected path is the same there and only the result differs.
    std::wstring expectedFolder = system;
    std::optional<ScopedSystemFile> systemEngine;
    std::optional<ScopedSystemFile> systemDriver;
    switch (GetParam().engine) {
    case EngineAt::DllPath:
        engineKey_.SetLibraryFolder(genuine);
        expectedFolder = genuine;
        break;
    case EngineAt::SystemFolder:
        systemEngine.emplace(kLibraryName, StandinEngine());
        // The driver has to lie beside the engine here too, since the test expects it to come from
        // the engine's own folder.
        systemDriver.emplace(standin::kDriverName, StandinDriver());
        break;
    case EngineAt::Nowhere:
        break;
    }
    const ScopedCurrentDirectory inPlanted(planted);

    // Must get the same set of calls as SetUp; with the default ones the loads would not be
    // recorded and the checks below would find empty lists.
    EngineApi api(loader_without_update::Calls());
    const engine::DBIResult status = api.Init();
    const std::wstring loaded = LoadedEngine();
    // Read while the engine is loaded, because Exit takes the folder back.
    const std::wstring whileLoaded = DllDirectory();
    api.Exit();

    EXPECT_EQ(DllDirectory(), L"");
    EXPECT_EQ(::GetModuleHandleW(standin::kDriverName), nullptr);
    const std::wstring expectedLibrary = expectedFolder + L"\\" + kLibraryName;
    const auto& loads = loader_without_update::Loads();
    // Exactly one load is allowed, also when it fails: a second try by bare name could reach the
    // planted copy in the current directory.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(SamePath(loads[0].file, expectedLibrary)) << Narrow(loads[0].file);
    // This flag makes Windows look for the library's own imports in its folder first, and it is
    // only defined for a full path, which the check above ensures.
    EXPECT_EQ(loads[0].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
    const auto& folders = loader_without_update::DllDirectories();
    // The folder is named once and taken back once, also when the load fails, so a failed Init
    // leaves no folder behind in the search.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_TRUE(SamePath(folders[0], expectedFolder)) << Narrow(folders[0]);
    EXPECT_EQ(folders[1], L"");

    if (GetParam().engine == EngineAt::Nowhere) {
        EXPECT_NE(status, engine::kDbiOk);
        EXPECT_EQ(loaded, L"");
        EXPECT_EQ(EngineCalls(), Calls{});
        return;
    }
    EXPECT_EQ(status, engine::kDbiOk);
    EXPECT_TRUE(SamePath(loaded, expectedLibrary)) << Narrow(loaded);
    EXPECT_TRUE(SamePath(whileLoaded, expectedFolder)) << Narrow(whileLoaded);
    // Its driver came from its own folder.
    const Calls drivers = DriverLines();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_TRUE(SamePath(Widen(drivers[0].substr(7)), expectedFolder + L"\\" + standin::kDriverName))
        << drivers[0];
}

INSTANTIATE_TEST_SUITE_P(Searches, WithoutLoaderUpdate,
                         ::testing::Values(FallbackCase{"EngineInDllPath", EngineAt::DllPath},
                                           FallbackCase{"EngineInSystemFolder", EngineAt::SystemFolder},
                                           FallbackCase{"NoEngine", EngineAt::Nowhere}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
