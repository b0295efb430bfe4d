#include "bundle/test_process.h"

#include "toolkit/handles.h"
#include "toolkit/process_tree.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace bundle {

BOOL(WINAPI* assignProcessToJob)(HANDLE job, HANDLE process) = ::AssignProcessToJobObject;

namespace {

std::optional<ULONGLONG> CreationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

constexpr DWORD kTreeAccess = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// Where a program is in no job of ours (Windows 7 puts none into a second job): the programs it
// started, found by their parents while it runs and held open, so that their identifiers stay theirs
// after it has ended. Each look takes one snapshot. A process known only by its identity, which may
// have ended, is a member too: those it started are found by its identifier all the same.
class ProcessTree {
  public:
    ProcessTree() = default;
    explicit ProcessTree(HANDLE root) { Hold(root, ::GetProcessId(root)); }

    void Adopt(const ProcessIdentity& identity) {
        const toolkit::UniqueHandle process(::OpenProcess(kTreeAccess, FALSE, identity.id));
        const std::optional<ULONGLONG> created = process ? CreationTime(process.get()) : std::nullopt;
        if (created == identity.created) {
            Hold(process.get(), identity.id);
            return;
        }
        // Gone; where the system gave its identifier to a newer process, what that one started is not
        // its.
        members_.push_back({identity.id, identity.created, created.value_or(~0ULL), {}});
    }

    // Whether it found more.
    bool Gather() {
        std::vector<PROCESSENTRY32W> entries;
        toolkit::ForEachProcess([&](const PROCESSENTRY32W& entry) { entries.push_back(entry); });
        bool grown = false;
        // Grandchildren may come before their parents in the snapshot: look again while it finds more.
        for (bool found = true; found;) {
            found = false;
            for (const PROCESSENTRY32W& entry : entries) {
                if (Held(entry.th32ProcessID) ||
                    std::ranges::find(members_, entry.th32ParentProcessID, &Member::id) == members_.end())
                    continue;
                const toolkit::UniqueHandle process(::OpenProcess(kTreeAccess, FALSE, entry.th32ProcessID));
                const std::optional<ULONGLONG> created = process ? CreationTime(process.get()) : std::nullopt;
                // A parent identifier that the system gave again, to a process newer than the child, is
                // not its parent's: the child is a stranger's.
                const auto parentOf = [&](const Member& member) {
                    return member.id == entry.th32ParentProcessID && *created >= member.created &&
                           *created < member.notAfter;
                };
                if (created && std::ranges::any_of(members_, parentOf)) {
                    Hold(process.get(), entry.th32ProcessID);
                    found = grown = true;
                }
            }
        }
        return grown;
    }

    // Ends every member that runs; those it ended.
    std::vector<ProcessIdentity> End() {
        Gather();
        std::vector<ProcessIdentity> ended;
        for (const Member& member : members_) {
            if (member.handle && ::WaitForSingleObject(member.handle.get(), 0) == WAIT_TIMEOUT &&
                ::TerminateProcess(member.handle.get(), ERROR_TIMEOUT))
                ended.push_back({member.id, member.created});
        }
        return ended;
    }

    std::vector<ProcessIdentity> Members() const {
        std::vector<ProcessIdentity> identities;
        for (const Member& member : members_)
            identities.push_back({member.id, member.created});
        return identities;
    }

  private:
    struct Member {
        DWORD id;
        ULONGLONG created;
        ULONGLONG notAfter; // what it started was created before this
        toolkit::UniqueHandle handle;
    };

    bool Held(DWORD id) const {
        return std::ranges::any_of(members_,
                                   [&](const Member& member) { return member.id == id && member.handle; });
    }

    void Hold(HANDLE process, DWORD id) {
        toolkit::UniqueHandle held;
        if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), held.put(), kTreeAccess,
                               FALSE, 0))
            return;
        const ULONGLONG created = CreationTime(held.get()).value_or(0);
        members_.push_back({id, created, ~0ULL, std::move(held)});
    }

    std::vector<Member> members_;
};

// The job that ends its programs when the runner lets it go, and a program at its first unhandled
// exception, before the system's error reporting can hold it.
toolkit::UniqueHandle TestJob() {
    toolkit::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job &&
        !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

DWORD RunnerBreakawayFlag() {
    BOOL inJob = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) ||
        (inJob && !::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                               sizeof limits, nullptr)))
        return 0;
    return BreakawayFlag(inJob, limits.BasicLimitInformation.LimitFlags);
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        ::DeleteProcThreadAttributeList(list);
        ::HeapFree(::GetProcessHeap(), 0, list);
    }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// The list that lets the program inherit these handles and no other: the runner's own inheritable
// handles, a CI's output pipe among them, would otherwise keep that step open as long as a program
// that escaped the job runs. handles must outlive the list.
AttributeList InheritOnly(HANDLE (&handles)[2]) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* const memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
    if (!memory)
        return nullptr;
    if (!::InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
        ::HeapFree(::GetProcessHeap(), 0, memory);
        return nullptr;
    }
    AttributeList list(memory);
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     sizeof handles, nullptr, nullptr))
        return nullptr;
    return list;
}

} // namespace

