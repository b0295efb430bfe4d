#pragma once
// Which program a process comes from: the parent chain of a Toolhelp snapshot, read with care for
// process identifiers, which the system hands out again once a process is gone.

#include "toolkit/handles.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

namespace toolkit {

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
