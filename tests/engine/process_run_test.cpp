/*
 * Launches programs through engine::ShellExecuteAndWait and checks what it reports, how long it
 * blocks and what it lets through meanwhile. The tests dispatch no messages themselves, so
 * whatever TestWindow's callback counts was pumped by the wait's own loop. The sleeper program
 * writes start and end lines to a log, and HasLine reads them to tell whether it is running or has
 * ended. State kept in toolkit::Application, such as the awaited processes and the quit request,
 * is read from its shared instance.
 */
#include "engine/process_run.h"

#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace testing_support;

namespace {

// Matches at the start of a line only, since rfind with position 0 looks nowhere else. The log is
// read anew on each call, so a timer callback sees the program's progress.
bool HasLine(const std::wstring& log, const std::string& prefix) {
    const auto lines = ReadLines(log);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// A hidden window of the test; onMessage sees every message dispatched to it.
class TestWindow {
  public:
    // The window keeps the address of this object, so the object has to stay in place as long as
    // the window lives.
    explicit TestWindow(std::function<void(UINT)> onMessage) : onMessage_(std::move(onMessage)) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        // Several tests in one process register this name. A repeated registration fails and its
        // result is ignored, because the class from the first one still serves.
        windowClass.lpszClassName = L"ProcessRunTestWindow";
        ::RegisterClassW(&windowClass);
        window_.reset(::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10,
                                        nullptr, nullptr, windowClass.hInstance, this));
        EXPECT_TRUE(window_) << "cannot create the test window";
    }
    HWND Handle() const { return window_.get(); }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_NCCREATE carries the pointer handed to CreateWindowExW. Some messages, such as
        // WM_GETMINMAXINFO, arrive before it; the user data is still null then, hence the test
        // below.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        if (auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            if (message == WM_TIMER || message >= WM_APP)
                self->onMessage_(message);
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    std::function<void(UINT)> onMessage_;
    // Declared after onMessage_ and so destroyed before it: a message sent while the window goes
    // away still finds a live callback.
    toolkit::UniqueWindow window_;
};

std::wstring Sleeper() {
    return StandinPath(L"helpers\\sleeper.exe");
}

} // namespace

TEST(ShellExecuteAndWait, ProgramThatCannotStartReturnsWithoutWaiting) {
    TempFolder folder;
    unsigned dispatched = 0;
    TestWindow window([&](UINT) { ++dispatched; });
    // A full path into an empty folder, and a bare name that the shell has to search for.
    const std::wstring missing[] = {folder / L"missing.exe", L"bde-no-such-program"};
    for (const auto& file : missing) {
        SCOPED_TRACE(Narrow(file));
        ASSERT_TRUE(::PostMessageW(window.Handle(), WM_APP, 0, 0));
        const engine::ProgramRun run = engine::ShellExecuteAndWait(nullptr, file, L"", L"", SW_HIDE);
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.launchError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(run.exitCode.has_value());
        // No wait loop ran: the message posted before the call was never pumped.
        EXPECT_EQ(dispatched, 0u);
        MSG message;
        // Taking the message out proves it was still queued, and leaves none behind for the second
        // file.
        EXPECT_TRUE(::PeekMessageW(&message, window.Handle(), WM_APP, WM_APP, PM_REMOVE));
    }
}

TEST(ShellExecuteAndWait, ReturnsAfterTheProgramEndedAndDispatchesMeanwhile) {
    TempFolder folder(L"process run");
    const std::wstring log = folder / L"sleeper log.txt";
    unsigned whileRunning = 0;
    unsigned posted = 0;
    TestWindow window([&](UINT message) {
        if (message == WM_APP)
            ++posted;
        // Ticks count only between the program's two log lines, so pumping before the start or
        // after the end cannot satisfy the check on whileRunning.
        if (message == WM_TIMER && HasLine(log, "start ") && !HasLine(log, "end "))
            ++whileRunning;
    });
    ASSERT_TRUE(::PostMessageW(window.Handle(), WM_APP, 0, 0));
    // Missed WM_TIMER ticks are merged instead of piling up, so a count of two needs pumping at
    // separate moments.
    ASSERT_NE(::SetTimer(window.Handle(), 1, 20, nullptr), 0u);

    // The log path has spaces: the parameters reach the program as given.
    engine::ShellExecuteAndWait(nullptr, Sleeper(), L"800 \"" + log + L"\"", L"", SW_HIDE);

    EXPECT_TRUE(HasLine(log, "end ")) << "returned before the program ended";
    EXPECT_EQ(posted, 1u);
    // The exit wait keeps pumping, not just once.
    EXPECT_GE(whileRunning, 2u);
    ::KillTimer(window.Handle(), 1);
}

