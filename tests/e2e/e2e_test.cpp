// The real installer under Wine, driven from outside: a window, a click, a message box, the effects.

#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/enter_counter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <ostream>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const std::wstring kMissingArchive = L"bdeinst.cab ファイルがありません";

// NET DIR's value: the public documents folder as the system names it (C:\users\Public\Documents under
// Wine, C:\Users\Public\Documents on Windows).
std::string PublicDocuments() {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return Narrow(path);
}

TEST_F(InstallerRun, FreshInstallationReportsVersionAndStoresSettings) {
    AddPayload();
    Start();

    ExpectReportThenExit(kFreshReport);

    const auto registered = LinesStartingWith(installerLog_, "register ");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_NE(registered[0].find("cfg=absent"), std::string::npos) << registered[0];
    // Started from a folder others may write to, the elevated registration runs in the system folder.
    EXPECT_NE(Lower(Widen(registered[0])).find(L"\tcwd=" + Lower(ConfigurationSystemFolder())),
              std::wstring::npos)
        << registered[0];
    EXPECT_TRUE(Exists(engineFolder_ + L"\\bdeinst.cab"));
    EXPECT_TRUE(Exists(engineFolder_ + L"\\BdeInst.dll"));

    const auto modified = LinesStartingWith(engineLog_, "ModifyRecord ");
    ASSERT_EQ(modified.size(), 3u);
    EXPECT_EQ(modified[0].rfind("ModifyRecord NET DIR=" + PublicDocuments() + " own-bytes intact", 0), 0u)
        << modified[0];
    EXPECT_EQ(modified[1].rfind("ModifyRecord SHAREDMEMLOCATION=3BDE own-bytes intact", 0), 0u)
        << modified[1];
    EXPECT_EQ(modified[2].rfind("ModifyRecord SHAREDMEMSIZE=2048 own-bytes intact", 0), 0u) << modified[2];

    const std::string nodes = ReadFileBytes(engineFolder_ + L"\\" + standin::kNodeStoreName);
    EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMLOCATION\t3BDE"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\\SYSTEM\\INIT\tSHAREDMEMSIZE\t2048"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("\\DRIVERS\\PARADOX\\INIT\tNET DIR\t" + PublicDocuments()), std::string::npos)
        << nodes;
}

class InstallerDialog : public InstallerRun, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(InstallerDialog, IsConfirmedWithoutHelp) {
    AddPayload();
    const ScopedEnvironmentVariable dialog(standin::kInstallerDialogVariable, GetParam());
    // Every press, also one that missed the dialog and went elsewhere.
    EnterCounter enterPresses;
    Start();

    ExpectReportThenExit(kFreshReport);

