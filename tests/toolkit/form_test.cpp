// Forms and push buttons: closing and refusing it, the dialog keys, and what forms tell the hidden window.
#include "support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/button.h"
#include "toolkit/form.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::PressKey;
using testing_support::PumpMessagesFor;
using testing_support::PumpMessagesUntil;
using toolkit::Application;
using toolkit::Message;

constexpr toolkit::FontLayout kFont{L"Tahoma", -11, DEFAULT_CHARSET};
constexpr toolkit::FormLayout kLayout{L"TKeysForm", L"Keys", 240, 120, COLOR_BTNFACE, kFont};
// Created in this order, tabbed the other way round.
constexpr toolkit::ButtonLayout kSecondInTabOrder{10, 50, 100, 25, L"Second", true, kFont, 1, true};
constexpr toolkit::ButtonLayout kFirstInTabOrder{10, 10, 100, 25, L"First", false, kFont, 0, true};

class TwoButtonForm : public toolkit::Form {
  public:
    TwoButtonForm() : Form(kLayout), Second(*this, kSecondInTabOrder), First(*this, kFirstInTabOrder) {
        First.OnClick = toolkit::NotifyEvent::Bind<&TwoButtonForm::FirstClick>(this);
        Second.OnClick = toolkit::NotifyEvent::Bind<&TwoButtonForm::SecondClick>(this);
    }
    toolkit::Button Second;
    toolkit::Button First;
    std::vector<std::wstring> clicks;
    void FirstClick() { clicks.push_back(L"First"); }
    void SecondClick() { clicks.push_back(L"Second"); }
};

// Collects what the hidden window receives.
struct Traffic {
    std::vector<Message> messages;
    bool Hook(Message& message) {
        messages.push_back(message);
        return false;
    }
    bool Saw(UINT msg, WPARAM wParam) const {
        for (const Message& message : messages) {
            if (message.msg == msg && message.wParam == wParam)
                return true;
        }
        return false;
    }
};

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.Initialize();
        app_.MainFormOnTaskBar = true;
        app_.HookMainWindow(Hook());
    }
    void TearDown() override { app_.UnhookMainWindow(Hook()); }
    toolkit::MainWindowHook Hook() { return toolkit::MainWindowHook::Bind<&Traffic::Hook>(&traffic_); }

    Application& app_ = Application::Instance();
    Traffic traffic_;
};

TEST_F(FormTest, ClosingTheMainFormTerminatesButTheWindowStaysUntilTheLoopEnds) {
    // A form that is not the main form only hides.
    auto& main = app_.CreateForm<TwoButtonForm>();
    auto& other = app_.CreateForm<TwoButtonForm>();
    ASSERT_EQ(app_.MainForm(), &main);
    other.Show();
    other.Close();
    app_.ProcessMessages();
    EXPECT_FALSE(::IsWindowVisible(other.Handle()));
    EXPECT_FALSE(app_.Terminated());

    main.Show();
    ::SendMessageW(main.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    app_.ProcessMessages();
    EXPECT_TRUE(app_.Terminated());
    EXPECT_TRUE(::IsWindowVisible(main.Handle()));
    // The system command went to the hidden window too.
    EXPECT_TRUE(traffic_.Saw(toolkit::kFormSysCommand, SC_CLOSE));
}

// Every way a user or another program closes the main form, while a CloseRefusal lives and after it.
TEST_F(FormTest, RefusedCloseIsGreyedAndDroppedNotKeptForLater) {
    auto& main = app_.CreateForm<TwoButtonForm>();
    main.Show();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetForegroundWindow() == main.Handle(); }));
    const HMENU menu = ::GetSystemMenu(main.Handle(), FALSE);
    const auto closeGreyed = [&] { return (::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0; };
    const auto pressAltF4 = [] {
        const auto scan = [](BYTE key) { return static_cast<BYTE>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)); };
        ::keybd_event(VK_MENU, scan(VK_MENU), 0, 0);
        ::keybd_event(VK_F4, scan(VK_F4), 0, 0);
        ::keybd_event(VK_F4, scan(VK_F4), KEYEVENTF_KEYUP, 0);
        ::keybd_event(VK_MENU, scan(VK_MENU), KEYEVENTF_KEYUP, 0);
    };
    ASSERT_FALSE(closeGreyed());
    {
        const toolkit::CloseRefusal refusal(main);
        EXPECT_TRUE(closeGreyed());
        // The close box and the taskbar, another program, the application's window, the program itself.
        pressAltF4();
        ::PostMessageW(main.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        ::PostMessageW(main.Handle(), WM_CLOSE, 0, 0);
        ::PostMessageW(app_.Handle(), WM_CLOSE, 0, 0);
        main.Close();
        PumpMessagesFor(500ms);
        EXPECT_TRUE(traffic_.Saw(toolkit::kFormSysCommand, SC_CLOSE)) << "no close came";
        EXPECT_FALSE(app_.Terminated());
    }
    EXPECT_FALSE(closeGreyed());
    PumpMessagesFor(200ms);
    EXPECT_FALSE(app_.Terminated()) << "a refused close was kept for later";
    EXPECT_TRUE(::IsWindowVisible(main.Handle()));

    pressAltF4();
    EXPECT_TRUE(PumpMessagesUntil([&] { return app_.Terminated(); }));
}

