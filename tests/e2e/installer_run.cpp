#include "e2e/installer_run.h"

using namespace std::chrono_literals;

namespace testing_support {

std::wstring InstallerUnderTest() {
    const std::wstring named = EnvironmentValue(L"BDE_E2E_INSTALLER");
    return named.empty() ? InstallerPath() : named;
}

void InstallerRun::SetUp() {
    ASSERT_TRUE(::CreateDirectoryW(appFolder_.c_str(), nullptr));
    CopyFileOrFail(InstallerUnderTest(), appFolder_ + L"\\BDEInstaller.exe");
}

void InstallerRun::UseSharedFiles(const std::wstring& folder) {
    commonFiles_ = folder;
    engineFolder_ = folder + kEngineFolderBelow;
    commonFilesVariable_.reset();
    commonFilesVariable_.emplace(folder);
}

void InstallerRun::AddPayload(const std::wstring& archive) {
    ASSERT_TRUE(::CreateDirectoryW(payload_.c_str(), nullptr));
    CopyFileOrFail(archive, payload_ + L"\\bdeinst.cab");
}

void InstallerRun::InstallWorkingEngine() {
    engineKey_.SetLibraryFolder(AddStandinEngine(root_ / L"existing engine"));
}

void InstallerRun::Start() {
    installer_ = std::make_unique<ChildProcess>(L"\"" + appFolder_ + L"\\BDEInstaller.exe\"", root_.Path());
    form_ = driver::WaitForMainWindow(installer_->Id(), kStartTimeout);
    ASSERT_NE(form_, nullptr) << "the installer's window did not appear";
}

HWND InstallerRun::Button(const wchar_t* caption) {
    const HWND button = driver::FindButton(form_, caption);
    EXPECT_NE(button, nullptr) << Narrow(caption);
    return button;
}

driver::MessageBoxContent InstallerRun::ClickInstallAndReadBox(HWND& box) {
    driver::Click(Button(driver::kInstallCaption));
    box = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    if (!box) {
        ADD_FAILURE() << "no message box appeared";
        return {};
    }
    return driver::ReadMessageBox(box);
}

HWND InstallerRun::ClickInstallAndWaitForTheUsersDialog() {
    driver::Click(Button(driver::kInstallCaption));
    const HWND dialog = driver::WaitForWindow(0, L"BDE Setup", kInstallTimeout, kUsersDialog);
    EXPECT_NE(dialog, nullptr) << "the installer's dialog did not show";
    return dialog;
}

void InstallerRun::ExpectReportThenExit(const std::wstring& text) {
    HWND box = nullptr;
    const auto report = ClickInstallAndReadBox(box);
    EXPECT_EQ(report.caption, driver::kInstallCaption);
    EXPECT_EQ(report.text, text);
    EXPECT_EQ(driver::MessageBoxIcon(box), L"information");
    ConfirmAndExpectExit(box);
}

void InstallerRun::ConfirmAndExpectExit(HWND box) {
    driver::PressOk(box);
    EXPECT_TRUE(installer_->WaitForExit(kExitTimeout)) << "the installer did not end";
}

void InstallerRun::ConfirmAndExpectIdle(HWND box) {
    driver::PressOk(box);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(box); }, kExitTimeout));
    EXPECT_FALSE(installer_->WaitForExit(1s)) << "the installer ended although it should stay idle";
    EXPECT_TRUE(::IsWindowVisible(form_));
    EXPECT_TRUE(::IsWindowEnabled(Button(driver::kInstallCaption)));
}

std::wstring InstallerRun::ClickInstallAndExpectIncomplete() {
    HWND box = nullptr;
    const auto shown = ClickInstallAndReadBox(box);
    if (!box)
        return {};
    EXPECT_EQ(shown.caption, driver::kInstallCaption);
    EXPECT_EQ(ReportLines(shown.text).front(), driver::kIncompleteReport) << Narrow(shown.text);
    EXPECT_EQ(driver::MessageBoxIcon(box), L"warning");
    EXPECT_NE(shown.text.find(L"\r\n\r\nBDE Version : 5.2.0.2\r\n"), std::wstring::npos)
        << Narrow(shown.text);
    ConfirmAndExpectIdle(box);
    EXPECT_TRUE(::IsWindowEnabled(Button(driver::kAdminCaption)));
    return shown.text;
}

} // namespace testing_support
