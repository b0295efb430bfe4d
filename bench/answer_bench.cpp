// How long the installer's window takes to answer during a whole installation, as the system sees it:
// from this process, WM_NULL with SendMessageTimeoutW every 10 ms from the click on the install button
// until the report shows (not the program's end, which Wine makes slow).
//   answer_bench <runs> <installer.exe> <shared files folder>
// The installer stands beside a BDE_Temp payload whose bdeinst.cab installs an engine. Every run starts
// with no engine: the engine's registry key and the engine folder below <shared files folder>, which
// becomes the installer's %CommonProgramFiles%, are removed first.

#include "bench/bench_common.h"
#include "e2e/installer_driver.h"
#include "support/engine_key.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr DWORD kPingIntervalMs = 10;
constexpr UINT kAnswerTimeoutMs = 60000;
constexpr auto kWindowTimeout = 30s;
constexpr double kReportTimeoutMs = 300000;

struct Run {
    double installMs; // click to report
    std::vector<double> answers;
};

void RemoveEngine(const std::wstring& sharedFiles) {
    testing_support::RemoveEngineKey();
    RemoveTree(sharedFiles + L"\\Borland Shared");
}

Run Install(const std::wstring& installer, const std::wstring& sharedFiles) {
    RemoveEngine(sharedFiles);
    Child child(Quoted(installer));
    const HWND form = driver::WaitForMainWindow(child.Id(), kWindowTimeout);
    if (!form)
        Fail("the installer's window did not appear");
    const HWND button = driver::FindButton(form, driver::kInstallCaption);
    if (!button)
        Fail("the installer's window has no install button");

    // The report is looked for on a thread of its own, so that the pings keep their pace.
    std::atomic<bool> reported{false};
    std::atomic<double> reportedAt{0};
    std::atomic<HWND> report{nullptr};
    std::thread watcher([&] {
        const double deadline = NowMs() + kReportTimeoutMs;
        while (NowMs() < deadline) {
            if (const HWND box = driver::WaitForMessageBox(child.Id(), 0ms)) {
                report = box;
                break;
            }
            ::Sleep(2);
        }
        reportedAt = NowMs();
        reported = true;
    });

    Run run{};
    const double clicked = NowMs();
    driver::Click(button);
    while (!reported) {
        const double sent = NowMs();
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &result);
        const double answered = NowMs();
        // A ping sent once the report showed is answered by the report's own message loop.
        if (reported && sent >= reportedAt)
            break;
        run.answers.push_back(answered - sent);
        const double next = sent + kPingIntervalMs;
        if (NowMs() < next)
            ::Sleep(static_cast<DWORD>(next - NowMs()));
    }
    watcher.join();
    run.installMs = NowMs() - clicked;
    if (!report)
        Fail("no report within " + std::to_string(kReportTimeoutMs / 1000) + " s");
    const std::wstring text = driver::ReadMessageBox(report).text;
    if (text.rfind(driver::kInstalledReport, 0) != 0)
        Fail("not the completion report: " + Narrow(text));
    driver::PressOk(report);
    child.End(30000);
    return run;
}

int Measure(int runs, const std::wstring& installer, const std::wstring& sharedFiles) {
    // Both: a 32-bit program on 64-bit Windows takes its %CommonProgramFiles% from the second.
    if (!::SetEnvironmentVariableW(L"CommonProgramFiles", sharedFiles.c_str()) ||
        !::SetEnvironmentVariableW(L"CommonProgramFiles(x86)", sharedFiles.c_str()))
        Fail("cannot set CommonProgramFiles");
    std::vector<double> longest, installs, all;
    for (int i = 0; i < runs; ++i) {
        const Run run = Install(installer, sharedFiles);
        Note("install run " + std::to_string(i + 1) + ": " + std::to_string(run.installMs) +
             " ms to the report, " + std::to_string(run.answers.size()) + " pings, longest answer " +
             std::to_string(Max(run.answers)) + " ms");
        longest.push_back(Max(run.answers));
        installs.push_back(run.installMs);
        all.insert(all.end(), run.answers.begin(), run.answers.end());
    }
    RemoveEngine(sharedFiles);
    Result("answer.max_ms", Max(longest));
    Result("answer.median_of_longest_ms", Median(longest));
    Result("answer.p99_ms", Percentile(all, 0.99));
    Result("answer.pings", static_cast<double>(all.size()));
    Result("answer.install_ms", Median(installs));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        if (argc == 4)
            return Measure(_wtoi(argv[1]), argv[2], argv[3]);
        Note("usage: answer_bench <runs> <installer.exe> <shared files folder>");
        return 2;
    } catch (const std::exception& error) {
        Note(std::string("answer_bench: ") + error.what());
        return 1;
    }
}
