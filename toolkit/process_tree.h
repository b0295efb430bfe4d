#pragma once
// Which program a process comes from: the parent chain of a Toolhelp snapshot, read with care for
// process identifiers, which the system hands out again once a process is gone.

#include "toolkit/handles.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

namespace toolkit {

// A process as it started: its identifier with its creation time (the system's 100 ns units), which
// together name it also after it has ended and the system has given its identifier to another one.
struct ProcessStart {
    DWORD id = 0;
    ULONGLONG created = 0;
    bool operator==(const ProcessStart&) const = default;
};

// The start of the process behind the handle; an id of 0 when the system does not say.
ProcessStart StartOf(HANDLE process);

// A process running now, with its executable's file name.
struct RunningProcess {
    DWORD id;
    std::wstring name;
};

// The processes running now that are one of programs, or were started by one of them, or by a process
// that one started, and so on: also after that program has ended.
std::vector<RunningProcess> ProcessesStartedBy(const std::vector<ProcessStart>& programs);

// Whether the process of that identifier is one of ancestors (process handles, each held open by
// its owner), or was started by one of them or by a process that one started, and so on. Only an
// ancestor that still runs counts.
bool IsProcessOrDescendantOf(DWORD processId, const std::vector<HANDLE>& ancestors);

// Calls visit with each process running now, from one Toolhelp snapshot; with none when the system
// takes no snapshot.
template <typename Visit> void ForEachProcess(Visit&& visit) {
    const UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry))
        visit(entry);
}

} // namespace toolkit
