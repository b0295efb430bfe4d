// The main window's focus while the install command has its button disabled and another
// program's window comes and goes, as the engine installer's dialogs do.
#include "app/main_window.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Stands in for the commands: what matters is whether a key reaches a button at all.
struct Commands {
    std::vector<std::string> run;
    void Install() { run.push_back("Button1Click"); }
    void Administrator() { run.push_back("Button2Click"); }
};

void Press(BYTE key) {
    const auto scan = static_cast<BYTE>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    ::keybd_event(key, scan, 0, 0);
    ::keybd_event(key, scan, KEYEVENTF_KEYUP, 0);
}

TEST(MainWindowFocus, NoButtonHasItWhileTheInstallButtonIsDisabled) {
    auto& app = toolkit::Application::Instance();
    app.Initialize();
    app.MainFormOnTaskBar = true;
    auto& form = app.CreateForm<TForm1>();
    Commands commands;
    form.Button1.OnClick = toolkit::NotifyEvent::Bind<&Commands::Install>(&commands);
    form.Button2.OnClick = toolkit::NotifyEvent::Bind<&Commands::Administrator>(&commands);
    const auto pumpUntil = [&](auto condition, std::chrono::milliseconds timeout) {
        return WaitUntil(
            [&] {
                app.ProcessMessages();
                return condition();
            },
            timeout, 10ms);
    };
    form.Show();
    ASSERT_TRUE(pumpUntil([&] { return ::GetFocus() == form.Button1.Handle(); }, 5s));

    // What the install command does first.
    form.Button1.SetEnabled(false);
    {
        TempFolder folder{L"focus"};
        const std::wstring log = folder / L"other.log";
        ChildProcess other(L"\"" + StandinPath(L"helpers\\enter_waiter.exe") + L"\" TOtherDialog visible \"" +
                           log + L"\"");
        ASSERT_TRUE(WaitUntil([&] { return !ReadLines(log).empty(); }, 20s));
        ASSERT_TRUE(pumpUntil([&] { return ::GetActiveWindow() != form.Handle(); }, 5s))
            << "the other program's window did not take the activation";
        ::SetForegroundWindow(form.Handle());
        ASSERT_TRUE(pumpUntil([&] { return ::GetActiveWindow() == form.Handle(); }, 5s));
    }
    EXPECT_EQ(::GetFocus(), form.Handle()) << "a button has the focus";
    Press(VK_RETURN);
    Press(VK_SPACE);
    pumpUntil([] { return false; }, 500ms);
    EXPECT_TRUE(commands.run.empty()) << commands.run.front();

    // What the install command does last.
    form.Button1.SetEnabled(true);
    EXPECT_EQ(::GetFocus(), form.Button1.Handle());
}

} // namespace