TEST_F(FormTest, MainFormOwnsItsTaskbarButton) {
    auto& form = app_.CreateForm<TwoButtonForm>();
    EXPECT_TRUE(::GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_EQ(::GetWindow(form.Handle(), GW_OWNER), nullptr);
    EXPECT_EQ(::GetWindowLongW(form.Handle(), GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
}

TEST_F(FormTest, TabAndEnterWorkAsInADialog) {
    auto& form = app_.CreateForm<TwoButtonForm>();
    form.Show();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetForegroundWindow() == form.Handle(); }));
    // Shown, the form gives the focus to the first control in tab order.
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetFocus() == form.First.Handle(); }));
    EXPECT_TRUE(traffic_.Saw(toolkit::kFormActivated, WA_ACTIVE));

    // Enter clicks the push button that has the focus, and only that one: first the one focused
    // on showing, then the one Tab moved to.
    const auto pressEnterAndWaitForClicks = [&](std::size_t count) {
        PressKey(VK_RETURN);
        EXPECT_TRUE(PumpMessagesUntil([&] { return form.clicks.size() >= count; }));
        PumpMessagesFor(200ms);
    };
    pressEnterAndWaitForClicks(1);
    EXPECT_EQ(form.clicks, (std::vector<std::wstring>{L"First"}));

    PressKey(VK_TAB);
    EXPECT_TRUE(PumpMessagesUntil([&] { return ::GetFocus() == form.Second.Handle(); }));
    EXPECT_TRUE(traffic_.Saw(toolkit::kFormKeyDown, VK_TAB));
    pressEnterAndWaitForClicks(2);
    EXPECT_EQ(form.clicks, (std::vector<std::wstring>{L"First", L"Second"}));

    // A disabled button is not clicked.
    form.Second.SetEnabled(false);
    form.Second.Click();
    EXPECT_EQ(form.clicks.size(), 2u);
}

// A focused button that is disabled keeps its place: the focus waits on the form, across a
// deactivation, and comes back to the button when it is enabled again. Meanwhile Enter and Space
// click nothing; Tab still moves on, and then the focus stays where the user put it.
TEST_F(FormTest, TheFocusWaitsOnTheFormWhileItsButtonIsDisabled) {
    auto& form = app_.CreateForm<TwoButtonForm>();
    auto& other = app_.CreateForm<TwoButtonForm>();
    const auto activate = [&](toolkit::Form& which) {
        ::SetForegroundWindow(which.Handle());
        return PumpMessagesUntil([&] { return ::GetActiveWindow() == which.Handle(); });
    };
    form.Show();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetFocus() == form.First.Handle(); }));

    // Disabled while the form is active.
    form.First.SetEnabled(false);
    EXPECT_EQ(::GetFocus(), form.Handle());
    other.Show();
    ASSERT_TRUE(activate(other));
    ASSERT_TRUE(activate(form));
    EXPECT_EQ(::GetFocus(), form.Handle()) << "the focus moved on to another button";
    PressKey(VK_RETURN);
    PressKey(VK_SPACE);
    PumpMessagesFor(500ms);
    EXPECT_TRUE(form.clicks.empty());
    form.First.SetEnabled(true);
    EXPECT_EQ(::GetFocus(), form.First.Handle());

    // Disabled while another window is active.
    ASSERT_TRUE(activate(other));
    form.First.SetEnabled(false);
    ASSERT_TRUE(activate(form));
    EXPECT_EQ(::GetFocus(), form.Handle());
    // Tab takes the focus on; enabling the button then leaves it where it is.
    PressKey(VK_TAB);
    EXPECT_TRUE(PumpMessagesUntil([&] { return ::GetFocus() == form.Second.Handle(); }));
    form.First.SetEnabled(true);
    EXPECT_EQ(::GetFocus(), form.Second.Handle());
    EXPECT_TRUE(form.clicks.empty());
}

} // namespace
