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

TEST(MainWindowFocus, NoButtonHasItWhileTheInstallButtonIsDisabled) {
    auto& app = toolkit::Application::Instance();
    app.Initialize();
    app.MainFormOnTaskBar = true;
    auto& form = app.CreateForm<TForm1>();
    Commands commands;
    form.Button1.OnClick = toolkit::NotifyEvent::Bind<&Commands::Install>(&commands);
    form.Button2.OnClick = toolkit::NotifyEvent::Bind<&Commands::Administrator>(&commands);
    form.Show();
    ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetFocus() == form.Button1.Handle(); }, 5s));

    // What the install command does first.
    form.Button1.SetEnabled(false);
    {
        TempFolder folder{L"focus"};
        const std::wstring log = folder / L"other.log";
        ChildProcess other(L"\"" + StandinPath(L"helpers\\enter_waiter.exe") + L"\" TOtherDialog visible \"" +
                           log + L"\"");
        ASSERT_TRUE(WaitUntil([&] { return !ReadLines(log).empty(); }, 20s));
        ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetActiveWindow() != form.Handle(); }, 5s))
            << "the other program's window did not take the activation";
        ::SetForegroundWindow(form.Handle());
        ASSERT_TRUE(PumpMessagesUntil([&] { return ::GetActiveWindow() == form.Handle(); }, 5s));
    }
    EXPECT_EQ(::GetFocus(), form.Handle()) << "a button has the focus";
    PressKey(VK_RETURN);
    PressKey(VK_SPACE);
    PumpMessagesFor(500ms);
    EXPECT_TRUE(commands.run.empty()) << commands.run.front();

    // What the install command does last.
    form.Button1.SetEnabled(true);
    EXPECT_EQ(::GetFocus(), form.Button1.Handle());
}

} // namespace
