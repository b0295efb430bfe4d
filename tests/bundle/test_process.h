#pragma once
// One run of a test program, bounded: inside a job object, so that a program that runs past its time,
// and every program it started, can be ended together; with the system's error dialogs off, so that a
// program that crashes ends at once with its exception code.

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
// output and errors into outputFile (made anew), its input empty; it inherits no other handle. The
// programs it started that still run when it ends are ended with it. It is ended, with them, when it
// runs past timeLimit or once stop is set. It may bring its windows to the foreground, as a program
// that the user starts.
ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                      const std::wstring& environment, const std::wstring& outputFile,
                      std::chrono::milliseconds timeLimit, const std::atomic<bool>& stop);

// The creation flag that takes a program out of the runner's own job, where the runner is in one that
// lets its programs go when asked (a CI agent's may be): 0 where it is in none, where its job lets
// them go by themselves, or where it holds them.
DWORD BreakawayFlag(bool runnerInJob, DWORD runnerJobLimits);

// How a program goes into the runner's job. Windows 7 puts no process that is in a job into another
// one; Windows 8 and later, and Wine, nest jobs. A test puts a refusal here to see the runner do
// without its job, as on Windows 7; nothing else changes it.
extern BOOL(WINAPI* assignProcessToJob)(HANDLE job, HANDLE process);

} // namespace bundle
