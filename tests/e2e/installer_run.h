#pragma once
// The whole program under Wine, as a user meets it: a folder of its own with the installer beside its
// payload, driven from outside. Shared by the end-to-end tests and the fault runs.

#include "e2e/installer_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The install command's reports with the stand-in engine's version.
inline const std::wstring kFreshReport = std::wstring(driver::kInstalledReport) + L"5.2.0.2";
inline const std::wstring kPresentReport = std::wstring(driver::kPresentReport) + L"5.2.0.2";

// A dialog of the engine's installer that the tool leaves to its user: with standin::kInstallerDialogVariable
// set to it, the installation runs until the test confirms the dialog.
inline constexpr wchar_t kUsersDialog[] = L"TQuestionForm";

// The program to run: the build's own, or the copy that BDE_E2E_INSTALLER names (a signed release).
std::wstring InstallerUnderTest();

// An installer beside its payload in a folder of its own, with the engine folder, the stand-ins'
// logs and the engine's registry key private to the test. Tests that use it take the CTest locks
// "engine_registry" and "desktop_input".
class InstallerRun : public ::testing::Test {
  protected:
    static constexpr std::chrono::seconds kStartTimeout{30};
    static constexpr std::chrono::seconds kInstallTimeout{90};
    static constexpr std::chrono::seconds kExitTimeout{30};

    void SetUp() override;

    // %CommonProgramFiles% of the program (below the test's folder unless a test says otherwise), and
    // the engine folder below it.
    void UseSharedFiles(const std::wstring& folder);
    // The payload folder with this archive as its bdeinst.cab; by default the installer's stand-in.
    void AddPayload(const std::wstring& archive = StandinPath(L"payload\\bdeinst.cab"));
    // Puts a working stand-in engine where the engine's registry key points.
    void InstallWorkingEngine();

    // Starts the program in the test's folder and waits for its window.
    void Start();
    HWND Button(const wchar_t* caption);
    // Clicks the install button and returns the first message box that the program shows.
    driver::MessageBoxContent ClickInstallAndReadBox(HWND& box);
    // Clicks install and waits for the installer's dialog of the class kUsersDialog, or nullptr.
    HWND ClickInstallAndWaitForTheUsersDialog();
    // Clicks install, expects this report in the command's own box, confirms it and sees the program end.
    void ExpectReportThenExit(const std::wstring& text);
    void ConfirmAndExpectExit(HWND box);
    // Confirms the box and sees the program wait for the user, its install button usable.
    void ConfirmAndExpectIdle(HWND box);
    // Clicks install and expects the report of an installation whose engine works but that did not do
    // everything, with the warning icon and the stand-in engine's version; confirms it and sees the
    // program wait for the next press, its administrator button usable. Returns the report's text.
    std::wstring ClickInstallAndExpectIncomplete();

    TempFolder root_{L"bde run"};
    const std::wstring appFolder_ = root_ / L"app";
    const std::wstring payload_ = appFolder_ + L"\\BDE_Temp";
    std::wstring commonFiles_ = root_ / L"Common Files";
    std::wstring engineFolder_ = commonFiles_ + kEngineFolderBelow;
    const std::wstring engineLog_ = root_ / L"engine.log";
    const std::wstring installerLog_ = root_ / L"installer.log";
    ScopedEngineKey engineKey_;
    std::optional<ScopedCommonProgramFiles> commonFilesVariable_{std::in_place, commonFiles_};
    StandinEnvironment standins_{.engineLog = engineLog_, .installerLog = installerLog_};
    std::unique_ptr<ChildProcess> installer_;
    HWND form_ = nullptr;
};

} // namespace testing_support
