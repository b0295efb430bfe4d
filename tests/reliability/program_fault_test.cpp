// The real program under Wine with one fault injected per run: an engine entry that fails, an archive
// the system programs cannot use, an engine folder that cannot be made. It never crashes, shows only
// the box the product shows for that path, ends or stays idle as that path says, and keeps every
// setting it managed to write.
#include "e2e/installer_driver.h"
#include "reliability/reliability_support.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr auto kStartTimeout = 30s;
constexpr auto kInstallTimeout = 45s;
constexpr auto kCloseTimeout = 10s;
constexpr auto kExitTimeout = 30s;

const std::wstring kFreshReport = driver::kInstalledReport;
const std::wstring kPresentReport = driver::kPresentReport;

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
// After the failure report and the error the program stays open; after the other reports it ends.
enum class Shown { FreshReport, PresentReport, FailedReport, CopyError };

struct FaultCase {
    const char* name;
    const wchar_t* failingEntries; // of the stand-in engine, or nullptr
    Payload payload;
    SharedFiles sharedFiles;
    bool workingEngine; // an engine that works is installed before the run
    Shown shown;
    const wchar_t* version;
    // The settings that took their new values in the installed engine's node store, or nullptr when
    // no engine was installed into the engine folder.
    std::optional<std::vector<std::string>> stored;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<std::string> kAllSettings = {"NET DIR", "SHAREDMEMLOCATION", "SHAREDMEMSIZE"};
const std::vector<std::string> kNoSetting = {};

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    return std::wstring(buffer, ::GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr));
}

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

class ProgramFault : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        const FaultCase& c = GetParam();
        ASSERT_TRUE(::CreateDirectoryW(appFolder_.c_str(), nullptr));
        CopyFileOrFail(FullPath(TestBinFolder() + L"..\\..\\bin\\BDEInstaller.exe"),
                       appFolder_ + L"\\BDEInstaller.exe");
        ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
        const std::wstring archive = payload_ + L"\\bdeinst.cab";
        switch (c.payload) {
        case Payload::Standin:
            CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), archive);
            break;
        case Payload::NotACabinet:
            WriteFileBytes(archive, "This file only has the archive's name.\r\n");
            break;
        case Payload::CabinetWithoutLibrary:
            CopyFileOrFail(TestBinFolder() + L"reliability\\without-library.cab", archive);
            break;
        case Payload::LibraryWithoutRegistration:
            CopyFileOrFail(TestBinFolder() + L"reliability\\unregistrable.cab", archive);
            break;
        }
        if (c.sharedFiles == SharedFiles::BelowAFile)
            WriteFileBytes(root_ / L"a file", "in the way");
        if (c.workingEngine) {
            ASSERT_TRUE(::CreateDirectoryW(existingEngine_.c_str(), nullptr));
            CopyFileOrFail(StandinPath(L"engine\\IDAPI32.DLL"), existingEngine_ + L"\\IDAPI32.DLL");
            engineKey_.SetString(L"DLLPATH", existingEngine_);
        }
    }

    std::wstring SharedFilesFolder() const {
        switch (GetParam().sharedFiles) {
        case SharedFiles::BelowAFile:
            return root_ / L"a file\\Common Files";
        case SharedFiles::OnMissingDrive:
            return std::wstring(1, reliability::MissingDrive()) + L":\\Common Files";
        case SharedFiles::Temporary:
            break;
        }
        return root_ / L"Common Files";
    }

    std::optional<std::wstring> FailingEntries() const {
        if (GetParam().failingEntries)
            return std::wstring(GetParam().failingEntries);
        return std::nullopt;
    }

    TempFolder root_{L"bde fault"};
    const std::wstring appFolder_ = root_ / L"app";
    const std::wstring payload_ = appFolder_ + L"\\BDE_Temp";
    const std::wstring engineFolder_ = SharedFilesFolder() + L"\\Borland Shared\\BDE";
    const std::wstring existingEngine_ = root_ / L"existing engine";
    const std::wstring engineLog_ = root_ / L"engine.log";
    const std::wstring installerLog_ = root_ / L"installer.log";
    ScopedEngineKey engineKey_;
    ScopedEnvironmentVariable commonFiles_{L"CommonProgramFiles", SharedFilesFolder()};
    ScopedEnvironmentVariable engineLogVariable_{standin::kEngineLogVariable, engineLog_};
    ScopedEnvironmentVariable installerLogVariable_{standin::kInstallerLogVariable, installerLog_};
    ScopedEnvironmentVariable failVariable_{standin::kEngineFailVariable, FailingEntries()};
    ScopedEnvironmentVariable dialogVariable_{standin::kInstallerDialogVariable, std::nullopt};
    ScopedEnvironmentVariable delayVariable_{standin::kInstallerDelayVariable, std::nullopt};
};