DWORD BreakawayFlag(bool runnerInJob, DWORD runnerJobLimits) {
    if (!runnerInJob || (runnerJobLimits & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) ||
        !(runnerJobLimits & JOB_OBJECT_LIMIT_BREAKAWAY_OK))
        return 0;
    return CREATE_BREAKAWAY_FROM_JOB;
}

ProcessIdentity ThisProcess() {
    return {::GetCurrentProcessId(), CreationTime(::GetCurrentProcess()).value_or(0)};
}

bool StillRuns(const ProcessIdentity& identity) {
    const toolkit::UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, identity.id));
    // A handle that someone holds keeps an ended process's identifier: it must still run too.
    return process && CreationTime(process.get()) == identity.created &&
           ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool JobsHoldPrograms() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Never resumed: it runs no code of its own before it is ended.
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | RunnerBreakawayFlag(), nullptr, nullptr,
                          &startup, &info))
        return true; // the tests' own runs will tell
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    const toolkit::UniqueHandle job = TestJob();
    const bool held = job && assignProcessToJob(job.get(), process.get());
    ::TerminateProcess(process.get(), ERROR_CANCELLED);
    ::WaitForSingleObject(process.get(), 5000);
    return held;
}

std::vector<ProcessIdentity> EndProcessTrees(const std::vector<ProcessIdentity>& roots) {
    ProcessTree tree;
    for (const ProcessIdentity& root : roots)
        tree.Adopt(root);
    return tree.End();
}

ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                      const std::wstring& environment, const std::wstring& outputFile,
                      std::chrono::milliseconds timeLimit, const std::atomic<bool>& stop,
                      const UnheldPrograms& unheld) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const toolkit::UniqueFileHandle output(::CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                         nullptr));
    const toolkit::UniqueFileHandle input(::CreateFileW(
        L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr));
    if (!output || !input) {
        run.exitCode = ::GetLastError();
        return run;
    }
    HANDLE handles[2] = {output.get(), input.get()};
    const AttributeList attributes = InheritOnly(handles);
    if (!attributes) {
        run.exitCode = ::GetLastError();
        return run;
    }
    const toolkit::UniqueHandle job = TestJob();
    // No error dialog for a crash or a missing disk: the program inherits the error mode, so that it
    // ends with its exception code at once rather than at its time limit behind a dialog nobody sees.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    std::wstring mutableLine = commandLine;
    std::wstring block = environment;
    const ULONGLONG started = ::GetTickCount64();
    // A console of its own, without a window, which the console programs it starts share: Ctrl+C,
    // Ctrl+Break and the close of the runner's console reach the runner alone (a process group of
    // its own would keep out only Ctrl+C), which ends the test as it ends one past its limit.
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                              CREATE_NO_WINDOW | RunnerBreakawayFlag(),
                          block.data(), workingFolder.c_str(), &startup.StartupInfo, &info)) {
        run.exitCode = ::GetLastError();
        return run;
    }
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    const bool inJob = job && assignProcessToJob(job.get(), process.get());
    std::optional<ProcessTree> tree;
    if (!inJob) {
        tree.emplace(process.get());
        if (unheld)
            unheld(tree->Members());
    }
    // The runner, started from the prompt in front, may bring a window forward: so may the test
    // program, as one that the user starts there.
    ::AllowSetForegroundWindow(info.dwProcessId);
    ::ResumeThread(thread.get());

    const ULONGLONG deadline = started + static_cast<ULONGLONG>(timeLimit.count());
    run.end = ProgramRun::End::Exited;
    while (::WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT) {
        if (tree && tree->Gather() && unheld)
            unheld(tree->Members());
        if (stop || ::GetTickCount64() >= deadline) {
            run.end = stop ? ProgramRun::End::Stopped : ProgramRun::End::TimedOut;
            if (inJob)
                ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
            else
                tree->End();
            ::WaitForSingleObject(process.get(), 30000);
            break;
        }
    }
    // What it left running goes with it: the next test must find the machine as the others left it.
    if (inJob) {
        ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
    } else {
        // Named before they are ended, as a runner ended meanwhile would leave them.
        if (tree->Gather() && unheld)
            unheld(tree->Members());
        tree->End();
        if (unheld)
            unheld({});
    }
    ::GetExitCodeProcess(process.get(), &run.exitCode);
    // The system ends a console program at Ctrl+Break, a console's close or a logoff by itself, and the
    // runner may hear of the same event a moment later: what ended so was stopped.
    if (run.end == ProgramRun::End::Exited && run.exitCode == STATUS_CONTROL_C_EXIT) {
        for (int waited = 0; waited < 20 && !stop; ++waited)
            ::Sleep(100);
    }
    if (run.end == ProgramRun::End::Exited && stop)
        run.end = ProgramRun::End::Stopped;
    run.seconds = static_cast<double>(::GetTickCount64() - started) / 1000.0;
    return run;
}

} // namespace bundle
