#include "engine/engine_api.h"
#include "standins/engine/engine_log.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/scope_exit.h"

#include <gtest/gtest.h>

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

constexpr wchar_t kEngineName[] = L"IDAPI32.DLL";
const std::string kFailed = std::to_string(standin::kFailureStatus);
const std::string kEndOfTable = std::to_string(standin::kEndOfTableStatus);
const std::string kNoSuchPath = std::to_string(standin::kNoSuchPathStatus);

// The file behind the library loaded under the engine's name, or empty.
std::wstring LoadedEngine() {
    const HMODULE module = ::GetModuleHandleW(kEngineName);
    if (!module)
        return {};
    wchar_t buffer[MAX_PATH] = {};
    return std::wstring(buffer, ::GetModuleFileNameW(module, buffer, MAX_PATH));
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class EngineApiTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(LoadedEngine(), L"") << "an engine library is still loaded"; }

    // A folder below the scratch folder holding a copy of a stand-in variant.
    std::wstring AddEngine(const std::wstring& name, const std::wstring& variant = L"engine") {
        const std::wstring folder = AddFolder(name);
        CopyFileOrFail(StandinPath(variant + L"\\" + kEngineName), folder + L"\\" + kEngineName);
        return folder;
    }
    std::wstring AddFolder(const std::wstring& name) {
        const std::wstring folder = scratch_ / name;
        EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        return folder;
    }
    Calls EngineCalls() const { return standin::EngineCalls(logPath_); }

    TempFolder scratch_;
    const std::wstring logPath_ = scratch_ / L"engine.log";
    ScopedEnvironmentVariable log_{standin::kEngineLogVariable, logPath_};
    ScopedEnvironmentVariable noFailures_{standin::kEngineFailVariable, std::nullopt};
    ScopedEngineKey engineKey_;
};

TEST_F(EngineApiTest, OrdinalEntriesWorkOnTheLoadedLibrary) {
    const std::wstring folder = AddEngine(L"engine");
    WriteFileBytes(folder + L"\\" + standin::kNodeStoreName,
                   "\\SYSTEM\\INIT\tNET DIR\tC:\\data\r\n\\SYSTEM\\INIT\tVERSION\t4.0\r\n");
    engineKey_.SetString(L"DLLPATH", folder);

    EngineApi api;
    ASSERT_EQ(api.Init(), engine::kDbiOk);
    CursorHandle cursor = nullptr;
    ASSERT_EQ(api.OpenConfigList("\\SYSTEM\\INIT", cursor), engine::kDbiOk);
    ASSERT_EQ(api.SetToBegin(cursor), engine::kDbiOk);
    ConfigNodeRecord record{};
    ASSERT_EQ(api.GetNextRecord(cursor, record), engine::kDbiOk);
    EXPECT_STREQ(record.name, "NET DIR");
    EXPECT_STREQ(record.value, "C:\\data");
    std::strcpy(record.value, "D:\\shared");
    EXPECT_EQ(api.ModifyRecord(cursor, record), engine::kDbiOk);
    EXPECT_EQ(api.GetNextRecord(cursor, record), engine::kDbiOk);
    EXPECT_NE(api.GetNextRecord(cursor, record), engine::kDbiOk);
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
    EXPECT_TRUE(SamePath(Widen(attached[0]), folder + L"\\" + kEngineName)) << attached[0];
    EXPECT_EQ(ReadLines(folder + L"\\" + standin::kNodeStoreName),
              (Calls{"\\SYSTEM\\INIT\tNET DIR\tD:\\shared", "\\SYSTEM\\INIT\tVERSION\t4.0"}));
}

struct ReleaseCase {
    const char* label;
    const wchar_t* variant;
    bool bindFirst;
    Calls expected;
};
void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.label;
}

class ReleaseLibrary : public EngineApiTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseLibrary, TellsTheBoundLibraryOnce) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine", GetParam().variant));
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

TEST_F(EngineApiTest, EachInitNeedsItsExitBeforeTheLibraryGoes) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine"));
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

TEST_F(EngineApiTest, FailedInitLeavesNothingLoaded) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine"));
    ScopedEnvironmentVariable fail(standin::kEngineFailVariable, L"DbiInitFn");
    EngineApi api;
    EXPECT_NE(api.Init(), engine::kDbiOk);
    EXPECT_EQ(LoadedEngine(), L"");
    EXPECT_NE(api.Exit(), engine::kDbiOk);
    EXPECT_EQ(EngineCalls(), (Calls{"attach", "DbiInitFn 500 null -> " + kFailed, "detach"}));
}

TEST_F(EngineApiTest, ForgottenExitStillUnloads) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine"));
    {
        EngineApi api;
        ASSERT_EQ(api.Init(), engine::kDbiOk);
    }
    EXPECT_EQ(LoadedEngine(), L"");
    EXPECT_EQ(EngineCalls(), (Calls{"attach", "DbiInitFn 500 null -> 0", "detach"}));
}

