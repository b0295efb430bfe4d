#pragma once
// What every benchmark program shares: a fine clock, medians, started programs that are always
// ended, and "name value" result lines that bench/run gathers into its table.

#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/handles.h"
#include "toolkit/library_loader.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline double NowMs() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / frequency;
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

inline double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

using testing_support::Narrow;
using testing_support::RemoveTree;
using toolkit::SystemFolder;

// One result line for bench/run.
inline void Result(const char* name, double value) {
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
}

// A progress or diagnostic line, kept apart from the results.
inline void Note(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

[[noreturn]] inline void Fail(const std::string& why) {
    throw std::runtime_error(why);
}

// A started program, ended (killed when it has to be) and closed when the object goes away.
class Child {
  public:
    // quiet: the program's console output goes to NUL, so printing costs it what it would cost
    // on a console nobody reads.
    explicit Child(const std::wstring& commandLine, bool quiet = false) {
        std::wstring line = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        toolkit::UniqueFileHandle nul;
        if (quiet) {
            SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
            nul.reset(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = nul.get();
            startup.hStdOutput = nul.get();
            startup.hStdError = nul.get();
        }
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, quiet, 0, nullptr, nullptr, &startup,
                              &info))
            Fail("cannot start " + Narrow(commandLine) + ": error " + std::to_string(::GetLastError()));
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        id_ = info.dwProcessId;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { End(10000); }

    HANDLE Handle() const { return process_.get(); }
    DWORD Id() const { return id_; }
    bool Wait(DWORD milliseconds) const {
        return ::WaitForSingleObject(process_.get(), milliseconds) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    // Waits for the program to end by itself, then kills it.
    void End(DWORD milliseconds) {
        if (!process_)
            return;
        if (!Wait(milliseconds)) {
            ::TerminateProcess(process_.get(), 1);
            Wait(10000);
        }
        process_.reset();
    }

  private:
    toolkit::UniqueHandle process_;
    DWORD id_ = 0;
};

inline std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

inline std::wstring OwnPath() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

} // namespace bench
