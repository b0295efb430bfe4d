// What waiting for an external program costs: ShellExecuteAndWait on a helper that sleeps.
//   wait_bench quiet <sleeper.exe> <milliseconds> [dialog]
//       the processor time this process uses while it waits, against the wall time
//   wait_bench pinged <sleeper.exe> <milliseconds> [dialog]
//       while it waits, another thread posts a message to the application's hidden window every
//       few tens of milliseconds: how long each one waits until a main-window hook sees it dispatched
// With "dialog", the wait is an installation's while the administrator works in another program:
// the dialog hook is installed, and a dialog of a program that an awaited one started lies behind
// the user's program, where Windows' foreground lock keeps it. The hook tries it on every slice and
// on every message, and each try walks the process tree. The helpers lie beside sleeper.exe.

#include "app/main_window.h"
#include "bench/bench_common.h"
#include "engine/process_run.h"
#include "toolkit/application.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

constexpr UINT kPing = WM_APP + 0x42;
constexpr std::size_t kMaxPings = 8192;

double ProcessorMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000.0;
}

struct Cost {
    double wallMs;
    double processorMs;
};

Cost TimedWait(const std::wstring& sleeper, const std::wstring& milliseconds) {
    const double wall = NowMs();
    const double processor = ProcessorMs();
    engine::ShellExecuteAndWait(nullptr, sleeper, milliseconds, L"", SW_HIDE);
    return {NowMs() - wall, ProcessorMs() - processor};
}

// Records, for each ping, the time from its posting to its dispatch.
class PingWatch {
  public:
    PingWatch() : postedAt_(std::make_unique<std::atomic<double>[]>(kMaxPings)) {}

    void Post(HWND window, std::size_t index) {
        postedAt_[index].store(NowMs());
        ::PostMessageW(window, kPing, index, 0);
    }
    bool OnMessage(toolkit::Message& message) {
        if (message.msg != kPing)
            return false;
        if (counting_)
            latencies_.push_back(NowMs() - postedAt_[message.wParam].load());
        return true;
    }
    // Pings dispatched after the wait are not the wait's.
    void StopCounting() { counting_ = false; }
    const std::vector<double>& Latencies() const { return latencies_; }

  private:
    std::unique_ptr<std::atomic<double>[]> postedAt_;
    std::vector<double> latencies_;
    bool counting_ = true;
};

// Windows' foreground lock, which Wine does not have: a background program may bring no window forward.
unsigned foregroundRefusals = 0;
BOOL WINAPI RefuseForeground(HWND) {
    ++foregroundRefusals;
    return FALSE;
}

// Waits until the helper has written its first line.
void WaitForLog(const std::wstring& log) {
    const double deadline = NowMs() + 20000;
    while (testing_support::ReadLines(log).empty()) {
        if (NowMs() > deadline)
            Fail("no line in " + Narrow(log));
        ::Sleep(20);
    }
}

