#pragma once
// Which program a process comes from: the parent chain of a Toolhelp snapshot, read with care for
// process identifiers, which the system hands out again once a process is gone.

#include <windows.h>

#include <vector>

namespace toolkit {

// Whether the process of that identifier is one of ancestors (process handles, each held open by
// its owner), or was started by one of them or by a process that one started, and so on. Only an
// ancestor that still runs counts.
bool IsProcessOrDescendantOf(DWORD processId, const std::vector<HANDLE>& ancestors);

} // namespace toolkit
