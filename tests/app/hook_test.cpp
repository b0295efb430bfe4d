// DialogHook and PressEnterKey against real windows of another process.
#include "app/main_window.h"
#include "e2e/installer_driver.h"
#include "engine/process_run.h"
#include "standins/standin_protocol.h"
#include "support/enter_counter.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

struct Waiter {
    const wchar_t* className;
    bool visible;
    bool staysOpen = false;        // visible, and every Enter leaves it open
    bool awaited = true;           // registered as a program that the application started and waits for
    const wchar_t* mode = nullptr; // enter_waiter's own, in place of the three above
};

std::vector<std::string> Lines(const std::wstring& log, const std::string& event) {
    std::vector<std::string> found;
    for (const std::string& line : ReadLines(log)) {
        if (line.rfind(event + " ", 0) == 0)
            found.push_back(line.substr(event.size() + 1));
    }
    return found;
}

// Waiters of the given classes sharing one log, each ready before the test goes on, and in front of
// the ones started before it.
class Waiters {
  public:
    explicit Waiters(const std::vector<Waiter>& waiters) {
        for (const Waiter& waiter : waiters) {
            processes_.push_back(std::make_unique<ChildProcess>(
                L"\"" + StandinPath(L"helpers\\enter_waiter.exe") + L"\" " + waiter.className + L" " +
                (waiter.mode        ? waiter.mode
                 : waiter.staysOpen ? L"stays"
                 : waiter.visible   ? L"visible"
                                    : L"hidden") +
                L" \"" + log_ + L"\""));
            EXPECT_TRUE(WaitUntil([&] { return Lines(log_, "ready").size() == processes_.size(); }, 20s))
                << "enter_waiter " << Narrow(waiter.className) << " did not get ready";
            if (waiter.awaited)
                awaited_.push_back(std::make_unique<toolkit::AwaitedProcess>(toolkit::Application::Instance(),
                                                                             processes_.back()->Handle()));
        }
    }
    const std::wstring& Log() const { return log_; }
    ChildProcess& Process(std::size_t index) { return *processes_[index]; }

  private:
    TempFolder folder_{L"waiters"};
    std::wstring log_ = folder_ / L"waiters.log";
    std::vector<std::unique_ptr<ChildProcess>> processes_; // killed, if still there, before the folder goes
    std::vector<std::unique_ptr<toolkit::AwaitedProcess>> awaited_; // ends while their handles are open
};

struct HookCase {
    const char* name;
    std::vector<Waiter> waiters;
    std::vector<std::string> confirmed; // in the order the Enter presses arrive
};

void PrintTo(const HookCase& hookCase, std::ostream* out) {
    *out << hookCase.name;
}

class DialogHookCall : public ::testing::TestWithParam<HookCase> {
  protected:
    void SetUp() override { toolkit::Application::Instance().Initialize(); }
};