TEST_F(EngineApiTest, UnloadingForgetsTheBindings) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine"));
    EngineApi api;
    CursorHandle cursor = nullptr;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(api.Init(), engine::kDbiOk);
        api.OpenConfigList("\\SYSTEM\\INIT", cursor);
        ASSERT_EQ(api.Exit(), engine::kDbiOk);
    }
    const Calls once = {"attach",
                        "DbiInitFn 500 null -> 0",
                        "DLLINITFUNCTION 1 IDAPI32.DLL CJH",
                        "OpenConfigList \\SYSTEM\\INIT -> " + kNoSuchPath,
                        "DbiExit -> 0",
                        "detach"};
    Calls twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(EngineCalls(), twice);
}

TEST_F(EngineApiTest, EntriesWithoutAnEngineAreNotCalled) {
    engineKey_.SetString(L"DLLPATH", AddEngine(L"engine"));
    EngineApi api;
    const auto expectUnbound = [&api] {
        CursorHandle cursor = &api; // any value that must survive
        ConfigNodeRecord record{};
        std::memset(&record, 'r', sizeof record);
        EXPECT_NE(api.OpenConfigList("\\SYSTEM\\INIT", cursor), engine::kDbiOk);
        EXPECT_EQ(cursor, &api);
        EXPECT_NE(api.SetToBegin(cursor), engine::kDbiOk);
        EXPECT_NE(api.GetNextRecord(cursor, record), engine::kDbiOk);
        EXPECT_NE(api.ModifyRecord(cursor, record), engine::kDbiOk);
        EXPECT_EQ(record.name[0], 'r');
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
    DWORD type;
    std::wstring dllPath;
    wchar_t expected; // the folder whose engine loads, or 0 for none
};
void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.label;
}

class DllPathSearch : public EngineApiTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(DllPathSearch, LoadsTheFirstFolderHoldingTheEngine) {
    const std::pair<std::wstring, std::wstring> folders[] = {
        {L"{A}", AddEngine(L"A")}, {L"{B}", AddEngine(L"B")}, {L"{E}", AddFolder(L"E")}};
    std::wstring dllPath = GetParam().dllPath;
    for (const auto& [name, folder] : folders) {
        for (std::size_t at = dllPath.find(name); at != std::wstring::npos; at = dllPath.find(name)) {
            dllPath.replace(at, name.size(), folder);
        }
    }
    ScopedEnvironmentVariable engineHome(L"BDE_TEST_ENGINE_HOME", folders[0].second);
    if (GetParam().type == REG_DWORD) {
        const DWORD notAPath = 1;
        engineKey_.SetRaw(L"DLLPATH", REG_DWORD, &notAPath, sizeof notAPath);
    } else {
        engineKey_.SetString(L"DLLPATH", dllPath, GetParam().type);
    }
    const UINT errorMode = ::GetThreadErrorMode();

    EngineApi api;
    const engine::DBIResult status = api.Init();
    const std::wstring loaded = LoadedEngine();
    api.Exit();

    EXPECT_EQ(::GetThreadErrorMode(), errorMode);
    if (GetParam().expected == 0) {
        EXPECT_NE(status, engine::kDbiOk);
        EXPECT_EQ(loaded, L"");
        return;
    }
    EXPECT_EQ(status, engine::kDbiOk);
    const std::wstring expected = scratch_ / (std::wstring(1, GetParam().expected) + L"\\" + kEngineName);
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
    bool dllPath;    // DLLPATH names a folder with the engine
    bool userDllDir; // the process added a folder with the engine to its library search
};
void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.label;
}

class PlantedInCurrentDirectory : public EngineApiTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedInCurrentDirectory, IsNeverLoaded) {
    const std::wstring planted = AddEngine(L"current");
    const std::wstring genuine = AddEngine(L"genuine");
    if (GetParam().dllPath)
        engineKey_.SetString(L"DLLPATH", genuine);
    DLL_DIRECTORY_COOKIE cookie = nullptr;
    if (GetParam().userDllDir) {
        cookie = ::AddDllDirectory(genuine.c_str());
        ASSERT_NE(cookie, nullptr);
    }
    const auto removeDirectory = toolkit::MakeScopeExit([cookie] {
        if (cookie)
            ::RemoveDllDirectory(cookie);
    });
    wchar_t previous[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));
    const auto restoreDirectory = toolkit::MakeScopeExit([&previous] { ::SetCurrentDirectoryW(previous); });

    EngineApi api;
    const engine::DBIResult status = api.Init();
    const std::wstring loaded = LoadedEngine();
    api.Exit();

    for (const std::string& path : standin::EngineAttachPaths(logPath_)) {
        EXPECT_FALSE(SamePath(Widen(path), planted + L"\\" + kEngineName))
            << "the planted library was loaded";
    }
    if (GetParam().dllPath || GetParam().userDllDir) {
        EXPECT_EQ(status, engine::kDbiOk);
        EXPECT_TRUE(SamePath(loaded, genuine + L"\\" + kEngineName)) << Narrow(loaded);
    } else {
        EXPECT_NE(status, engine::kDbiOk);
        EXPECT_EQ(loaded, L"");
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, PlantedInCurrentDirectory,
                         ::testing::Values(PlantedCase{"NoOtherEngine", false, false},
                                           PlantedCase{"EngineInDllPath", true, false},
                                           PlantedCase{"EngineInSystemSearch", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
