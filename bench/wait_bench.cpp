// What waiting for an external program costs: ShellExecuteAndWait on a helper that sleeps.
//   wait_bench quiet <sleeper.exe> <milliseconds>
//       the processor time this process uses while it waits, against the wall time
//   wait_bench pinged <sleeper.exe> <milliseconds>
//       while it waits, another thread posts a message to the application's hidden window every
//       few tens of milliseconds: how long each one waits until a main-window hook sees it dispatched

#include "bench/bench_common.h"
#include "engine/process_run.h"
#include "toolkit/application.h"

#include <atomic>
#include <memory>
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

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (argc != 4 || (mode != L"quiet" && mode != L"pinged")) {
        Note("usage: wait_bench quiet|pinged <sleeper.exe> <milliseconds>");
        return 2;
    }
    const std::wstring sleeper = argv[2];
    const std::wstring milliseconds = argv[3];
    try {
        auto& application = toolkit::Application::Instance();
        application.Initialize();

        if (mode == L"quiet") {
            const Cost quiet = TimedWait(sleeper, milliseconds);
            if (quiet.wallMs < _wtoi(milliseconds.c_str()) * 0.9)
                Fail("the helper did not run: is its path right?");
            Result("wait.wall_ms", quiet.wallMs);
            Result("wait.processor_ms", quiet.processorMs);
            Result("wait.processor_percent", 100.0 * quiet.processorMs / quiet.wallMs);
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
        const Cost pinged = TimedWait(sleeper, milliseconds);
        watch.StopCounting();
        stop.store(true);
        poster.join();
        application.ProcessMessages(); // the pings posted after the wait
        application.UnhookMainWindow(hook);

        const std::vector<double>& latencies = watch.Latencies();
        Result("wait.pinged_processor_percent", 100.0 * pinged.processorMs / pinged.wallMs);
        Result("wait.pings", static_cast<double>(latencies.size()));
        Result("wait.latency_median_ms", Median(latencies));
        Result("wait.latency_p95_ms", Percentile(latencies, 0.95));
        Result("wait.latency_max_ms", Max(latencies));
        return 0;
    } catch (const std::exception& error) {
        Note(std::string("wait_bench: ") + error.what());
        return 1;
    }
}
