// The application object: its hook list, its message pumping and its default error display.
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/button.h"
#include "toolkit/error.h"
#include "toolkit/form.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using toolkit::Application;
using toolkit::MainWindowHook;
using toolkit::Message;

// A number from the WM_APP range, which Windows leaves to programs for messages of their own.
// Recorder and Thrower both react to it, so a test can tell its own probes from the other traffic
// of the hidden window.
constexpr UINT kProbe = WM_APP + 7;

// A hook that writes its name into a shared journal and answers as told.
struct Recorder {
    std::wstring name;
    // Not owned. The recorders of a test point at the same vector, which is how their order shows.
    std::vector<std::wstring>* journal;
    // What Hook returns: true ends the walk through the hooks, and result then becomes the answer
    // of SendMessageW.
    bool handles = false;
    LRESULT result = 0;
    bool unhookItself = false;

    bool Hook(Message& message) {
        // Unrelated messages that reach the window are neither recorded nor answered, since they
        // would spoil the exact journals the tests compare.
        if (message.msg != kProbe && message.msg != WM_GETTEXTLENGTH)
            return false;
        journal->push_back(name);
        if (unhookItself)
            Application::Instance().UnhookMainWindow(Bound());
        message.result = result;
        return handles;
    }
    // Made anew on each call. Unhooking works because two bindings of the same method to the same
    // object count as equal.
    MainWindowHook Bound() { return MainWindowHook::Bind<&Recorder::Hook>(this); }
};

// The application object is one for the whole process, so its state carries over from test to
// test; the journal starts empty for each.
class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override { app_.Initialize(); }
    void TearDown() override {
        for (Recorder* recorder : installed_)
            app_.UnhookMainWindow(recorder->Bound());
    }
    void Install(Recorder& recorder) {
        app_.HookMainWindow(recorder.Bound());
        installed_.push_back(&recorder);
    }
    // Sent rather than posted: the hooks have run when this returns, so the journal can be read at
    // once.
    LRESULT Send(UINT msg) { return ::SendMessageW(app_.Handle(), msg, 0, 0); }

    Application& app_ = Application::Instance();
    std::vector<std::wstring> journal_;
    std::vector<Recorder*> installed_;
};

TEST_F(ApplicationTest, HiddenMainWindowIsATopLevelWindowOfItsOwn) {
    const HWND window = app_.Handle();
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_FALSE(::IsWindowVisible(window));
    // A top-level window has the desktop as its parent; a child or message-only window would not.
    EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow());
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    EXPECT_STREQ(name, L"TApplication");
    EXPECT_EQ(app_.Title(), L"toolkit_window_tests");
}

TEST_F(ApplicationTest, HooksRunOldestFirstUntilOneHandlesTheMessage) {
    Recorder first{L"first", &journal_};
    // Handles the message with 42, so third, installed after it, must not appear in the journal.
    Recorder second{L"second", &journal_, true, 42};
    Recorder third{L"third", &journal_};
    Install(first);
    Install(second);
    Install(third);

    EXPECT_EQ(Send(kProbe), 42);
    EXPECT_EQ(journal_, (std::vector<std::wstring>{L"first", L"second"}));

    // Hooks come before the window's own handling, which would answer with the title's length.
    journal_.clear();
    // The title has 20 characters, so an answer of 3 can only have come from the hook.
    second.result = 3;
    EXPECT_EQ(Send(WM_GETTEXTLENGTH), 3);
    EXPECT_EQ(journal_, (std::vector<std::wstring>{L"first", L"second"}));
}

TEST_F(ApplicationTest, UnhookTakesOutTheFirstMatchingEntryOnly) {
    Recorder a{L"a", &journal_};
    Recorder b{L"b", &journal_};
    Install(a);
    Install(b);
    Install(a);
    // The list a, b, a becomes b, a. Taking out the last match would leave a, b, and taking out
    // every match only b.
    app_.UnhookMainWindow(a.Bound());
    Send(kProbe);
    EXPECT_EQ(journal_, (std::vector<std::wstring>{L"b", L"a"}));

    // Unhooking what is not installed changes nothing.
    journal_.clear();
    // Same method but another object, so its binding matches no entry.
    Recorder stranger{L"stranger", &journal_};
    app_.UnhookMainWindow(stranger.Bound());
    Send(kProbe);
    EXPECT_EQ(journal_, (std::vector<std::wstring>{L"b", L"a"}));
}

TEST_F(ApplicationTest, AHookMayUnhookItselfWhileItRuns) {
    Recorder once{L"once", &journal_};
    once.unhookItself = true;
    Recorder after{L"after", &journal_};
    Install(once);
    Install(after);
    // The first probe reaches both hooks, though the list shrinks while it is being walked; the
    // second reaches only the one that is left.
    Send(kProbe);
    Send(kProbe);
    EXPECT_EQ(journal_, (std::vector<std::wstring>{L"once", L"after", L"after"}));
}