TEST_P(DialogHookCall, ConfirmsVisibleWatchedDialogsOnly) {
    const HookCase& hookCase = GetParam();
    Waiters waiters(hookCase.waiters);
    TForm1 form;

    toolkit::Message message{WM_ACTIVATEAPP, FALSE, 0, 0};
    EXPECT_FALSE(form.DialogHook(message));

    if (hookCase.confirmed.empty()) {
        // Nothing to wait for: give a stray key press time to arrive.
        ::Sleep(1000);
    } else {
        WaitUntil([&] { return Lines(waiters.Log(), "enter").size() >= hookCase.confirmed.size(); }, 10s);
    }
    EXPECT_EQ(Lines(waiters.Log(), "enter"), hookCase.confirmed);
    for (std::size_t index = 0; index < hookCase.waiters.size(); ++index) {
        const Waiter& waiter = hookCase.waiters[index];
        const bool confirmed =
            waiter.awaited && std::find(hookCase.confirmed.begin(), hookCase.confirmed.end(),
                                        Narrow(waiter.className)) != hookCase.confirmed.end();
        if (confirmed) {
            EXPECT_TRUE(waiters.Process(index).WaitForExit(10s))
                << "waiter " << index << " was not confirmed";
        } else {
            EXPECT_FALSE(waiters.Process(index).WaitForExit(0ms)) << "waiter " << index << " was confirmed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DialogHookCall,
                         ::testing::Values(
                             // Started in the other order: the hook, not the start, decides who comes first.
                             HookCase{"BothWatchedClassesOkDialogFirst",
                                      {{L"TMessageForm", true}, {L"TOKBottomDlg", true}},
                                      {"TOKBottomDlg", "TMessageForm"}},
                             HookCase{"HiddenMessageFormIsLeftAlone", {{L"TMessageForm", false}}, {}},
                             HookCase{"OtherClassesAreLeftAlone", {{L"TOtherDialog", true}}, {}},
                             HookCase{"AnotherProgramsDialogIsLeftAlone",
                                      {{.className = L"TMessageForm", .visible = true, .awaited = false}},
                                      {}},
                             // Another program's dialog in front of them: every one of the class is
                             // looked at, not only the first.
                             HookCase{"EveryAwaitedDialogOfAClassBehindAnotherProgramsOne",
                                      {{L"TMessageForm", true},
                                       {L"TMessageForm", true},
                                       {.className = L"TMessageForm", .visible = true, .awaited = false}},
                                      {"TMessageForm", "TMessageForm"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dialog under a box of its own (disabled) or minimised cannot take the key: it gets none, however
// often the hook runs, and is not taken for pressed. Once it can take one it gets its one Enter, with
// the activation as it was. A dialog that opens a box just as it comes forward gets none either.
struct UnreadyDialog {
    const char* name;
    const wchar_t* mode; // enter_waiter's
    bool boxWhileComingForward = false;
};

void PrintTo(const UnreadyDialog& row, std::ostream* out) {
    *out << row.name;
}

// What a dialog does that opens a box over itself as soon as it has the foreground.
BOOL WINAPI ForegroundThenDisabled(HWND window) {
    const BOOL brought = ::SetForegroundWindow(window);
    ::EnableWindow(window, FALSE);
    return brought;
}

class DialogThatCannotTakeAKey : public ::testing::TestWithParam<UnreadyDialog> {
  protected:
    void SetUp() override { toolkit::Application::Instance().Initialize(); }
};

TEST_P(DialogThatCannotTakeAKey, GetsNoneUntilItCanThenOne) {
    const UnreadyDialog& row = GetParam();
    Waiters waiters({{.className = L"TMessageForm", .visible = true, .mode = row.mode}});
    const HWND dialog = driver::FindTopLevelWindow(waiters.Process(0).Id(), L"TMessageForm");
    ASSERT_NE(dialog, nullptr);
    EnterCounter counter;
    TForm1 form;
    if (row.boxWhileComingForward)
        form.Foreground.setForegroundWindow = ForegroundThenDisabled;
    toolkit::Message message{WM_NULL, 0, 0, 0};

    for (int call = 0; call < 3; ++call)
        EXPECT_FALSE(form.DialogHook(message));
    EXPECT_EQ(counter.Presses(), 0u);
    EXPECT_EQ(Lines(waiters.Log(), "enter"), std::vector<std::string>{});
    EXPECT_TRUE(::IsWindow(dialog));

    // The box answered, or the dialog restored.
    form.Foreground = {};
    ::EnableWindow(dialog, TRUE);
    if (::IsIconic(dialog))
        ::ShowWindow(dialog, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(::IsWindowEnabled(dialog) && !::IsIconic(dialog));
    EXPECT_FALSE(form.DialogHook(message));
    EXPECT_TRUE(waiters.Process(0).WaitForExit(10s)) << "the dialog was not confirmed";
    EXPECT_EQ(Lines(waiters.Log(), "enter"), std::vector<std::string>{"TMessageForm"});
    EXPECT_EQ(counter.Presses(), 1u);
}

INSTANTIATE_TEST_SUITE_P(States, DialogThatCannotTakeAKey,
                         ::testing::Values(UnreadyDialog{"UnderABoxOfItsOwn", L"disabled"},
                                           UnreadyDialog{"Minimised", L"minimised"},
                                           UnreadyDialog{"OpensABoxAsItComesForward", L"visible", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whose a dialog is, is found once and kept while the awaited programs stay as they are, and found
// again when they change.
TEST(DialogHookOwners, AreFoundAgainWhenTheAwaitedProgramsChange) {
    auto& app = toolkit::Application::Instance();
    app.Initialize();
    Waiters waiters({{.className = L"TMessageForm", .visible = true, .awaited = false}});
    TForm1 form;
    toolkit::Message message{WM_NULL, 0, 0, 0};

    EXPECT_FALSE(form.DialogHook(message));
    EXPECT_FALSE(waiters.Process(0).WaitForExit(1s)) << "another program's dialog was confirmed";
    const toolkit::AwaitedProcess awaited(app, waiters.Process(0).Handle());
    EXPECT_FALSE(form.DialogHook(message));
    EXPECT_TRUE(waiters.Process(0).WaitForExit(10s)) << "the awaited program's dialog was not confirmed";
}

// Records what the hidden window receives.
struct Traffic {
    bool sawActivateApp = false;
    bool Hook(toolkit::Message& message) {
        if (message.msg == WM_ACTIVATEAPP)
            sawActivateApp = true;
        return false;
    }
};

TEST(DialogHookInstalled, ConfirmsAnAwaitedProgramsDialogWhileMessagesArePumped) {
    auto& app = toolkit::Application::Instance();
    app.Initialize();
    app.MainFormOnTaskBar = true;
    auto& form = app.CreateForm<TForm1>();
    // A stray Enter on the form must not start a command.
    form.Button1.SetEnabled(false);
    form.Button2.SetEnabled(false);
    form.Show();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetForegroundWindow() == form.Handle(); }, 5s));

    Traffic traffic;
    const auto dialogHook = toolkit::MainWindowHook::Bind<&TForm1::DialogHook>(&form);
    const auto trafficHook = toolkit::MainWindowHook::Bind<&Traffic::Hook>(&traffic);
    app.HookMainWindow(dialogHook);
    app.HookMainWindow(trafficHook);

    // The dialog takes the foreground; the pumping below is all the help it gets.
    Waiters waiters({{L"TMessageForm", true}});
    const bool ended = PumpMessagesUntil([&] { return waiters.Process(0).WaitForExit(0ms); }, 20s);
    app.UnhookMainWindow(trafficHook);
    app.UnhookMainWindow(dialogHook);

    EXPECT_TRUE(ended) << "the dialog was not confirmed";
    EXPECT_EQ(Lines(waiters.Log(), "enter"), std::vector<std::string>{"TMessageForm"});
    EXPECT_EQ(waiters.Process(0).ExitCode(), 0u);
    EXPECT_TRUE(traffic.sawActivateApp);
}

// ---- One press per dialog and change of activation ----

// Form1 and a watched dialog that stays open whatever Enter it gets, in the foreground, so that
// every press the hook makes counts. Both buttons are disabled: no command may start from a press
// that goes astray.
class OneEnterPerChange : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.Initialize();
        app_.MainFormOnTaskBar = true;
        form_ = &app_.CreateForm<TForm1>();
        form_->Button1.SetEnabled(false);
        form_->Button2.SetEnabled(false);
        form_->Show();
        ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetForegroundWindow() == form_->Handle(); }));
        dialog_ = std::make_unique<Waiters>(std::vector<Waiter>{{L"TMessageForm", true, true}});
        // The dialog took the foreground; the application hears of it when it pumps.
        ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetActiveWindow() != form_->Handle(); }));
    }

    std::size_t DialogPresses() const { return Lines(dialog_->Log(), "enter").size(); }

    toolkit::Application& app_ = toolkit::Application::Instance();
    EnterCounter counter_;
    TForm1* form_ = nullptr;
    std::unique_ptr<Waiters> dialog_;
};

