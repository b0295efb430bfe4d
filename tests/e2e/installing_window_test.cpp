// The window while the tool installs and after an installation that failed, as an administrator uses it:
// no close and no administrator applet while the engine's installer runs, and a press after the failure
// that deploys again.

#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/file_holder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::wstring FirstLine(const std::wstring& text) {
    return text.substr(0, text.find(L"\r\n"));
}

// The installer's dialog waits for the test: the installation runs until ConfirmDialog.
class InstallationUnderWay : public InstallerRun {
  protected:
    static void ConfirmDialog(HWND dialog) { ::PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0); }

    ScopedEnvironmentVariable dialog_{standin::kInstallerDialogVariable, kUsersDialog};
};

class CloseWhileInstalling : public InstallationUnderWay, public ::testing::WithParamInterface<bool> {
  protected:
    bool RegistrationFails() const { return GetParam(); }
};

TEST_P(CloseWhileInstalling, IsDroppedAndAFailedInstallationKeepsItsWindowForTheRetry) {
    if (RegistrationFails())
        AddPayload(TestBinFolder() + L"reliability\\failing-registration.cab");
    else
        AddPayload();
    Start();

    const HWND dialog = ClickInstallAndWaitForTheUsersDialog();
    ASSERT_NE(dialog, nullptr);
    // The close box or the taskbar, another program, and the same to the application's window.
    ::PostMessageW(form_, WM_SYSCOMMAND, SC_CLOSE, 0);
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    ::PostMessageW(driver::FindTopLevelWindow(installer_->Id(), L"TApplication"), WM_CLOSE, 0, 0);
    // The program answers between the slices of its waits: the closes have come while the dialog waits.
    ::Sleep(500);
    ASSERT_NE(::SendMessageTimeoutW(form_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr), 0);
    EXPECT_TRUE(::IsWindowVisible(form_));
    ASSERT_TRUE(::IsWindow(dialog)) << "the installation did not wait for its dialog";
    ConfirmDialog(dialog);

    HWND box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    ASSERT_NE(box, nullptr) << "no report";
    if (!RegistrationFails()) {
        EXPECT_EQ(driver::ReadMessageBox(box).text, kFreshReport);
        ConfirmAndExpectExit(box);
        return;
    }
    EXPECT_EQ(FirstLine(driver::ReadMessageBox(box).text), driver::kFailedReport);
    ConfirmAndExpectIdle(box);

    // The administrator replaces the archive with the engine's own, as the report asks, and presses again.
    CopyFileOrFail(StandinPath(L"payload\\bdeinst.cab"), payload_ + L"\\bdeinst.cab");
    const HWND second = ClickInstallAndWaitForTheUsersDialog();
    ASSERT_NE(second, nullptr);
    ConfirmDialog(second);
    box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    ASSERT_NE(box, nullptr) << "no report of the second press";
    EXPECT_EQ(driver::ReadMessageBox(box).text, kFreshReport);
    ConfirmAndExpectExit(box);
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Installations, CloseWhileInstalling, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThatFails" : "ThatCompletes"; });

// Its applet would load the half-installed engine, and might hold its files or save its configuration.
TEST_F(InstallationUnderWay, AdministratorButtonOpensNothingUntilTheReport) {
    const std::wstring log = root_ / L"runas.log";
    const ScopedSystemFile applet(L"bdeadmin.cpl", L"");
    RunasVerbForControlPanelItems verb(log);
    AddPayload();
    Start();
    const HWND administrator = Button(driver::kAdminCaption);
    EXPECT_TRUE(::IsWindowEnabled(administrator)) << "before the click";

    const HWND dialog = ClickInstallAndWaitForTheUsersDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(::IsWindowEnabled(administrator)) << "while the installer's dialog waits";
    driver::Click(administrator);
    ::Sleep(500);
    ASSERT_NE(::SendMessageTimeoutW(form_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr), 0);
    ConfirmDialog(dialog);

    const HWND box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    ASSERT_NE(box, nullptr) << "no report";
    EXPECT_EQ(driver::ReadMessageBox(box).text, kFreshReport);
    EXPECT_TRUE(::IsWindowEnabled(administrator)) << "after the completion";
    ConfirmAndExpectExit(box);
    EXPECT_FALSE(Exists(log)) << "the applet was asked for";
}

// The administrator's retry after a file the copy could not replace, the engine's Paradox driver that a
// program holds open, in an installation whose engine did not start. At the second press the engine
// starts: the deployment is done again all the same, and the old configuration of each press kept.
TEST_F(InstallerRun, PressAfterAFailedInstallationDeploysAgain) {
    AddPayload();
    WriteFileBytes(payload_ + L"\\IDPDX32.DLL", "the payload's Paradox driver");
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, engineFolder_.c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring driverFile = engineFolder_ + L"\\IDPDX32.DLL";
    WriteFileBytes(driverFile, "an old Paradox driver");
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "first configuration");
    FileHolder holder(driverFile, L"none");
    const std::wstring failures = root_ / L"failing entries.txt";
    WriteFileBytes(failures, "DbiInitFn");
    const StandinVariable<standin::kEngineFailFileVariable> failureFile(failures);
    Start();

    HWND box = nullptr;
    const std::wstring report = ClickInstallAndReadBox(box).text;
    EXPECT_EQ(FirstLine(report), driver::kFailedReport);
    EXPECT_NE(report.find(L"IDPDX32.DLL"), std::wstring::npos) << Narrow(report);
    ConfirmAndExpectIdle(box);
    // The engine's installer made no configuration: the old one is back under its name.
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG", {"first configuration"}}}));

    // The program that held the file has ended, the engine starts, and it has written its configuration.
    holder.Release();
    WriteFileBytes(failures, "");
    WriteFileBytes(engineFolder_ + L"\\IDAPI32.CFG", "second configuration");
    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ReadFileBytes(driverFile), "the payload's Paradox driver");
    EXPECT_EQ(LinesStartingWith(installerLog_, "register ").size(), 2u) << "the engine's installer ran once";
    EXPECT_EQ(LinesStartingWith(engineLog_, "ModifyRecord ").size(), 3u);
    EXPECT_EQ(ConfigurationEntries(engineFolder_), (Tree{{L"IDAPI32.CFG.1.bak", {"second configuration"}}}));
}

} // namespace
