#pragma once
// One run of a test program, bounded: inside a job object, so that a program that runs past its time,
// and every program it started, can be ended together.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>

namespace bundle {

struct ProgramRun {
    enum class End { Exited, TimedOut, Stopped, NotStarted };
    End end = End::NotStarted;
    DWORD exitCode = 0; // Exited: the program's; NotStarted: the system's error
    double seconds = 0;
};

// Runs commandLine in workingFolder with environment (a block as CreateProcessW takes it, UTF-16), its
// output and errors into outputFile (made anew), its input empty. The programs it started that still
// run when it ends are ended with it. It is ended, with them, when it runs past timeLimit or once stop
// is set. It may bring its windows to the foreground, as a program that the user starts.
ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                      const std::wstring& environment, const std::wstring& outputFile,
                      std::chrono::milliseconds timeLimit, const std::atomic<bool>& stop);

} // namespace bundle
