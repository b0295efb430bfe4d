#include "bundle/test_process.h"

#include "toolkit/handles.h"
#include "toolkit/process_tree.h"

#include <vector>

namespace bundle {

namespace {

// Where the process is in no job of ours (Windows 7 puts none into a second job): ends the programs it
// started, found by their parents, and then the process.
void EndProcessTree(HANDLE process) {
    std::vector<DWORD> descendants;
    const DWORD id = ::GetProcessId(process);
    toolkit::ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != id && toolkit::IsProcessOrDescendantOf(entry.th32ProcessID, {process}))
            descendants.push_back(entry.th32ProcessID);
    });
    ::TerminateProcess(process, ERROR_TIMEOUT);
    for (const DWORD descendant : descendants) {
        const toolkit::UniqueHandle opened(::OpenProcess(PROCESS_TERMINATE, FALSE, descendant));
        if (opened)
            ::TerminateProcess(opened.get(), ERROR_TIMEOUT);
    }
}

toolkit::UniqueHandle KillOnCloseJob() {
    toolkit::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job &&
        !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

} // namespace

ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                      const std::wstring& environment, const std::wstring& outputFile,
                      std::chrono::milliseconds timeLimit, const std::atomic<bool>& stop) {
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
    const toolkit::UniqueHandle job = KillOnCloseJob();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION info{};
    std::wstring mutableLine = commandLine;
    std::wstring block = environment;
    const ULONGLONG started = ::GetTickCount64();
    // Only the two handles above are inheritable; the runner starts one program at a time. A process
    // group of its own: the console's Ctrl+C and Ctrl+Break reach the runner alone, which ends the test
    // as it ends one past its limit (the group also starts with Ctrl+C ignored, which a test inherits).
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                          block.data(), workingFolder.c_str(), &startup, &info)) {
        run.exitCode = ::GetLastError();
        return run;
    }
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    const bool inJob = job && ::AssignProcessToJobObject(job.get(), process.get());
    // The runner, started from the prompt in front, may bring a window forward: so may the test
    // program, as one that the user starts there.
    ::AllowSetForegroundWindow(info.dwProcessId);
    ::ResumeThread(thread.get());

    const ULONGLONG deadline = started + static_cast<ULONGLONG>(timeLimit.count());
    run.end = ProgramRun::End::Exited;
    while (::WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT) {
        if (stop || ::GetTickCount64() >= deadline) {
            run.end = stop ? ProgramRun::End::Stopped : ProgramRun::End::TimedOut;
            if (inJob)
                ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
            else
                EndProcessTree(process.get());
            ::WaitForSingleObject(process.get(), 30000);
            break;
        }
    }
    // What it left running goes with it: the next test must find the machine as the others left it.
    if (inJob)
        ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
    ::GetExitCodeProcess(process.get(), &run.exitCode);
    run.seconds = static_cast<double>(::GetTickCount64() - started) / 1000.0;
    return run;
}

} // namespace bundle