TEST_P(ProgramFault, NeverCrashesAndShowsOnlyWhatThatPathShows) {
    const FaultCase& c = GetParam();
    ChildProcess installer(L"\"" + appFolder_ + L"\\BDEInstaller.exe\"", root_.Path());
    const HWND form = driver::WaitForMainWindow(installer.Id(), kStartTimeout);
    ASSERT_NE(form, nullptr) << "the installer's window did not appear";
    const HWND install = driver::FindButton(form, driver::kInstallCaption);
    ASSERT_NE(install, nullptr);

    driver::Click(install);
    const HWND box = driver::WaitForMessageBox(installer.Id(), kInstallTimeout);
    ASSERT_NE(box, nullptr) << "no message box appeared";
    const auto shown = driver::ReadMessageBox(box);
    switch (c.shown) {
    case Shown::FreshReport:
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, kFreshReport + c.version);
        break;
    case Shown::PresentReport:
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, kPresentReport + c.version);
        break;
    case Shown::FailedReport:
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, driver::kFailedReport);
        EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
        break;
    case Shown::CopyError:
        EXPECT_EQ(shown.caption, L"BDEInstaller") << "not the default error display";
        EXPECT_NE(shown.text.find(L"コピー先のドライブがありません"), std::wstring::npos)
            << Narrow(shown.text);
        break;
    }
    driver::PressOk(box);

    if (c.shown == Shown::FailedReport || c.shown == Shown::CopyError) {
        // The command ended: no other box follows, and the program waits for the user.
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(box); }, kCloseTimeout));
        EXPECT_EQ(driver::WaitForMessageBox(installer.Id(), 1500ms), nullptr) << "another box followed";
        EXPECT_FALSE(installer.WaitForExit(0ms)) << "the program ended";
        EXPECT_TRUE(::IsWindowEnabled(install));
        if (c.shown == Shown::CopyError) {
            EXPECT_FALSE(reliability::Exists(installerLog_)) << "the installer ran";
        }
        ::PostMessageW(form, WM_CLOSE, 0, 0);
    }
    // A crash would leave the process hanging in the debugger, a further box would keep it open.
    ASSERT_TRUE(installer.WaitForExit(kExitTimeout)) << "the program did not end";
    EXPECT_EQ(installer.ExitCode(), 0u);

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
        EXPECT_FALSE(reliability::Exists(store)) << "an engine was installed";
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
        // start is no installed engine; with any other entry failing the settings are lost quietly
        // and the report still comes.
        FaultCase{"DbiInitFnFails", L"DbiInitFn", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FailedReport, L"", kNoSetting},
        FaultCase{"OpenConfigListFails", L"OpenConfigList", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FreshReport, L"5.2.0.2", kNoSetting},
        FaultCase{"SetToBeginFails", L"SetToBegin", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FreshReport, L"5.2.0.2", kNoSetting},
        FaultCase{"GetNextRecordFails", L"GetNextRecord", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FreshReport, L"5.2.0.2", kNoSetting},
        FaultCase{"ModifyRecordFails", L"ModifyRecord", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FreshReport, L"5.2.0.2", kNoSetting},
        FaultCase{"ModifyRecordFailsForTheSecondSetting", L"ModifyRecord:SHAREDMEMLOCATION", Payload::Standin,
                  SharedFiles::Temporary, false, Shown::FreshReport, L"5.2.0.2",
                  std::vector<std::string>{"NET DIR", "SHAREDMEMSIZE"}},
        FaultCase{"DbiExitFails", L"DbiExit", Payload::Standin, SharedFiles::Temporary, false,
                  Shown::FreshReport, L"5.2.0.2", kAllSettings},
        // With a working engine: a failing start makes it look absent, also after the installation;
        // a failing exit changes nothing.
        FaultCase{"DbiInitFnFailsOnAWorkingEngine", L"DbiInitFn", Payload::Standin, SharedFiles::Temporary,
                  true, Shown::FailedReport, L"", kNoSetting},
        FaultCase{"DbiExitFailsOnAWorkingEngine", L"DbiExit", Payload::Standin, SharedFiles::Temporary, true,
                  Shown::PresentReport, L"5.2.0.2", std::nullopt},
        // The system programs fail: nothing is installed, and the report says so.
        FaultCase{"ArchiveIsNoCabinet", nullptr, Payload::NotACabinet, SharedFiles::Temporary, false,
                  Shown::FailedReport, L"", std::nullopt},
        FaultCase{"CabinetWithoutInstallerLibrary", nullptr, Payload::CabinetWithoutLibrary,
                  SharedFiles::Temporary, false, Shown::FailedReport, L"", std::nullopt},
        FaultCase{"InstallerLibraryWithoutRegistration", nullptr, Payload::LibraryWithoutRegistration,
                  SharedFiles::Temporary, false, Shown::FailedReport, L"", std::nullopt},
        // The engine folder cannot be made: every copy fails quietly (nothing is installed), or the
        // copy's drive check raises.
        FaultCase{"EngineFolderBelowAFile", nullptr, Payload::Standin, SharedFiles::BelowAFile, false,
                  Shown::FailedReport, L"", std::nullopt},
        FaultCase{"EngineFolderOnMissingDrive", nullptr, Payload::Standin, SharedFiles::OnMissingDrive, false,
                  Shown::CopyError, L"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
