// Two copies of the tool on one machine, as a slow start or a double click gives them: the second is
// pressed while the first one's engine installer registers. It says that another installation runs,
// for either of its buttons, changes nothing and stays; once the first copy has ended, its press finds
// the engine that the first one installed.
#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/test_support.h"
#include "toolkit/scope_exit.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

namespace {

class TwoCopies : public InstallerRun {
  protected:
    // The box that the copy shows, read and confirmed; it must be a warning of another installation.
    void ExpectAnotherInstallationWarning(HWND button) {
        driver::Click(button);
        const HWND box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
        ASSERT_NE(box, nullptr) << "no warning";
        const auto shown = driver::ReadMessageBox(box);
        EXPECT_EQ(shown.caption, driver::kInstallCaption);
        EXPECT_EQ(shown.text, driver::kAnotherInstallationReport);
        EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
        ConfirmAndExpectIdle(box);
    }
};

TEST_F(TwoCopies, SecondCopyPressedWhileTheFirstInstallsWaitsForIt) {
    AddPayload();
    const std::wstring cue = root_ / L"registration may end";
    const StandinVariable<standin::kInstallerCueVariable> registrationCue(cue);
    // Whatever becomes of the test, the first copy's registration does not wait on.
    const auto endRegistration = toolkit::MakeScopeExit([&] { WriteFileBytes(cue, ""); });
    const std::wstring runasLog = root_ / L"runas.log";
    const ScopedSystemFile applet(L"bdeadmin.cpl", L"");
    RunasVerbForControlPanelItems verb(runasLog);

    ChildProcess first(L"\"" + appFolder_ + L"\\BDEInstaller.exe\"", root_.Path());
    const HWND firstForm = driver::WaitForMainWindow(first.Id(), kStartTimeout);
    ASSERT_NE(firstForm, nullptr);
    driver::Click(driver::FindButton(firstForm, driver::kInstallCaption));
    ASSERT_TRUE(WaitUntil([&] { return !LinesStartingWith(installerLog_, "waiting for cue").empty(); },
                          kInstallTimeout))
        << "the first copy's registration did not begin";

    // What the second copy's deployment would copy again.
    ASSERT_TRUE(::DeleteFileW((engineFolder_ + L"\\bdeinst.cab").c_str()));
    Start();
    ExpectAnotherInstallationWarning(Button(driver::kInstallCaption));
    ExpectAnotherInstallationWarning(Button(driver::kAdminCaption));
    EXPECT_FALSE(Exists(engineFolder_ + L"\\bdeinst.cab")) << "the second copy deployed";
    EXPECT_FALSE(Exists(runasLog)) << "the second copy started the applet";

    WriteFileBytes(cue, "");
    const HWND firstReport = driver::WaitForMessageBox(first.Id(), kInstallTimeout);
    ASSERT_NE(firstReport, nullptr);
    EXPECT_EQ(driver::ReadMessageBox(firstReport).text, kFreshReport);
    driver::PressOk(firstReport);
    ASSERT_TRUE(first.WaitForExit(kExitTimeout)) << "the first copy did not end";

    ExpectReportThenExit(kPresentReport);
    EXPECT_EQ(LinesStartingWith(installerLog_, "register ").size(), 1u) << "the engine's installer ran again";
    EXPECT_FALSE(Exists(runasLog));
}

} // namespace