    const std::string confirmed = "dialog " + Narrow(GetParam()) + " confirmed";
    const auto lines = ReadLines(installerLog_);
    EXPECT_NE(std::find(lines.begin(), lines.end(), confirmed), lines.end());
    // One Enter for the one dialog, however many notifications its coming and going sent the program.
    EXPECT_EQ(enterPresses.Presses(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WatchedClasses, InstallerDialog, ::testing::Values(L"TMessageForm", L"TOKBottomDlg"),
                         [](const auto& info) { return Narrow(info.param); });

TEST_F(InstallerRun, WorkingEngineIsOnlyReported) {
    AddPayload();
    InstallWorkingEngine();
    Start();

    ExpectReportThenExit(kPresentReport);

    EXPECT_FALSE(Exists(commonFiles_)) << "the engine folder was touched";
    EXPECT_FALSE(Exists(installerLog_)) << "the installer ran";
    EXPECT_TRUE(LinesStartingWith(engineLog_, "ModifyRecord ").empty());
    EXPECT_TRUE(LinesStartingWith(engineLog_, "OpenConfigList ").empty());
}

class MissingArchive : public InstallerRun, public ::testing::WithParamInterface<bool> {};

TEST_P(MissingArchive, IsReportedAndNothingIsTouched) {
    ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
    if (GetParam()) {
        // A folder of the archive's name is no archive.
        ASSERT_TRUE(::CreateDirectoryW((payload_ + L"\\bdeinst.cab").c_str(), nullptr));
    }
    Start();

    HWND box = nullptr;
    const auto message = ClickInstallAndReadBox(box);
    EXPECT_EQ(message.caption, driver::kInstallCaption);
    EXPECT_EQ(message.text, kMissingArchive);
    ConfirmAndExpectIdle(box);

    EXPECT_FALSE(Exists(commonFiles_));
    EXPECT_FALSE(Exists(engineLog_)) << "the engine was asked";
    EXPECT_FALSE(Exists(installerLog_));
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(installer_->WaitForExit(kExitTimeout));
}

INSTANTIATE_TEST_SUITE_P(NoFileOrAFolder, MissingArchive, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FolderOfThatName" : "NoFile"; });

TEST_F(InstallerRun, VersionProbeErrorReachesDefaultErrorDisplay) {
    AddPayload();
    // The engine works (found in the system folder), but its registry value is of the wrong kind.
    const ScopedSystemFile engine(engine::kLibraryName, StandinEngine());
    const DWORD notAPath = 1;
    engineKey_.SetRaw(engine::kLibraryPathValue, REG_DWORD, &notAPath, sizeof notAPath);
    Start();

    HWND box = nullptr;
    const auto error = ClickInstallAndReadBox(box);
    EXPECT_EQ(error.caption, L"BDEInstaller");
    EXPECT_NE(error.text.find(engine::kLibraryPathValue), std::wstring::npos) << Narrow(error.text);
    ConfirmAndExpectIdle(box);
    EXPECT_EQ(driver::WaitForMessageBox(installer_->Id(), 1s), nullptr) << "a report followed the error";
}

// An engine library beside the program or in its working folder is anyone's to put there; the
// program runs with administrator rights. It is never loaded: the engine is installed afresh.
class PlantedEngine : public InstallerRun, public ::testing::WithParamInterface<bool> {};

TEST_P(PlantedEngine, IsNeverLoadedAndAFreshInstallationHappens) {
    AddPayload();
    const std::wstring planted = (GetParam() ? root_.Path() : appFolder_) + L"\\" + engine::kLibraryName;
    CopyFileOrFail(StandinEngine(), planted);
    Start();

    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(LinesStartingWith(installerLog_, "register ").size(), 1u)
        << "the engine's installer did not run";
    for (const std::string& attached : LinesStartingWith(engineLog_, "attach ")) {
        EXPECT_NE(FullPath(Widen(attached.substr(7))), FullPath(planted)) << "the planted library was loaded";
    }
    EXPECT_FALSE(LinesStartingWith(engineLog_, "attach ").empty()) << "the installed engine was never used";
}

INSTANTIATE_TEST_SUITE_P(Places, PlantedEngine, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "InTheWorkingFolder" : "BesideTheProgram";
});

// The administrator applet is started elevated: always the 32-bit system folder's, where the engine puts
// it, by the path that names it for the elevated host too (syswow64 on 64-bit Windows); never one of that
// name beside the program or in its working folder.
TEST_F(InstallerRun, AdministratorButtonElevatesOnlyTheSystemsApplet) {
    const std::wstring log = root_ / L"runas.log";
    const ScopedSystemFile applet(L"bdeadmin.cpl", L"");
    WriteFileBytes(appFolder_ + L"\\bdeadmin.cpl", "");
    WriteFileBytes(root_ / L"bdeadmin.cpl", "");
    RunasVerbForControlPanelItems verb(log);
    Start();
    // The program itself runs under WOW64 exactly in the 64-bit configuration.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(installer_->Handle(), &wow64));
    EXPECT_EQ(wow64 != FALSE, ConfigurationIsWow64());

    driver::Click(Button(driver::kAdminCaption));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = ReadLines(log);
            return !lines.empty() && lines.back() == "done";
        },
        kStartTimeout))
        << "the runas command did not run";
    const auto arguments = LinesStartingWith(log, "arg ");
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(Lower(Widen(arguments[0])), Lower(L"arg " + ConfigurationSystemFolder() + L"\\bdeadmin.cpl"));
    EXPECT_EQ(LinesStartingWith(log, "show "), std::vector<std::string>{"show 5"});

    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(installer_->WaitForExit(kExitTimeout));
}

} // namespace
