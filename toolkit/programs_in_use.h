#pragma once
// Which programs use a file, so that an administrator can be told which ones to close. Nothing decides
// by it: a program may take a file or let it go at any moment.

#include "toolkit/library_loader.h"

#include <windows.h>

#include <restartmanager.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace toolkit {

struct RunningProgram {
    // The file of a program that uses one of the files asked about, but which is not known.
    static constexpr std::size_t kSomeFile = static_cast<std::size_t>(-1);

    std::wstring name; // the Restart Manager's application name, or the executable's file name
    DWORD id = 0;
    // The Terminal Services session it runs in, when that is not this program's: another user's.
    std::optional<DWORD> otherSession = std::nullopt;
    // The first of the files asked about that it has loaded, by its index; kSomeFile for one that the
    // Restart Manager alone names, which says that a program uses one of its files, not which.
    std::size_t file = kSomeFile;
};

// The Restart Manager's calls. Wine's answer every call with ERROR_CALL_NOT_IMPLEMENTED, so a test
// hands over calls that answer lists.
struct RestartManagerCalls {
    decltype(&::RmStartSession) startSession = nullptr;
    decltype(&::RmRegisterResources) registerResources = nullptr;
    decltype(&::RmGetList) getList = nullptr;
    decltype(&::RmEndSession) endSession = nullptr;
};

// This system's Restart Manager while the object lives: rstrtmgr.dll is no KnownDLL, so it is bound at
// run time from the system folder, never imported. No calls where it or one of them is missing.
class SystemRestartManager {
  public:
    SystemRestartManager();
    const RestartManagerCalls& Calls() const { return calls_; }

  private:
    SystemLibrary library_{L"rstrtmgr.dll"};
    RestartManagerCalls calls_;
};

// The programs other than this one that use one of files, full paths, each program once: first those
// that the Restart Manager sees holding one open or loaded, in its order, from one session with every
// file registered (none without its calls or when one fails; the session is ended on every path), then
// the others that have one loaded as a library. One pass over the processes, one module snapshot each
// (Toolhelp), tells which file each has loaded; Wine's Restart Manager leaves the finding to it. A
// process that cannot be opened is skipped: a protected one, and under WOW64 a 64-bit one, which cannot
// load a 32-bit library. Dispatches the thread's messages between the processes.
std::vector<RunningProgram> ProgramsUsingFiles(const std::vector<std::wstring>& files,
                                               const RestartManagerCalls& calls);

} // namespace toolkit
