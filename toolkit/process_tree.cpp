#include "toolkit/process_tree.h"

#include "toolkit/handles.h"

#include <algorithm>
#include <optional>

namespace toolkit {

namespace {

struct RunningAncestor {
    DWORD id;
    ULONGLONG created;
};

// When the process started, in the system's 100 ns units; nullopt when the system does not say.
std::optional<ULONGLONG> CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<ULONGLONG> CreationTime(DWORD processId, UniqueHandle& opened) {
    opened.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return opened ? CreationTime(opened.get()) : std::nullopt;
}

// The ancestors that still run. Their identifiers are theirs: a handle held open keeps the system
// from giving the identifier of its process to another one.
std::vector<RunningAncestor> RunningAncestors(const std::vector<HANDLE>& ancestors) {
    std::vector<RunningAncestor> running;
    for (const HANDLE ancestor : ancestors) {
        if (::WaitForSingleObject(ancestor, 0) != WAIT_TIMEOUT)
            continue;
        const DWORD id = ::GetProcessId(ancestor);
        const std::optional<ULONGLONG> created = CreationTime(ancestor);
        if (id != 0 && created)
            running.push_back({id, *created});
    }
    return running;
}

struct ProcessParent {
    DWORD id;
    DWORD parentId;
};

// The parent identifier of every process now running, as each process was given it when it started.
// A list, not a std::map: a walk takes a few steps through some hundred entries, and the map would
// add the runtime's tree code to the program.
std::vector<ProcessParent> ParentIds() {
    std::vector<ProcessParent> parents;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        parents.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    });
    return parents;
}

struct SnapshotEntry {
    ProcessStart start;
    DWORD parentId;
    std::wstring name;
};

// Every process that runs now, each with its start; one whose start the system does not tell has none.
std::vector<SnapshotEntry> RunningProcesses() {
    std::vector<SnapshotEntry> processes;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        UniqueHandle opened;
        const std::optional<ULONGLONG> created = CreationTime(entry.th32ProcessID, opened);
        if (created)
            processes.push_back(
                {{entry.th32ProcessID, *created}, entry.th32ParentProcessID, entry.szExeFile});
    });
    return processes;
}

} // namespace

ProcessStart StartOf(HANDLE process) {
    const std::optional<ULONGLONG> created = CreationTime(process);
    const DWORD id = created ? ::GetProcessId(process) : 0;
    return {id, id != 0 ? *created : 0};
}

std::vector<RunningProcess> ProcessesStartedBy(const std::vector<ProcessStart>& programs) {
    const std::vector<SnapshotEntry> processes = RunningProcesses();
    // A process whose parent still runs carries that parent's identifier, and the parent started before
    // it; one whose parent has ended carries the ended one's, which the system may have given to a newer
    // process since. So the chain goes up while the parent started first, and where it stops, the ended
    // parent may be one of the programs.
    const auto startedBy = [&](SnapshotEntry link) {
        for (std::size_t step = 0; step <= processes.size(); ++step) {
            if (std::ranges::count(programs, link.start) != 0)
                return true;
            const auto parent = std::ranges::find_if(processes, [&](const SnapshotEntry& entry) {
                return entry.start.id == link.parentId && entry.start.created <= link.start.created;
            });
            if (parent == processes.end())
                return std::ranges::any_of(programs, [&](const ProcessStart& program) {
                    return program.id == link.parentId && program.created <= link.start.created;
                });
            link = *parent;
        }
        return false;
    };
    std::vector<RunningProcess> started;
    for (const SnapshotEntry& process : processes) {
        if (startedBy(process))
            started.push_back({process.start.id, process.name});
    }
    return started;
}

bool IsProcessOrDescendantOf(DWORD processId, const std::vector<HANDLE>& ancestors) {
    const std::vector<RunningAncestor> running = RunningAncestors(ancestors);
    if (running.empty())
        return false;
    const auto ancestorOf = [&](DWORD id) -> const RunningAncestor* {
        for (const RunningAncestor& ancestor : running) {
            if (ancestor.id == id)
                return &ancestor;
        }
        return nullptr;
    };
    if (ancestorOf(processId))
        return true;

    // Held before the snapshot, so that the snapshot's entry of this identifier is this process.
    DWORD linkId = processId;
    UniqueHandle link;
    std::optional<ULONGLONG> linkCreated = CreationTime(linkId, link);
    if (!linkCreated)
        return false;
    const std::vector<ProcessParent> parents = ParentIds();
    // A process keeps its parent's identifier after the parent has ended, and the system may give
    // that identifier to a newer process, before the snapshot or while the walk goes: a parent that
    // started after its child is not its parent, and the chain ends there. The bound keeps
    // identifiers that name each other from holding the walk.
    for (std::size_t step = 0; step < parents.size(); ++step) {
        const auto entry = std::ranges::find(parents, linkId, &ProcessParent::id);
        if (entry == parents.end())
            return false;
        const DWORD parentId = entry->parentId;
        if (const RunningAncestor* ancestor = ancestorOf(parentId))
            return ancestor->created <= *linkCreated;
        UniqueHandle parent;
        const std::optional<ULONGLONG> parentCreated = CreationTime(parentId, parent);
        if (!parentCreated || *parentCreated > *linkCreated)
            return false;
        linkId = parentId;
        link = std::move(parent);
        linkCreated = parentCreated;
    }
    return false;
}

} // namespace toolkit
