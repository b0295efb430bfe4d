// The tool started from a drive letter that goes away while its window is open, as a mapped drive is gone
// for a program run as administrator, or a removable drive is pulled out: the press names the folder out of
// reach rather than a missing archive, changes nothing and leaves the window; with the drive back, the
// press installs.
#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace testing_support;

namespace {

TEST_F(InstallerRun, ProgramFolderOutOfReachIsNamedAndTheDriveBackInstalls) {
    AddPayload();
    MappedDrive drive(root_.Path());
    const std::wstring programFolder = drive.Drive() + L"\\app";
    installer_ =
        std::make_unique<ChildProcess>(L"\"" + programFolder + L"\\BDEInstaller.exe\"", root_.Path());
    form_ = driver::WaitForMainWindow(installer_->Id(), kStartTimeout);
    ASSERT_NE(form_, nullptr) << "the installer's window did not appear";

    drive.Remove();
    HWND box = nullptr;
    const auto shown = ClickInstallAndReadBox(box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown.caption, driver::kInstallCaption);
    EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
    EXPECT_NE(shown.text, driver::kNoArchiveReport);
    const std::wstring firstLine =
        std::wstring(driver::kFolderOutOfReachReport) + programFolder + L" (エラー 3: ";
    EXPECT_EQ(shown.text.rfind(firstLine, 0), 0u) << Narrow(shown.text);
    const std::size_t remedy = shown.text.find(L")\r\n");
    EXPECT_EQ(remedy == std::wstring::npos ? std::wstring() : shown.text.substr(remedy + 3),
              driver::kFolderOutOfReachRemedy)
        << Narrow(shown.text);
    ConfirmAndExpectIdle(box);
    EXPECT_FALSE(Exists(engineFolder_)) << "the press deployed";
    EXPECT_TRUE(ReadLines(engineLog_).empty()) << "the press asked the engine";

    drive.Restore();
    ExpectReportThenExit(kFreshReport);
    EXPECT_TRUE(Exists(engineFolder_ + L"\\bdeinst.cab"));
}

} // namespace
