// Each engine routine called many times in one process gives back every handle, GDI object and USER
// object it takes, and leaves no engine library loaded, on its main path and on its error paths; the
// one library kept on purpose is that of an engine that refused to stop. So do the process tree walk
// that the dialog hook asks during the waits, and the failure report's question which programs use a
// file.
#include "engine/engine_api.h"
#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "engine/engine_registry.h"
#include "engine/engine_version.h"
#include "engine/folder_copy.h"
#include "engine/process_run.h"
#include "reliability/reliability_support.h"
#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"
#include "toolkit/error.h"
#include "toolkit/process_tree.h"
#include "toolkit/programs_in_use.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace testing_support;

namespace {

// Where a case's routine finds what it works on.
struct Scene {
    std::wstring engineFolder; // the stand-in engine and its node store; DLLPATH names it
    std::wstring payload;      // a small folder to copy
    std::wstring copyTarget;
    std::wstring sleeperLog;
};

// The value the engine's node store holds for name, or "(none)".
std::wstring StoredValue(const Scene& scene, const std::string& name) {
    for (const std::string& line : ReadLines(scene.engineFolder + L"\\" + standin::kNodeStoreName)) {
        const std::size_t nameStart = line.find('\t');
        const std::size_t valueStart = line.find('\t', nameStart + 1);
        if (valueStart != std::string::npos && line.substr(nameStart + 1, valueStart - nameStart - 1) == name)
            return Widen(line.substr(valueStart + 1));
    }
    return L"(none)";
}

std::wstring Started(bool started) {
    return started ? L"started" : L"not started";
}

struct LeakCase {
    const char* name;
    int iterations;
    // One call of the routine; answers what it did, so that every call can be seen to do its work.
    std::wstring (*call)(const Scene&);
    std::wstring answer;
    const wchar_t* failingEntries = nullptr; // for the stand-in engine
    DWORD dllPathKind = REG_SZ;
    bool engineStaysLoaded = false; // its engine refused to stop: the library is kept on purpose
};
void PrintTo(const LeakCase& c, std::ostream* out) {
    *out << c.name;
}

class Leak : public ::testing::TestWithParam<LeakCase> {
  protected:
    void SetUp() override {
        AddStandinEngine(scene_.engineFolder);
        WriteSeedNodes(scene_.engineFolder);
        if (GetParam().dllPathKind == REG_SZ) {
            key_.SetLibraryFolder(scene_.engineFolder);
        } else {
            const DWORD notAPath = 1;
            key_.SetRaw(engine::kLibraryPathValue, GetParam().dllPathKind, &notAPath, sizeof notAPath);
        }
        // Every DLL built with our toolchain's static C++ runtime leaks two handles each time it is
        // loaded and unloaded under Wine (the stand-in engine too): holding it loaded keeps that
        // out of the counts. Whether the routines give back their own reference shows at the end.
        pinnedEngine_.reset(::LoadLibraryW((scene_.engineFolder + L"\\" + engine::kLibraryName).c_str()));
        ASSERT_TRUE(pinnedEngine_);
        ASSERT_TRUE(::CreateDirectoryW(scene_.payload.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((scene_.payload + L"\\sub").c_str(), nullptr));
        WriteFileBytes(scene_.payload + L"\\bdeinst.cab", "cabinet");
        WriteFileBytes(scene_.payload + L"\\sub\\readme.txt", "readme");
    }

    TempFolder root_{L"bde leak"};
    const Scene scene_{root_ / L"engine", root_ / L"BDE_Temp", root_ / L"copy", root_ / L"sleeper.log"};
    ScopedEngineKey key_;
    ScopedCommonProgramFiles commonFiles_{root_ / L"Common Files"};
    StandinEnvironment standins_{.failures = GetParam().failingEntries};
    toolkit::UniqueModule pinnedEngine_;
};

struct Counts {
    DWORD handles;
    DWORD gdiObjects;
    DWORD userObjects;
};

Counts Measure() {
    return {HandleCount(), reliability::GdiObjectCount(), reliability::UserObjectCount()};
}

TEST_P(Leak, RepeatedCallsGiveEverythingBack) {
    const LeakCase& c = GetParam();
    // The first call may set up what lasts for the process (the shell's own state, caches), and so
    // may the first count (a connection to the window station).
    Measure();
    ASSERT_EQ(c.call(scene_), c.answer) << "the warm-up call did not do its work";
    const Counts before = Measure();
    ASSERT_GT(before.handles, 0u) << "the handle count cannot be read here";
    ASSERT_GT(before.gdiObjects, 0u) << "the GDI object count cannot be read here";

    std::wstring last;
    for (int i = 0; i < c.iterations; ++i)
        last = c.call(scene_);

    EXPECT_EQ(last, c.answer);
    const Counts after = Measure();
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.gdiObjects, before.gdiObjects);
    EXPECT_EQ(after.userObjects, before.userObjects);
    pinnedEngine_.reset();
    if (c.engineStaysLoaded) {
        EXPECT_NE(::GetModuleHandleW(engine::kLibraryName), nullptr)
            << "the library went although its engine did not stop";
        UnloadLibrary(engine::kLibraryName);
    } else {
        EXPECT_EQ(::GetModuleHandleW(engine::kLibraryName), nullptr)
            << "a routine kept the engine library loaded";
    }
}

std::wstring InitAndExit(const Scene&) {
    engine::EngineApi api;
    const bool started = api.Init() == engine::kDbiOk;
    api.ReleaseLibrary();
    api.Exit();
    return Started(started);
}

std::wstring BoundEntries(const Scene&) {
    engine::EngineApi api;
    const bool started = api.Init() == engine::kDbiOk;
    engine::CursorHandle cursor = nullptr;
    engine::ConfigNodeRecord record{};
    const bool read = api.OpenConfigList("\\SYSTEM\\INIT", cursor) == engine::kDbiOk &&
                      api.SetToBegin(cursor) == engine::kDbiOk &&
                      api.GetNextRecord(cursor, record) == engine::kDbiOk;
    api.ReleaseLibrary();
    api.Exit();
    return Started(started) + (read ? L", read " + Widen(record.name) : L", nothing read");
}

std::wstring SetSharedMemorySize(const Scene& scene) {
    // What it answers the stored value shows.
    static_cast<void>(engine::SetBdeConfigValue(L"\\SYSTEM\\INIT", L"SHAREDMEMSIZE", L"2048"));
    return StoredValue(scene, "SHAREDMEMSIZE");
}

std::wstring BdeVersion(const Scene&) {
    try {
        return engine::GetBdeVersion();
    } catch (const toolkit::Error&) {
        return L"error";
    }
}

std::wstring EngineFileVersion(const Scene& scene) {
    return engine::GetFileVersionString(scene.engineFolder + L"\\" + engine::kLibraryName);
}

std::wstring Install(const Scene& scene) {
    return engine::InstallBdeFiles(scene.payload) ? L"deployed" : L"left alone";
}

std::wstring RunSleeper(const Scene& scene) {
    ::DeleteFileW(scene.sleeperLog.c_str());
    engine::ShellExecuteAndWait(nullptr, StandinPath(L"helpers\\sleeper.exe"),
                                L"0 \"" + scene.sleeperLog + L"\"", L"", SW_HIDE);
    const auto lines = ReadLines(scene.sleeperLog);
    return lines.size() == 2 && lines[1].rfind("end ", 0) == 0 ? L"ran" : L"did not run";
}

std::wstring RunMissingProgram(const Scene& scene) {
    engine::ShellExecuteAndWait(nullptr, scene.payload + L"\\missing.exe", L"", L"", SW_HIDE);
    return L"returned";
}

std::wstring CopyPayload(const Scene& scene) {
    engine::CopyFolder(scene.payload, scene.copyTarget);
    return Snapshot(scene.copyTarget) == Snapshot(scene.payload) ? L"copied" : L"differs";
}

std::wstring CopyRejected(const Scene& scene) {
    try {
        engine::CopyFolder(scene.payload + L"\\missing", scene.copyTarget);
        return L"copied";
    } catch (const toolkit::Error&) {
        return L"rejected";
    }
}

// A program of this process's own, for the walk up from it (to this process) and up from this
// process (never to it); it lives as long as the test program.
const ChildProcess& OwnProgram() {
    static const ChildProcess program(L"\"" + StandinPath(L"helpers\\sleeper.exe") + L"\" 120000");
    return program;
}

std::wstring WalkFromOwnProgram(const Scene&) {
    const bool descends = toolkit::IsProcessOrDescendantOf(OwnProgram().Id(), {::GetCurrentProcess()});
    return descends ? L"descends" : L"does not descend";
}

std::wstring WalkFromThisProcess(const Scene&) {
    const bool descends = toolkit::IsProcessOrDescendantOf(::GetCurrentProcessId(), {OwnProgram().Handle()});
    return descends ? L"descends" : L"does not descend";
}

// A copy of the stand-in engine that a program of this process's own keeps loaded; both live as long as
// the test program.
struct HeldEngine {
    TempFolder folder{L"held engine"};
    std::wstring library = AddStandinEngine(folder.Path()) + L"\\" + engine::kLibraryName;
    LibraryHolder holder{library};
};

// With the system's Restart Manager, bound and let go of each time, as the report does.
std::wstring ProgramsUsingEngine(const Scene&) {
    static const HeldEngine held;
    const toolkit::SystemRestartManager restartManager;
    const auto programs = toolkit::ProgramsUsingFiles({held.library}, restartManager.Calls());
    return programs.size() == 1 && programs[0].id == held.holder.ProcessId() ? programs[0].name
                                                                             : L"not found";
}

// Programs started through the shell take a tenth of a second or more under Wine: fewer rounds. The
// helper is a console program: Wine's WaitForInputIdle leaves one handle open each time it is asked
// about a windowed program (the registration tool among them), which would be counted here.
INSTANTIATE_TEST_SUITE_P(
    Routines, Leak,
    ::testing::Values(
        LeakCase{"EngineApiInitExit", 1000, InitAndExit, L"started"},
        LeakCase{"EngineApiInitFails", 1000, InitAndExit, L"not started", L"DbiInitFn"},
        LeakCase{"EngineApiExitFails", 1000, InitAndExit, L"started", L"DbiExit", REG_SZ, true},
        LeakCase{"EngineApiBoundEntries", 1000, BoundEntries, L"started, read VERSION"},
        LeakCase{"SetBdeConfigValue", 1000, SetSharedMemorySize, L"2048"},
        LeakCase{"SetBdeConfigValueModifyFails", 1000, SetSharedMemorySize, L"4096", L"ModifyRecord"},
        LeakCase{"SetBdeConfigValueOpenFails", 1000, SetSharedMemorySize, L"4096", L"OpenConfigList"},
        LeakCase{"GetBdeVersion", 1000, BdeVersion, L"5.2.0.2"},
        LeakCase{"GetBdeVersionWrongKind", 1000, BdeVersion, L"error", nullptr, REG_DWORD},
        LeakCase{"GetFileVersionString", 1000, EngineFileVersion, L"5.2.0.2"},
        LeakCase{"InstallBdeFilesWorkingEngine", 1000, Install, L"left alone"},
        LeakCase{"CopyFolder", 1000, CopyPayload, L"copied"},
        LeakCase{"CopyFolderRejected", 1000, CopyRejected, L"rejected"},
        LeakCase{"ShellExecuteAndWait", 50, RunSleeper, L"ran"},
        LeakCase{"ShellExecuteAndWaitMissingProgram", 1000, RunMissingProgram, L"returned"},
        LeakCase{"ProcessTreeWalkToAnAncestor", 1000, WalkFromOwnProgram, L"descends"},
        LeakCase{"ProcessTreeWalkToTheTop", 1000, WalkFromThisProcess, L"does not descend"},
        // A module snapshot of every process takes some milliseconds each under Wine.
        LeakCase{"ProgramsUsingFiles", 50, ProgramsUsingEngine, L"library_holder.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