// Read for the failure report: whatever the program ended with, codes of its own and large ones too.
TEST(ShellExecuteAndWait, ReturnsTheExitCodeOfTheEndedProgram) {
    // The last code has its top bit set and would turn negative in a signed int.
    for (const DWORD code : {0ul, 5ul, 4242ul, 0xC0000135ul}) {
        SCOPED_TRACE(code);
        // The quoted empty argument holds the log's place, so that the code comes third: 50 ""
        // 4242.
        const engine::ProgramRun run = engine::ShellExecuteAndWait(
            nullptr, Sleeper(), L"50 \"\" " + std::to_wstring(code), L"", SW_HIDE);
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.launchError, static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(run.exitCode.has_value());
        EXPECT_EQ(*run.exitCode, code);
    }
}

// The hooks that run while it waits may ask whose windows they see: the started program counts as
// awaited for as long as the wait lasts, and no longer.
TEST(ShellExecuteAndWait, StartedProgramIsAwaitedWhileItRuns) {
    const auto& application = toolkit::Application::Instance();
    unsigned awaitedOnly = 0;
    unsigned otherwise = 0;
    TestWindow window([&](UINT message) {
        if (message != WM_TIMER)
            return;
        const auto& awaited = application.AwaitedProcesses();
        // The size is tested first because front() on an empty list is undefined. GetProcessId
        // gives 0 for an invalid handle, and the test's own process must not pass for the started
        // one.
        const bool started = awaited.size() == 1 && ::GetProcessId(awaited.front()) != 0 &&
                             ::GetProcessId(awaited.front()) != ::GetCurrentProcessId();
        // Each tick lands in one of the two counters, so a single tick dispatched while the list
        // is wrong shows up in otherwise.
        ++(started ? awaitedOnly : otherwise);
    });
    ASSERT_NE(::SetTimer(window.Handle(), 1, 20, nullptr), 0u);

    engine::ShellExecuteAndWait(nullptr, Sleeper(), L"500", L"", SW_HIDE);

    ::KillTimer(window.Handle(), 1);
    EXPECT_GE(awaitedOnly, 2u);
    EXPECT_EQ(otherwise, 0u);
    EXPECT_TRUE(application.AwaitedProcesses().empty());
}

// The quit is posted before the call, so the wait's loop can meet WM_QUIT while the program still
// runs.
TEST(ShellExecuteAndWait, QuitRequestDuringTheWaitIsOnlyRecorded) {
    TempFolder folder;
    const std::wstring log = folder / L"sleeper.log";
    ::PostQuitMessage(0);
    engine::ShellExecuteAndWait(nullptr, Sleeper(), L"300 \"" + log + L"\"", L"", SW_HIDE);
    EXPECT_TRUE(HasLine(log, "end ")) << "the quit request ended the wait";
    EXPECT_TRUE(toolkit::Application::Instance().Terminated());
}

TEST(ShellExecuteAndWait, ClosesTheProcessHandle) {
    // The first launch may leave the shell's own lasting handles behind; the second shows a leak.
    engine::ShellExecuteAndWait(nullptr, Sleeper(), L"0", L"", SW_HIDE);
    const DWORD before = HandleCount();
    engine::ShellExecuteAndWait(nullptr, Sleeper(), L"0", L"", SW_HIDE);
    // One handle kept per launch would make this before + 1.
    EXPECT_EQ(HandleCount(), before);
}