// One change of activation brings the hidden window several notifications, and on Windows the
// deactivation that the hook's own press causes arrives after the press, as notifications of their
// own. Called directly in that order, they press the open dialog once; the next change once more.
TEST_F(OneEnterPerChange, EachChangePressesAnOpenDialogOnce) {
    const toolkit::Message notifications[] = {
        {WM_ACTIVATEAPP, TRUE, 0, 0},
        {toolkit::kFormActivated, WA_CLICKACTIVE, 0, 0},
        // What the press's SetForegroundWindow sends once the thread pumps.
        {WM_ACTIVATEAPP, FALSE, 0, 0},
        {toolkit::kFormActivated, WA_INACTIVE, 0, 0},
        {WM_NULL, 0, 0, 0},
    };
    for (std::size_t change = 1; change <= 2; ++change) {
        SCOPED_TRACE("Form1 brought forward, time " + std::to_string(change));
        ::SetForegroundWindow(form_->Handle());
        ASSERT_EQ(::GetForegroundWindow(), form_->Handle());
        for (toolkit::Message message : notifications)
            EXPECT_FALSE(form_->DialogHook(message));
        EXPECT_EQ(counter_.Presses(), change);
        EXPECT_EQ(DialogPresses(), change);
    }
}

// Windows' foreground lock, which Wine does not have: every call refuses to bring a window forward.
int foregroundRefusals = 0;
BOOL WINAPI RefuseForeground(HWND) {
    ++foregroundRefusals;
    return FALSE;
}

