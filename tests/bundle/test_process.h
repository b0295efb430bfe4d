#pragma once
// One run of a test program, bounded: inside a job object, so that a program that runs past its time,
// and every program it started, can be ended together; with the system's error dialogs off, so that a
// program that crashes ends at once with its exception code.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bundle {

// A process as the system knows it while it runs and after: its identifier, which the system gives
// again once it has ended, with its creation time, which tells the one from the other.
struct ProcessIdentity {
    DWORD id = 0;
    ULONGLONG created = 0; // FILETIME, in 100 ns since 1601
    bool operator==(const ProcessIdentity&) const = default;
};

// This process's identity.
ProcessIdentity ThisProcess();
// Whether the process of that identity still runs: its identifier now names a process created then.
bool StillRuns(const ProcessIdentity& process);

struct ProgramRun {
    enum class End { Exited, TimedOut, Stopped, NotStarted };
    End end = End::NotStarted;
    DWORD exitCode = 0; // Exited: the program's; NotStarted: the system's error
    double seconds = 0;
};

// Hears the programs of a run that no job holds (Windows 7 in a job of its own), each time more are
// found: the program and those it started, so that whoever finds them after the runner can end them.
using UnheldPrograms = std::function<void(const std::vector<ProcessIdentity>&)>;

// Runs commandLine in workingFolder with environment (a block as CreateProcessW takes it, UTF-16), its
// output and errors into outputFile (made anew), its input empty; it inherits no other handle, and has
// a console of its own, without a window, so that the console's keys and close reach the runner alone.
// The programs it started that still run when it ends are ended with it. It is ended, with them, when
// it runs past timeLimit or once stop is set. A run that ends while stop is set is Stopped, whatever
// its exit code: the system's own ending of a console program by Ctrl+Break, a console's close, a logoff
// (STATUS_CONTROL_C_EXIT) may come a moment before the runner hears of it, and is given that moment. It
// may bring its windows to the foreground, as a program that the user starts.
ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                      const std::wstring& environment, const std::wstring& outputFile,
                      std::chrono::milliseconds timeLimit, const std::atomic<bool>& stop,
                      const UnheldPrograms& unheld = {});

// Whether a job of the runner's holds the programs it starts: not on a Windows 7 whose runner is in a
// job that lets no program leave it (Windows 7 puts no process into a second job). Tried once with a
// program started suspended and ended at once, as RunProgram starts them.
bool JobsHoldPrograms();

// Ends the processes of those identities that still run, and every process they started that still
// runs, found by their parents: what a runner that was ended itself left of a test that no job held.
// Answers those it ended.
std::vector<ProcessIdentity> EndProcessTrees(const std::vector<ProcessIdentity>& roots);

// The creation flag that takes a program out of the runner's own job, where the runner is in one that
// lets its programs go when asked (a CI agent's may be): 0 where it is in none, where its job lets
// them go by themselves, or where it holds them.
DWORD BreakawayFlag(bool runnerInJob, DWORD runnerJobLimits);

// How a program goes into the runner's job. Windows 7 puts no process that is in a job into another
// one; Windows 8 and later, and Wine, nest jobs. A test puts a refusal here to see the runner do
// without its job, as on Windows 7; nothing else changes it.
extern BOOL(WINAPI* assignProcessToJob)(HANDLE job, HANDLE process);

} // namespace bundle