TEST_F(ApplicationTest, ProcessMessagesEmptiesTheQueueAndOnlyRecordsAQuitRequest) {
    Recorder recorder{L"dispatched", &journal_};
    Install(recorder);
    for (int i = 0; i < 3; ++i)
        ::PostMessageW(app_.Handle(), kProbe, 0, 0);
    app_.Terminate();
    // Terminate only asks. The flag changes when ProcessMessages comes to the request, after the
    // three probes posted before it.
    ASSERT_FALSE(app_.Terminated());

    app_.ProcessMessages();
    EXPECT_EQ(journal_.size(), 3u);
    EXPECT_TRUE(app_.Terminated());
    MSG left{};
    // A quit request still queued would be found here as well as a posted message.
    EXPECT_FALSE(::PeekMessageW(&left, nullptr, 0, 0, PM_NOREMOVE));

    // Whoever pumps goes on waiting: later messages are still dispatched.
    ::PostMessageW(app_.Handle(), kProbe, 0, 0);
    app_.ProcessMessages();
    EXPECT_EQ(journal_.size(), 4u);
    // And the loop of Run, once terminated, does not start.
    app_.Run();
}

// ---- The default error display ----

// Throws once, from a click handler or from a main-window hook, then counts quietly.
struct Thrower {
    enum class Kind { OwnError, StandardError };
    Kind kind;
    int calls = 0;

    // The call is counted before the throw, so the count includes the failing one. The second call
    // returns quietly and raises no further box, which nobody would be there to dismiss.
    void Raise() {
        if (++calls > 1)
            return;
        if (kind == Kind::OwnError)
            throw toolkit::Error(L"ファイルをコピーできません: C:\\BDE");
        throw std::runtime_error("plain failure");
    }
    void Click() { Raise(); }
    bool Hook(Message& message) {
        if (message.msg == kProbe)
            Raise();
        return false;
    }
};

constexpr toolkit::FontLayout kFont{L"Tahoma", -11, DEFAULT_CHARSET};
constexpr toolkit::FormLayout kFormLayout{L"TErrorForm", L"Errors", 200, 80, COLOR_BTNFACE, kFont};
constexpr toolkit::ButtonLayout kButtonLayout{10, 10, 100, 25, L"Raise", true, kFont, 0, true};

struct ErrorCase {
    const char* name;
    bool fromHook;
    Thrower::Kind kind;
    const wchar_t* text;
};

// GoogleTest finds this by the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const ErrorCase& errorCase, std::ostream* out) {
    *out << errorCase.name;
}

class DefaultErrorDisplay : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DefaultErrorDisplay, ShowsTheErrorWithAnErrorIconAndTheProgramGoesOn) {
    const ErrorCase& errorCase = GetParam();
    Application& app = Application::Instance();
    app.Initialize();
    toolkit::Form form(kFormLayout);
    toolkit::Button button(form, kButtonLayout);
    Thrower thrower{errorCase.kind};
    button.OnClick = toolkit::NotifyEvent::Bind<&Thrower::Click>(&thrower);
    // Kept in a variable so that hooking and unhooking use the same binding.
    const auto hook = MainWindowHook::Bind<&Thrower::Hook>(&thrower);
    if (errorCase.fromHook)
        app.HookMainWindow(hook);
    form.Show();

    const auto fire = [&] {
        if (errorCase.fromHook) {
            ::SendMessageW(app.Handle(), kProbe, 0, 0);
        } else {
            ::SendMessageW(button.Handle(), BM_CLICK, 0, 0);
        }
    };
    std::vector<testing_support::ShownMessageBox> boxes;
    {
        // Must exist before fire, because the message box holds this thread until someone closes
        // it.
        testing_support::MessageBoxWatcher watcher;
        fire(); // returns once the watcher has dismissed the box
        boxes = watcher.Boxes();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"toolkit_window_tests");
    EXPECT_EQ(boxes[0].text, errorCase.text);
    // System icons are shared, so loading one again gives the same handle and the two can be
    // compared.
    EXPECT_EQ(boxes[0].icon, ::LoadIconW(nullptr, IDI_ERROR));

    // The program keeps running: the same path works again, nothing was terminated.
    fire();
    EXPECT_EQ(thrower.calls, 2);
    EXPECT_TRUE(::IsWindowVisible(form.Handle()));
    // Lets a quit request that the error might have posted take effect before the flag is checked.
    app.ProcessMessages();
    EXPECT_FALSE(app.Terminated());
    if (errorCase.fromHook)
        app.UnhookMainWindow(hook);
}

// The name of each case becomes part of the test's name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, DefaultErrorDisplay,
                         ::testing::Values(ErrorCase{"OwnErrorFromClick", false, Thrower::Kind::OwnError,
                                                     L"ファイルをコピーできません: C:\\BDE"},
                                           ErrorCase{"StandardErrorFromClick", false,
                                                     Thrower::Kind::StandardError, L"plain failure"},
                                           ErrorCase{"OwnErrorFromHook", true, Thrower::Kind::OwnError,
                                                     L"ファイルをコピーできません: C:\\BDE"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
