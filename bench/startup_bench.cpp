// Start-up time and memory of the installer against a minimal window program, both under Wine.
//   startup_bench startup <runs> <installer.exe> <minimal_window.exe> <reference_window.exe>
//       Alternates the programs; each run: time from CreateProcess to its window being visible,
//       and the program's peak working set at that moment. The window is then closed.
//   startup_bench report <runs> <installer.exe> <engine folder>
//       With a working engine in <engine folder> (named by the engine's registry key), clicks the
//       install button and reads the peak working set once the report box shows; then confirms it.
//       The installer must stand beside a BDE_Temp folder holding bdeinst.cab.

#include "bench/bench_common.h"
#include "e2e/installer_driver.h"
#include "support/engine_key.h"
#include "toolkit/scope_exit.h"

#include <psapi.h>

#include <cwchar>
#include <string>
#include <vector>

using namespace bench;

namespace {

constexpr DWORD kWindowWaitMs = 30000;

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !::IsWindowVisible(window))
        return TRUE;
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (std::wcscmp(name, search.className) != 0)
        return TRUE;
    search.found = window;
    return FALSE;
}

// Polls every millisecond, so that the figure is not rounded to a coarse step.
HWND WaitForVisibleWindow(const Child& child, const wchar_t* className) {
    const double deadline = NowMs() + kWindowWaitMs;
    while (NowMs() < deadline) {
        WindowSearch search{child.Id(), className, nullptr};
        ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        if (child.Wait(0))
            Fail("the program ended before showing its window");
        ::Sleep(1);
    }
    Fail("no window of class " + Narrow(className) + " within " + std::to_string(kWindowWaitMs) + " ms");
}

double PeakWorkingSetKb(const Child& child) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(child.Handle(), &counters, sizeof counters))
        Fail("GetProcessMemoryInfo failed: error " + std::to_string(::GetLastError()));
    return static_cast<double>(counters.PeakWorkingSetSize) / 1024.0;
}

struct Sample {
    double startMs;
    double peakKb;
};

Sample StartUntilShown(const std::wstring& program, const wchar_t* className) {
    const double start = NowMs();
    Child child(Quoted(program));
    const HWND window = WaitForVisibleWindow(child, className);
    const double shown = NowMs();
    const Sample sample{shown - start, PeakWorkingSetKb(child)};
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    child.End(15000);
    return sample;
}

struct Program {
    std::wstring path;
    const wchar_t* className;
    std::vector<double> ms, kb;
};

// The installer against the minimal window (the target's ratio) and against the reference window
// (the same window in bare Win32), so that the figure says how much is the window and how much ours.
int Startup(int runs, const std::wstring& installerPath, const std::wstring& minimalPath,
            const std::wstring& referencePath) {
    Program programs[] = {{installerPath, L"TForm1", {}, {}},
                          {minimalPath, L"MinimalWindow", {}, {}},
                          {referencePath, L"ReferenceWindow", {}, {}}};
    constexpr int kCount = 3;
    // One round first that is not counted: it fills the file cache and Wine's own caches.
    for (const Program& program : programs)
        StartUntilShown(program.path, program.className);

    for (int run = 0; run < runs; ++run) {
        // Rotated: each program takes each place in the order equally often.
        std::string line = "startup run " + std::to_string(run + 1) + ":";
        for (int step = 0; step < kCount; ++step) {
            Program& program = programs[(run + step) % kCount];
            const Sample sample = StartUntilShown(program.path, program.className);
            program.ms.push_back(sample.startMs);
            program.kb.push_back(sample.peakKb);
        }
        for (const Program& program : programs)
            line +=
                " " + std::to_string(program.ms.back()) + " ms " + std::to_string(program.kb.back()) + " KB;";
        Note(line);
    }
    const auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> result;
        for (std::size_t i = 0; i < a.size(); ++i)
            result.push_back(a[i] / b[i]);
        return result;
    };
    const Program& installer = programs[0];
    const Program& minimal = programs[1];
    const Program& reference = programs[2];
    const std::vector<double> timeRatios = ratios(installer.ms, minimal.ms);
    Result("startup.installer_ms", Median(installer.ms));
    Result("startup.minimal_ms", Median(minimal.ms));
    Result("startup.reference_ms", Median(reference.ms));
    Result("startup.ratio", Median(timeRatios));
    Result("startup.ratio_min", *std::min_element(timeRatios.begin(), timeRatios.end()));
    Result("startup.ratio_max", Max(timeRatios));
    Result("startup.reference_ratio", Median(ratios(reference.ms, minimal.ms)));
    Result("startup.installer_to_reference", Median(ratios(installer.ms, reference.ms)));
    Result("memory.installer_kb", Median(installer.kb));
    Result("memory.minimal_kb", Median(minimal.kb));
    Result("memory.reference_kb", Median(reference.kb));
    Result("memory.ratio", Median(ratios(installer.kb, minimal.kb)));
    Result("memory.reference_ratio", Median(ratios(reference.kb, minimal.kb)));
    return 0;
}

int Report(int runs, const std::wstring& installer, const std::wstring& engineFolder) {
    if (!testing_support::SetEngineLibraryFolder(engineFolder))
        Fail("cannot write the engine's library folder into the registry");
    const auto removeKey = toolkit::MakeScopeExit([] { testing_support::RemoveEngineKey(); });

    std::vector<double> peaks, reportMs;
    for (int run = 0; run <= runs; ++run) {
        const double start = NowMs();
        Child child(Quoted(installer));
        const HWND form = WaitForVisibleWindow(child, L"TForm1");
        const HWND button = driver::FindButton(form, driver::kInstallCaption);
        if (!button)
            Fail("the installer's window has no install button");
        driver::Click(button);
        const HWND box = driver::WaitForMessageBox(child.Id(), std::chrono::milliseconds(kWindowWaitMs));
        if (!box)
            Fail("no report box within " + std::to_string(kWindowWaitMs) + " ms");
        const double shown = NowMs();
        const double peak = PeakWorkingSetKb(child);
        const std::wstring text = driver::ReadMessageBox(box).text;
        driver::PressOk(box);
        child.End(15000);
        if (run == 0) {
            // The warm-up round; also shows that the report is the one expected.
            Note("report text: " + Narrow(text));
            continue;
        }
        Note("report run " + std::to_string(run) + ": " + std::to_string(shown - start) + " ms " +
             std::to_string(peak) + " KB");
        peaks.push_back(peak);
        reportMs.push_back(shown - start);
    }
    Result("memory.report_kb", Median(peaks));
    Result("report.ms", Median(reportMs));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        const std::wstring mode = argc > 1 ? argv[1] : L"";
        if (argc == 6 && mode == L"startup")
            return Startup(_wtoi(argv[2]), argv[3], argv[4], argv[5]);
        if (argc == 5 && mode == L"report")
            return Report(_wtoi(argv[2]), argv[3], argv[4]);
        Note("usage: startup_bench startup <runs> <installer> <minimal> <reference>\n"
             "       startup_bench report <runs> <installer> <engine folder>");
        return 2;
    } catch (const std::exception& error) {
        Note(std::string("startup_bench: ") + error.what());
        return 1;
    }
}
