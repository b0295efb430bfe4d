// What holds while the install command runs, from the moment the install button is disabled until the
// report or the error shows: the busy pointer (the arrow again afterwards), no close, no administrator
// applet, and a logoff held off with its reason.
#include "app/main_window.h"
#include "standins/standin_protocol.h"
#include "support/message_box_watcher.h"
#include "support/test_support.h"
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const std::wstring kPayload = PayloadBesideTheTests();

enum class Phase { Before, Command, After };

struct PointerSample {
    Phase phase;
    HCURSOR cursor;
};

BOOL CALLBACK FindOwnMessageBox(HWND window, LPARAM found) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    if (owner != ::GetCurrentProcessId() || !::IsWindowVisible(window) || std::wstring(name) != L"#32770")
        return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

bool MessageBoxShown() {
    bool found = false;
    ::EnumWindows(FindOwnMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

HCURSOR ShownPointer() {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    ::GetCursorInfo(&info);
    return info.hCursor;
}

// Moves the mouse, as a user would, between the given screen points (each move makes the window
// below choose its pointer again) and records which pointer is shown, from a thread of its own.
// The command runs while the install button is disabled and no box is shown; it is over once a
// box has shown or the button is enabled again.
class PointerWatcher {
  public:
    PointerWatcher(HWND installButton, std::vector<POINT> points)
        : installButton_(installButton), points_(std::move(points)), thread_([this] { Watch(); }) {}
    PointerWatcher(const PointerWatcher&) = delete;
    PointerWatcher& operator=(const PointerWatcher&) = delete;
    ~PointerWatcher() {
        stop_ = true;
        thread_.join();
    }

    std::vector<PointerSample> Samples() {
        const std::lock_guard lock(mutex_);
        return samples_;
    }

  private:
    bool CommandRunning() const { return !::IsWindowEnabled(installButton_) && !MessageBoxShown(); }

    void Watch() {
        bool started = false;
        bool over = false;
        for (std::size_t move = 0; !stop_; ++move) {
            const POINT point = points_[move % points_.size()];
            ::SetCursorPos(point.x, point.y);
            ::Sleep(15);
            // The state on both sides of the look, so that a sample taken as the command starts or
            // ends is not counted as the command's.
            const bool runningBefore = CommandRunning();
            const HCURSOR cursor = ShownPointer();
            const bool runningAfter = CommandRunning();
            over = over || MessageBoxShown() || (started && !runningAfter);
            started = started || runningBefore;
            const Phase phase =
                over ? Phase::After : (runningBefore && runningAfter ? Phase::Command : Phase::Before);
            const std::lock_guard lock(mutex_);
            samples_.push_back({phase, cursor});
        }
    }

    HWND installButton_;
    std::vector<POINT> points_;
    std::mutex mutex_;
    std::vector<PointerSample> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once everything it uses exists
};

struct CommandCase {
    const char* name;
    const wchar_t* archive; // copied into the payload as bdeinst.cab, below the test programs' folder
    bool engineFolderUsable;
    const wchar_t* installerDelay; // how long the installer stand-in keeps the registration waiting
    bool seenRunning;              // whether the command lasts long enough to be watched
};
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class BusyPointer : public ::testing::TestWithParam<CommandCase> {
  protected:
    void SetUp() override {
        RemoveTree(kPayload);
        ASSERT_TRUE(::CreateDirectoryW(kPayload.c_str(), nullptr));
        CopyFileOrFail(TestBinFolder() + GetParam().archive, kPayload + L"\\bdeinst.cab");
        app_.Initialize();
    }
    void TearDown() override { RemoveTree(kPayload); }

    toolkit::Application& app_ = toolkit::Application::Instance();
    ScopedEngineKey engineKey_;
    TempFolder commonFiles_{L"common files"};
    // A relative engine folder makes the folder copy raise before anything is copied.
    ScopedCommonProgramFiles commonFilesVariable_{GetParam().engineFolderUsable ? commonFiles_.Path()
                                                                                : L"relative"};
    StandinEnvironment standins_{.delay = GetParam().installerDelay};
};

TEST_P(BusyPointer, DuringTheCommandOnlyAndTheArrowAfterwards) {
    app_.MainFormOnTaskBar = true;
    auto& form = app_.CreateForm<TForm1>();
    form.Show();
    // Over the window itself, the enabled administrator button and the disabled install button.
    const auto onScreen = [](HWND window, int x, int y) {
        POINT point{x, y};
        ::ClientToScreen(window, &point);
        return point;
    };
    const std::vector<POINT> points = {onScreen(form.Handle(), 250, 150),
                                       onScreen(form.Button2.Handle(), 75, 12),
                                       onScreen(form.Button1.Handle(), 75, 12)};
    ::SetCursorPos(points[0].x, points[0].y);
    app_.ProcessMessages();
    const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR busy = ::LoadCursorW(nullptr, IDC_WAIT);
    ASSERT_EQ(ShownPointer(), arrow);

    std::vector<ShownMessageBox> boxes;
    std::vector<PointerSample> samples;
    {
        MessageBoxWatcher boxWatcher;
        PointerWatcher pointerWatcher(form.Button1.Handle(), points);
        ::Sleep(100);
        ::SendMessageW(form.Button1.Handle(), BM_CLICK, 0, 0);
        // The pointer after the command, as moves over the idle window show it.
        PumpMessagesFor(300ms);
        boxes = boxWatcher.Boxes();
        samples = pointerWatcher.Samples();
    }
    ASSERT_EQ(boxes.size(), 1u);

    std::size_t busyDuringCommand = 0;
    std::optional<std::size_t> firstBusy, lastBusy;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        if (samples[i].phase != Phase::Command) {
            EXPECT_NE(samples[i].cursor, busy) << "the busy pointer outside the command";
        }
        if (samples[i].cursor == busy) {
            busyDuringCommand += samples[i].phase == Phase::Command;
            firstBusy = firstBusy.value_or(i);
            lastBusy = i;
        }
    }
    if (GetParam().seenRunning) {
        EXPECT_GE(busyDuringCommand, 6u) << "the busy pointer was hardly seen";
        for (std::size_t i = firstBusy.value_or(0); lastBusy && i <= *lastBusy; ++i)
            EXPECT_EQ(samples[i].cursor, busy) << "the arrow came back within the command, sample " << i;
    }

    ::SetCursorPos(points[0].x + 1, points[0].y);
    app_.ProcessMessages();
    EXPECT_EQ(ShownPointer(), arrow);
}

const CommandCase kCommands[] = {
    // Until the completion report.
    {"Installation", L"standins\\payload\\bdeinst.cab", true, L"1500", true},
    // The system programs cannot use the archive: until the failure report.
    {"FailedInstallation", L"reliability\\without-library.cab", true, nullptr, true},
    // The folder copy raises at once: the arrow is back when the error display shows.
    {"Error", L"standins\\payload\\bdeinst.cab", false, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Commands, BusyPointer, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Over the same time the window cannot be closed and the administrator button is disabled. A thread of
// its own watches, as the command holds this one, and sends the window every kind of close meanwhile;
// in-process, because Wine gives no other process a window's system menu (GetSystemMenu answers null).
// After a completion the window closes by itself; after a failure it stays, with nothing kept of the
// closes.
class InstallingWindow : public BusyPointer {};

struct SeenWhileInstalling {
    bool closeGreyed = false;
    bool administratorEnabled = true;
    bool closesCameMeanwhile = false;
};

TEST_P(InstallingWindow, CannotBeClosedAndItsAdministratorButtonIsDisabled) {
    app_.MainFormOnTaskBar = true;
    auto& form = app_.CreateForm<TForm1>();
    form.Show();
    const HMENU menu = ::GetSystemMenu(form.Handle(), FALSE);
    const auto closeGreyed = [&] { return (::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0; };
    ASSERT_FALSE(closeGreyed());

    std::optional<SeenWhileInstalling> seen;
    std::vector<ShownMessageBox> boxes;
    {
        MessageBoxWatcher boxWatcher;
        std::thread watcher([&] {
            const auto running = [&] {
                return !::IsWindowEnabled(form.Button1.Handle()) && !MessageBoxShown();
            };
            if (!WaitUntil(running, 30s))
                return;
            SeenWhileInstalling now{closeGreyed(), ::IsWindowEnabled(form.Button2.Handle()) != FALSE};
            // The close box, Alt+F4 or the taskbar; another program; the application's window.
            for (const auto& [window, msg, wParam] :
                 {std::tuple{form.Handle(), WM_SYSCOMMAND, SC_CLOSE}, std::tuple{form.Handle(), WM_CLOSE, 0},
                  std::tuple{app_.Handle(), WM_CLOSE, 0}})
                ::SendMessageTimeoutW(window, msg, wParam, 0, SMTO_NORMAL, 10000, nullptr);
            now.closesCameMeanwhile = running();
            seen = now;
        });
        ::SendMessageW(form.Button1.Handle(), BM_CLICK, 0, 0);
        watcher.join();
        boxes = boxWatcher.Boxes();
    }
    ASSERT_TRUE(seen) << "the command was not seen running";
    ASSERT_TRUE(seen->closesCameMeanwhile) << "the command ended before the closes came";
    EXPECT_TRUE(seen->closeGreyed);
    EXPECT_FALSE(seen->administratorEnabled);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(closeGreyed());
    EXPECT_TRUE(form.Button2.Enabled());
    app_.ProcessMessages();
    const bool completed = boxes[0].text.starts_with(L"BDE のインストールが完了しました");
    EXPECT_EQ(app_.Terminated(), completed) << Narrow(boxes[0].text);
}

// The command lasts long enough for the closes to come.
INSTANTIATE_TEST_SUITE_P(Commands, InstallingWindow, ::testing::Values(kCommands[0], kCommands[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// The shutdown block reason over the same time as the busy pointer, on both windows that the system asks
// and that refuse meanwhile: the form and the application's hidden window. Wine's calls keep no reason,
// so the window is given calls that record what it asked for and whether a box showed then.
struct ReasonCall {
    const char* call;
    HWND window;
    std::wstring reason;
    bool boxShown;
    bool operator==(const ReasonCall&) const = default;
};
void PrintTo(const ReasonCall& call, std::ostream* out) {
    *out << call.call << " " << call.window << " \"" << Narrow(call.reason) << "\""
         << (call.boxShown ? " with a box shown" : "");
}

std::vector<ReasonCall> reasonCalls;

BOOL WINAPI RecordReasonCreate(HWND window, LPCWSTR reason) {
    reasonCalls.push_back({"create", window, reason, MessageBoxShown()});
    return TRUE;
}

BOOL WINAPI RecordReasonDestroy(HWND window) {
    reasonCalls.push_back({"destroy", window, L"", MessageBoxShown()});
    return TRUE;
}

class ShutdownReason : public BusyPointer {};

TEST_P(ShutdownReason, IsSetFromTheClickUntilTheReportOrTheError) {
    reasonCalls.clear();
    TForm1 form;
    form.ShutdownReason = {RecordReasonCreate, RecordReasonDestroy};
    form.Show();

    const std::vector<ShownMessageBox> boxes = ClickAndReadBoxes(form.Button1.Handle());

    ASSERT_EQ(boxes.size(), 1u);
    const HWND application = app_.Handle();
    EXPECT_EQ(reasonCalls,
              (std::vector<ReasonCall>{{"create", form.Handle(), L"BDE をインストールしています", false},
                                       {"create", application, L"BDE をインストールしています", false},
                                       {"destroy", form.Handle(), L"", false},
                                       {"destroy", application, L"", false}}));
}

INSTANTIATE_TEST_SUITE_P(Commands, ShutdownReason, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
