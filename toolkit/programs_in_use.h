#pragma once
// Which programs use a file, so that an administrator can be told which ones to close. Nothing decides
// by it: a program may take a file or let it go at any moment.

#include "toolkit/library_loader.h"

#include <windows.h>

#include <restartmanager.h>

#include <string>
#include <vector>

namespace toolkit {

struct RunningProgram {
    std::wstring name; // the Restart Manager's application name, or the executable's file name
    DWORD id = 0;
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

// The programs other than this one that use file, a full path: first those that the Restart Manager
// sees holding it open or loaded, in its order (none without its calls or when one fails; its session
// is ended on every path), then the others that have it loaded as a library, from a module snapshot of
// each process (Toolhelp), which Wine's Restart Manager leaves to it. A process that cannot be opened
// is skipped: a protected one, and under WOW64 a 64-bit one, which cannot load a 32-bit library.
// Dispatches the thread's messages between the processes.
std::vector<RunningProgram> ProgramsUsingFile(const std::wstring& file, const RestartManagerCalls& calls);

} // namespace toolkit
