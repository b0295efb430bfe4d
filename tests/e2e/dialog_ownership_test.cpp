// Whose dialogs the installer confirms: those of the programs it started for the deployment and of
// the programs those start, never another program's, wherever that one lies on the screen; and that
// it confirms them while the user works in another program, which never gets a key; and that a dialog
// under a box of its own gets no key until the box has been answered.

#include "e2e/installer_driver.h"
#include "e2e/installer_run.h"
#include "standins/standin_protocol.h"
#include "support/enter_counter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::wstring EnterWaiter(const wchar_t* className, const wchar_t* mode, const std::wstring& log) {
    return L"\"" + StandinPath(L"helpers\\enter_waiter.exe") + L"\" " + className + L" " + mode + L" \"" +
           log + L"\"";
}

bool HasLine(const std::wstring& log, const std::string& line) {
    const auto lines = ReadLines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct OtherProgramsDialog {
    const char* name;
    const wchar_t* className; // of both dialogs, the installer's and the other program's
    bool inFront;             // made topmost; otherwise it lies behind the installer's, shown later
};

void PrintTo(const OtherProgramsDialog& row, std::ostream* out) {
    *out << row.name;
}

class OtherProgramsDialogDuringTheInstallation : public InstallerRun,
                                                 public ::testing::WithParamInterface<OtherProgramsDialog> {};

// Another program, one that the installer never started, asks its user something while the
// installation runs and the installer's own dialog waits: only the installer's gets the Enter.
TEST_P(OtherProgramsDialogDuringTheInstallation, GetsNoKeyAndStaysOpen) {
    const OtherProgramsDialog& row = GetParam();
    AddPayload();
    const ScopedEnvironmentVariable dialog(standin::kInstallerDialogVariable, row.className);
    const std::wstring otherLog = root_ / L"other program.log";
    ChildProcess other(EnterWaiter(row.className, L"stays", otherLog));
    ASSERT_TRUE(WaitUntil([&] { return !ReadLines(otherLog).empty(); }, 20s))
        << "the other program did not start";
    const HWND otherDialog = driver::FindTopLevelWindow(other.Id(), row.className);
    ASSERT_NE(otherDialog, nullptr);
    // A topmost window lies in front of every other one, the installer's dialog included.
    if (row.inFront) {
        ASSERT_TRUE(
            ::SetWindowPos(otherDialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    }
    EnterCounter enterPresses;
    Start();

    ExpectReportThenExit(kFreshReport);

    EXPECT_TRUE(HasLine(installerLog_, "dialog " + Narrow(row.className) + " confirmed"));
    EXPECT_EQ(enterPresses.Presses(), 1u) << "one Enter, for the installer's dialog";
    EXPECT_EQ(ReadLines(otherLog), std::vector<std::string>{"ready " + Narrow(row.className)});
    EXPECT_TRUE(::IsWindowVisible(otherDialog)) << "the other program's dialog was closed";
    EXPECT_FALSE(other.WaitForExit(0ms));
}

const OtherProgramsDialog kOtherProgramsDialogs[] = {
    {"MessageFormBehind", L"TMessageForm", false},
    {"OkBottomDialogBehind", L"TOKBottomDlg", false},
    {"MessageFormInFront", L"TMessageForm", true},
};

INSTANTIATE_TEST_SUITE_P(Placements, OtherProgramsDialogDuringTheInstallation,
                         ::testing::ValuesIn(kOtherProgramsDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's installer library may start a program of its own, whose dialog is as much the
// deployment's as the library's own.
TEST_F(InstallerRun, DialogOfAProgramTheRegistrationStartsIsConfirmed) {
    AddPayload();
    const std::wstring childLog = root_ / L"installer's program.log";
    const ScopedEnvironmentVariable child(standin::kInstallerChildVariable,
                                          EnterWaiter(L"TMessageForm", L"visible", childLog));
    EnterCounter enterPresses;
    Start();

    ExpectReportThenExit(kFreshReport);

    EXPECT_EQ(ReadLines(childLog), (std::vector<std::string>{"ready TMessageForm", "enter TMessageForm"}));
    EXPECT_TRUE(HasLine(installerLog_, "child ended 0"));
    EXPECT_EQ(enterPresses.Presses(), 1u);
}

// The engine installer's dialog asks something in a box of its own: the box is the user's to answer,
// and no key comes while it is up (on Windows it would answer the box, under Wine close the dialog
// under it). Answered, the dialog gets its one Enter, and the installation completes.
TEST_F(InstallerRun, DialogUnderABoxOfItsOwnGetsNoKeyUntilTheUserHasAnsweredIt) {
    AddPayload();
    const ScopedEnvironmentVariable dialog(standin::kInstallerDialogVariable, L"TMessageForm");
    const ScopedEnvironmentVariable box(standin::kInstallerDialogBoxVariable, L"1");
    EnterCounter enterPresses;
    Start();
    driver::Click(Button(driver::kInstallCaption));

    HWND question = nullptr;
    const auto boxEnded = [&] { return !LinesStartingWith(installerLog_, "box ended").empty(); };
    WaitUntil(
        [&] {
            question = ::FindWindowW(L"#32770", standin::kInstallerBoxCaption);
            return question != nullptr || boxEnded();
        },
        kInstallTimeout);
    ASSERT_FALSE(boxEnded()) << "the box was answered before the test saw it: "
                             << LinesStartingWith(installerLog_, "box ended")[0];
    ASSERT_NE(question, nullptr) << "the installer's box did not show";
    const HWND messageForm = ::GetWindow(question, GW_OWNER);
    ASSERT_NE(messageForm, nullptr);
    EXPECT_FALSE(::IsWindowEnabled(messageForm));
    // Long enough for many slices of the tool's wait, and for Wine to give the activation back.
    ::Sleep(3000);
    EXPECT_EQ(enterPresses.Presses(), 0u) << "a key while the box was up";
    ASSERT_TRUE(::IsWindow(question)) << "the box ended without the user";

    ::PostMessageW(question, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitUntil([&] { return HasLine(installerLog_, "box ended 2"); }, 20s))
        << "the box did not end with Cancel";
    const HWND report = driver::WaitForMessageBox(installer_->Id(), kInstallTimeout);
    ASSERT_NE(report, nullptr) << "no report";
    EXPECT_EQ(driver::ReadMessageBox(report).text, kFreshReport);
    ConfirmAndExpectExit(report);

    EXPECT_TRUE(HasLine(installerLog_, "dialog TMessageForm confirmed"));
    EXPECT_FALSE(HasLine(installerLog_, "dialog TMessageForm got Enter under its box"));
    EXPECT_EQ(enterPresses.Presses(), 1u) << "one Enter, for the dialog once the box was answered";
}

struct DialogsInARow {
    const char* name;
    std::vector<const wchar_t*> dialogs; // the installer's, each shown as soon as the one before closed
    bool userElsewhere;                  // the user turns to another program once the installation has begun
};

void PrintTo(const DialogsInARow& row, std::ostream* out) {
    *out << row.name;
}

class InstallerDialogsWhileInTheBackground : public InstallerRun,
                                             public ::testing::WithParamInterface<DialogsInARow> {};

// Nothing tells the installer of a dialog that comes up while it is inactive, nor of a second one
// that follows the first before the activation has come back to it: it looks on every slice of its
// wait. Each dialog gets its one Enter; the program the user works in gets no key.
TEST_P(InstallerDialogsWhileInTheBackground, EachIsConfirmedOnceAndTheUsersProgramGetsNoKey) {
    const DialogsInARow& row = GetParam();
    AddPayload();
    std::wstring classes;
    for (const wchar_t* dialog : row.dialogs)
        classes += (classes.empty() ? L"" : L",") + std::wstring(dialog);
    const ScopedEnvironmentVariable dialogs(standin::kInstallerDialogVariable, classes);
    // The installer's dialogs wait until the user's program is in front.
    const std::wstring userLog = root_ / L"user's program.log";
    std::optional<ScopedEnvironmentVariable> cue;
    if (row.userElsewhere)
        cue.emplace(standin::kInstallerDialogCueVariable, userLog);
    EnterCounter enterPresses;
    Start();
    std::optional<ChildProcess> userProgram;
    if (row.userElsewhere) {
        const auto installButton = reinterpret_cast<UINT_PTR>(Button(driver::kInstallCaption));
        userProgram.emplace(L"\"" + StandinPath(L"helpers\\user_program.exe") + L"\" " +
                            std::to_wstring(installButton) + L" \"" + userLog + L"\"");
    }

    ExpectReportThenExit(kFreshReport);

    for (const wchar_t* dialog : row.dialogs)
        EXPECT_TRUE(HasLine(installerLog_, "dialog " + Narrow(dialog) + " confirmed")) << Narrow(dialog);
    EXPECT_TRUE(LinesStartingWith(installerLog_, "failed ").empty());
    EXPECT_EQ(enterPresses.Presses(), row.dialogs.size()) << "one Enter for each dialog";
    if (row.userElsewhere) {
        EXPECT_EQ(ReadLines(userLog), std::vector<std::string>{"foreground"});
    }
}

const DialogsInARow kDialogsInARow[] = {
    {"OneWhileTheUserWorksElsewhere", {L"TMessageForm"}, true},
    {"TwoWithTheInstallerInFront", {L"TMessageForm", L"TOKBottomDlg"}, false},
    {"TwoWhileTheUserWorksElsewhere", {L"TMessageForm", L"TOKBottomDlg"}, true},
};

INSTANTIATE_TEST_SUITE_P(Activations, InstallerDialogsWhileInTheBackground,
                         ::testing::ValuesIn(kDialogsInARow),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
