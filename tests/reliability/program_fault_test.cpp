// The real program under Wine with one fault injected per run: an engine entry that fails, an archive
// the system programs cannot use, an engine folder that cannot be made. It never crashes, shows only
// the box the product shows for that path, ends or stays idle as that path says, and keeps every
// setting it managed to write.
#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

enum class Payload {
    Standin,                    // the installer stand-in, which installs a working engine
    NotACabinet,                // the expander cannot read the archive
    CabinetWithoutLibrary,      // the archive holds no BdeInst.dll
    LibraryWithoutRegistration, // BdeInst.dll has no DllRegisterServer
};

enum class SharedFiles {
    Temporary,  // a folder of the test's own
    BelowAFile, // a path through a file: the engine folder cannot be made
    OnMissingDrive,
};

// What the program shows after the install button: its report, or the default error display.
// After the failure report, the report of what was not done and the error the program stays open; after
// the other reports it ends.
enum class Shown { FreshReport, PresentReport, FailedReport, IncompleteReport, CopyError };

// A fresh installation that goes well unless a row says otherwise.
struct FaultCase {
    const char* name;
    const wchar_t* failingEntries = nullptr; // of the stand-in engine
    Payload payload = Payload::Standin;
    SharedFiles sharedFiles = SharedFiles::Temporary;
    bool workingEngine = false; // an engine that works is installed before the run
    Shown shown = Shown::FreshReport;
    // The settings that took their new values in the installed engine's node store; nullopt when no
    // engine was installed into the engine folder.
    std::optional<std::vector<std::string>> stored = std::nullopt;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<std::string> kAllSettings = {"NET DIR", "SHAREDMEMLOCATION", "SHAREDMEMSIZE"};
const std::vector<std::string> kNoSetting = {};

std::wstring CommonDocuments() {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

// Node name to value, for one path of the stand-in's node store.
std::map<std::string, std::string> Nodes(const std::wstring& store) {
    std::map<std::string, std::string> nodes;
    for (const std::string& line : ReadLines(store)) {
        const std::size_t name = line.find('\t');
        const std::size_t value = line.find('\t', name + 1);
        if (value != std::string::npos)
            nodes[line.substr(name + 1, value - name - 1)] = line.substr(value + 1);
    }
    return nodes;
}

class ProgramFault : public InstallerRun, public ::testing::WithParamInterface<FaultCase> {
  protected:
    ProgramFault() {
        switch (GetParam().sharedFiles) {
        case SharedFiles::BelowAFile:
            UseSharedFiles(root_ / L"a file\\Common Files");
            break;
        case SharedFiles::OnMissingDrive:
            UseSharedFiles(std::wstring(1, MissingDrive()) + L":\\Common Files");
            break;
        case SharedFiles::Temporary:
            break;
        }
    }

    void SetUp() override {
        InstallerRun::SetUp();
        const FaultCase& c = GetParam();
        switch (c.payload) {
        case Payload::Standin:
            AddPayload();
            break;
        case Payload::NotACabinet:
            ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
            WriteFileBytes(payload_ + L"\\bdeinst.cab", "This file only has the archive's name.\r\n");
            break;
        case Payload::CabinetWithoutLibrary:
            AddPayload(TestBinFolder() + L"reliability\\without-library.cab");
            break;
        case Payload::LibraryWithoutRegistration:
            AddPayload(TestBinFolder() + L"reliability\\unregistrable.cab");
            break;
        }
        if (c.sharedFiles == SharedFiles::BelowAFile)
            WriteFileBytes(root_ / L"a file", "in the way");
        if (c.workingEngine)
            InstallWorkingEngine();
    }

    const StandinVariable<standin::kEngineFailVariable> failures_{GetParam().failingEntries};
};

TEST_P(ProgramFault, NeverCrashesAndShowsOnlyWhatThatPathShows) {
    const FaultCase& c = GetParam();
    Start();

    HWND box = nullptr;
    const auto shown = ClickInstallAndReadBox(box);
    ASSERT_NE(box, nullptr);
    switch (c.shown) {
    case Shown::FreshReport:
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, kFreshReport);
        break;
    case Shown::PresentReport:
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, kPresentReport);
        break;
    case Shown::FailedReport:
    case Shown::IncompleteReport:
        // What went wrong follows; tests/e2e's report rows look at it.
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text.substr(0, shown.text.find(L"\r\n")),
                  c.shown == Shown::FailedReport ? driver::kFailedReport : driver::kIncompleteReport);
        EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
        break;
    case Shown::CopyError:
        EXPECT_EQ(shown.caption, L"BDEInstaller") << "not the default error display";
        EXPECT_NE(shown.text.find(L"コピー先 (BDE のフォルダー) のドライブがありません"), std::wstring::npos)
            << Narrow(shown.text);
        break;
    }

    if (c.shown == Shown::FailedReport || c.shown == Shown::IncompleteReport || c.shown == Shown::CopyError) {
        // The command ended: no other box follows, and the program waits for the user.
        ConfirmAndExpectIdle(box);
        EXPECT_EQ(driver::WaitForMessageBox(installer_->Id(), 1500ms), nullptr) << "another box followed";
        if (c.shown == Shown::CopyError) {
            EXPECT_FALSE(Exists(installerLog_)) << "the installer ran";
        }
        ::PostMessageW(form_, WM_CLOSE, 0, 0);
    } else {
        driver::PressOk(box);
    }
    // A crash would leave the process hanging in the debugger, a further box would keep it open.
    ASSERT_TRUE(installer_->WaitForExit(kExitTimeout)) << "the program did not end";
    EXPECT_EQ(installer_->ExitCode(), 0u);

    // The fault did happen.
    if (c.failingEntries) {
        const std::wstring failing = c.failingEntries;
        const std::string entry = Narrow(failing.substr(0, failing.find(L':')));
        const std::string failed = " -> " + std::to_string(standin::kFailureStatus);
        bool seen = false;
        for (const std::string& line : ReadLines(engineLog_))
            seen = seen || (line.rfind(entry, 0) == 0 && line.size() > failed.size() &&
                            line.compare(line.size() - failed.size(), failed.size(), failed) == 0);
        EXPECT_TRUE(seen) << "the engine never failed " << entry;
    }

    const std::wstring store = engineFolder_ + L"\\" + standin::kNodeStoreName;
    if (!c.stored) {
        EXPECT_FALSE(Exists(store)) << "an engine was installed";
        return;
    }
    // Settings written before a failure stay written; the others keep what the installer seeded.
    const std::map<std::string, std::string> wanted = {
        {"NET DIR", Narrow(CommonDocuments())}, {"SHAREDMEMLOCATION", "3BDE"}, {"SHAREDMEMSIZE", "2048"}};
    auto nodes = Nodes(store);
    for (const auto& [path, name, seed] : standin::kSeedNodes) {
        (void)path;
        SCOPED_TRACE(name);
        const bool written = std::find(c.stored->begin(), c.stored->end(), name) != c.stored->end();
        EXPECT_EQ(nodes[name], written ? wanted.at(name) : std::string(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramFault,
    ::testing::Values(
        // Each engine entry failing in turn during a fresh installation: an engine that does not
        // start is no installed engine; with any other entry failing the settings not stored are
        // reported, and the program waits for the press that stores them.
        FaultCase{.name = "DbiInitFnFails",
                  .failingEntries = L"DbiInitFn",
                  .shown = Shown::FailedReport,
                  .stored = kNoSetting},
        FaultCase{.name = "OpenConfigListFails",
                  .failingEntries = L"OpenConfigList",
                  .shown = Shown::IncompleteReport,
                  .stored = kNoSetting},
        FaultCase{.name = "SetToBeginFails",
                  .failingEntries = L"SetToBegin",
                  .shown = Shown::IncompleteReport,
                  .stored = kNoSetting},
        FaultCase{.name = "GetNextRecordFails",
                  .failingEntries = L"GetNextRecord",
                  .shown = Shown::IncompleteReport,
                  .stored = kNoSetting},
        FaultCase{.name = "ModifyRecordFails",
                  .failingEntries = L"ModifyRecord",
                  .shown = Shown::IncompleteReport,
                  .stored = kNoSetting},
        FaultCase{.name = "ModifyRecordFailsForTheSecondSetting",
                  .failingEntries = L"ModifyRecord:SHAREDMEMLOCATION",
                  .shown = Shown::IncompleteReport,
                  .stored = std::vector<std::string>{"NET DIR", "SHAREDMEMSIZE"}},
        FaultCase{.name = "DbiExitFails", .failingEntries = L"DbiExit", .stored = kAllSettings},
        // With a working engine: a failing start makes it look absent, also after the installation;
        // a failing exit changes nothing.
        FaultCase{.name = "DbiInitFnFailsOnAWorkingEngine",
                  .failingEntries = L"DbiInitFn",
                  .workingEngine = true,
                  .shown = Shown::FailedReport,
                  .stored = kNoSetting},
        FaultCase{.name = "DbiExitFailsOnAWorkingEngine",
                  .failingEntries = L"DbiExit",
                  .workingEngine = true,
                  .shown = Shown::PresentReport},
        // The system programs fail: nothing is installed, and the report says so.
        FaultCase{
            .name = "ArchiveIsNoCabinet", .payload = Payload::NotACabinet, .shown = Shown::FailedReport},
        FaultCase{.name = "CabinetWithoutInstallerLibrary",
                  .payload = Payload::CabinetWithoutLibrary,
                  .shown = Shown::FailedReport},
        FaultCase{.name = "InstallerLibraryWithoutRegistration",
                  .payload = Payload::LibraryWithoutRegistration,
                  .shown = Shown::FailedReport},
        // The engine folder cannot be made: every copy fails quietly (nothing is installed), or the
        // copy's drive check raises.
        FaultCase{.name = "EngineFolderBelowAFile",
                  .sharedFiles = SharedFiles::BelowAFile,
                  .shown = Shown::FailedReport},
        FaultCase{.name = "EngineFolderOnMissingDrive",
                  .sharedFiles = SharedFiles::OnMissingDrive,
                  .shown = Shown::CopyError}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