// The dialog hook of a main window, installed, and a dialog it may never press: a watched dialog that
// stays open, of a program this one started and counts as awaited, behind the program the user works in.
class DialogBehindTheUsersProgram {
  public:
    explicit DialogBehindTheUsersProgram(const std::wstring& helpers) {
        auto& application = toolkit::Application::Instance();
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        // As the install command leaves it; the user's program waits for it.
        form_.Button1.SetEnabled(false);
        // The dialog's program is this one's: one step up the process tree on every try, as for the
        // programs the engine's installer starts.
        self_.reset(
            ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId()));
        awaited_.emplace(application, self_.get());
        dialog_.emplace(Quoted(helpers + L"enter_waiter.exe") + L" TMessageForm stays " + Quoted(dialogLog_));
        WaitForLog(dialogLog_);
        user_.emplace(Quoted(helpers + L"user_program.exe") + L" " +
                      std::to_wstring(reinterpret_cast<UINT_PTR>(form_.Button1.Handle())) + L" " +
                      Quoted(userLog_));
        WaitForLog(userLog_);
        form_.Foreground.setForegroundWindow = RefuseForeground;
        application.HookMainWindow(hook_);
    }
    DialogBehindTheUsersProgram(const DialogBehindTheUsersProgram&) = delete;
    DialogBehindTheUsersProgram& operator=(const DialogBehindTheUsersProgram&) = delete;
    ~DialogBehindTheUsersProgram() {
        toolkit::Application::Instance().UnhookMainWindow(hook_);
        user_->End(0);
        dialog_->End(0);
        RemoveTree(folder_);
    }
    // Whatever reached the dialog or the user's program: any line after their first.
    std::size_t KeysReceived() const {
        return testing_support::ReadLines(dialogLog_).size() + testing_support::ReadLines(userLog_).size() -
               2;
    }

  private:
    static std::wstring Folder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        return std::wstring(temp) + L"wait_bench." + std::to_wstring(::GetCurrentProcessId());
    }

    TForm1 form_;
    const toolkit::MainWindowHook hook_ = toolkit::MainWindowHook::Bind<&TForm1::DialogHook>(&form_);
    const std::wstring folder_ = Folder();
    const std::wstring dialogLog_ = folder_ + L"\\dialog.log";
    const std::wstring userLog_ = folder_ + L"\\user.log";
    toolkit::UniqueHandle self_;
    std::optional<toolkit::AwaitedProcess> awaited_;
    std::optional<Child> dialog_;
    std::optional<Child> user_;
};

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const bool withDialog = argc == 5 && std::wstring(argv[4]) == L"dialog";
    if ((argc != 4 && !withDialog) || (mode != L"quiet" && mode != L"pinged")) {
        Note("usage: wait_bench quiet|pinged <sleeper.exe> <milliseconds> [dialog]");
        return 2;
    }
    const std::wstring sleeper = argv[2];
    const std::wstring milliseconds = argv[3];
    const std::string prefix = withDialog ? "wait.dialog." : "wait.";
    const auto result = [&](const char* name, double value) { Result((prefix + name).c_str(), value); };
    try {
        auto& application = toolkit::Application::Instance();
        application.Initialize();
        std::optional<DialogBehindTheUsersProgram> dialog;
        if (withDialog)
            dialog.emplace(sleeper.substr(0, sleeper.find_last_of(L'\\') + 1));

        const auto timedWait = [&] {
            foregroundRefusals = 0;
            const Cost cost = TimedWait(sleeper, milliseconds);
            if (cost.wallMs < _wtoi(milliseconds.c_str()) * 0.9)
                Fail("the helper did not run: is its path right?");
            if (dialog && dialog->KeysReceived() != 0)
                Fail("a key reached the dialog or the user's program");
            return cost;
        };

        if (mode == L"quiet") {
            const Cost quiet = timedWait();
            result("wall_ms", quiet.wallMs);
            result("processor_ms", quiet.processorMs);
            result("processor_percent", 100.0 * quiet.processorMs / quiet.wallMs);
            if (dialog)
                result("tries", foregroundRefusals);
            return 0;
        }

        PingWatch watch;
        const auto hook = toolkit::MainWindowHook::Bind<&PingWatch::OnMessage>(&watch);
        application.HookMainWindow(hook);
        std::atomic<bool> stop{false};
        const HWND window = application.Handle();
        std::thread poster([&] {
            // Irregular gaps, so that the pings fall on every phase of the wait's polling.
            for (std::size_t index = 0; index < kMaxPings && !stop.load(); ++index) {
                watch.Post(window, index);
                ::Sleep(static_cast<DWORD>(23 + (index * 17) % 41));
            }
        });
        const Cost pinged = timedWait();
        watch.StopCounting();
        stop.store(true);
        poster.join();
        application.ProcessMessages(); // the pings posted after the wait
        application.UnhookMainWindow(hook);

        const std::vector<double>& latencies = watch.Latencies();
        result("pinged_processor_percent", 100.0 * pinged.processorMs / pinged.wallMs);
        result("pings", static_cast<double>(latencies.size()));
        result("latency_median_ms", Median(latencies));
        result("latency_p95_ms", Percentile(latencies, 0.95));
        result("latency_max_ms", Max(latencies));
        if (dialog)
            result("pinged_tries", foregroundRefusals);
        return 0;
    } catch (const std::exception& error) {
        Note(std::string("wait_bench: ") + error.what());
        return 1;
    }
}