// The user works in another program, which the system keeps the dialog from coming in front of: the
// dialog gets no key, which would go to that program, neither on the hidden window's messages nor on
// the slices of a wait, where it is tried again each time. Once the user brings it forward (a click
// on its flashing taskbar button), the next slice presses it, and only once.
TEST_F(OneEnterPerChange, DialogKeptFromTheForegroundIsTriedOnEverySliceAndPressedOnlyOnceInFront) {
    const std::wstring userLog = dialog_->Log() + L".user";
    ChildProcess userProgram(L"\"" + StandinPath(L"helpers\\user_program.exe") + L"\" " +
                             std::to_wstring(reinterpret_cast<UINT_PTR>(form_->Button1.Handle())) + L" \"" +
                             userLog + L"\"");
    ASSERT_TRUE(PumpMessagesUntil([&] { return !ReadLines(userLog).empty(); }, 20s));
    ASSERT_EQ(ReadLines(userLog), std::vector<std::string>{"foreground"});
    foregroundRefusals = 0;
    form_->Foreground.setForegroundWindow = RefuseForeground;
    const auto hook = toolkit::MainWindowHook::Bind<&TForm1::DialogHook>(form_);
    app_.HookMainWindow(hook);
    const auto wait = [] {
        engine::ShellExecuteAndWait(nullptr, StandinPath(L"helpers\\sleeper.exe"), L"1000", L"", SW_HIDE);
    };

    for (toolkit::Message message : {toolkit::Message{WM_ACTIVATEAPP, FALSE, 0, 0},
                                     toolkit::Message{toolkit::kFormActivated, WA_INACTIVE, 0, 0}})
        EXPECT_FALSE(form_->DialogHook(message));
    wait();
    // Once on each message, and on each of the ten or so slices of a second's wait.
    EXPECT_GE(foregroundRefusals, 2 + 5);
    EXPECT_EQ(counter_.Presses(), 0u);
    EXPECT_EQ(DialogPresses(), 0u);

    const HWND dialog = driver::FindTopLevelWindow(dialog_->Process(0).Id(), L"TMessageForm");
    ASSERT_TRUE(::SetForegroundWindow(dialog));
    wait();
    app_.UnhookMainWindow(hook);
    EXPECT_EQ(counter_.Presses(), 1u);
    EXPECT_EQ(DialogPresses(), 1u);
    EXPECT_EQ(ReadLines(userLog), std::vector<std::string>{"foreground"}) << "the user's program got a key";
}

// Counts how deep the hook runs inside itself.
struct NestingProbe {
    TForm1* form;
    int depth = 0;
    int deepest = 0;
    bool Hook(toolkit::Message& message) {
        deepest = std::max(deepest, ++depth);
        const bool handled = form->DialogHook(message);
        --depth;
        return handled;
    }
};

// The user brings Form1 forward while the dialog is open: one press, which gives the foreground
// back to the dialog. Wine sends Form1's deactivation from inside that SetForegroundWindow; the
// call it brings returns at once and brings no further one.
TEST_F(OneEnterPerChange, FormBroughtForwardWhileADialogIsOpenPressesItOnceWithoutNesting) {
    NestingProbe probe{form_};
    const auto hook = toolkit::MainWindowHook::Bind<&NestingProbe::Hook>(&probe);
    app_.HookMainWindow(hook);
    // From another thread, so that the activation reaches the application through its message
    // queue, as a click does.
    std::atomic<bool> asked = false;
    std::thread user([&] {
        ::SetForegroundWindow(form_->Handle());
        asked = true;
    });
    EXPECT_TRUE(PumpMessagesUntil([&] { return asked && DialogPresses() >= 1; }));
    user.join();
    // Whatever else reaches the hidden window meanwhile.
    PumpMessagesFor(1s);
    app_.UnhookMainWindow(hook);

    EXPECT_EQ(counter_.Presses(), 1u);
    EXPECT_EQ(DialogPresses(), 1u);
    EXPECT_NE(::GetForegroundWindow(), form_->Handle()) << "the press did not bring the dialog forward";
    EXPECT_LE(probe.deepest, 2);
}

} // namespace
