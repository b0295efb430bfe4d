#include "toolkit/programs_in_use.h"

#include "toolkit/application.h"
#include "toolkit/handles.h"
#include "toolkit/paths.h"
#include "toolkit/process_tree.h"
#include "toolkit/scope_exit.h"

#include <tlhelp32.h>

#include <cwchar>
#include <memory>

namespace toolkit {

namespace {

// A text field of a fixed size, which nothing guarantees to end with a NUL.
template <std::size_t Size> std::wstring FieldText(const wchar_t (&field)[Size]) {
    return std::wstring(field, ::wcsnlen(field, Size));
}

// Whether programs holds one of that identifier.
bool Named(const std::vector<RunningProgram>& programs, DWORD id) {
    for (const RunningProgram& program : programs) {
        if (program.id == id)
            return true;
    }
    return false;
}

std::vector<RunningProgram> ProgramsHoldingFile(const std::wstring& file, const RestartManagerCalls& calls,
                                                DWORD self) {
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (!calls.startSession || calls.startSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    const auto end = MakeScopeExit([&] { calls.endSession(session); });
    LPCWSTR files[] = {file.c_str()};
    if (calls.registerResources(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS)
        return {};
    // Asked for its size first; a list that grows between the calls is asked for again, a few times.
    std::unique_ptr<RM_PROCESS_INFO[]> found;
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    DWORD result = calls.getList(session, &needed, &count, nullptr, &reasons);
    for (int attempt = 0; result == ERROR_MORE_DATA && attempt < 3; ++attempt) {
        found.reset(new RM_PROCESS_INFO[needed]);
        count = needed;
        result = calls.getList(session, &needed, &count, found.get(), &reasons);
    }
    std::vector<RunningProgram> programs;
    if (result != ERROR_SUCCESS || !found)
        return programs;
    for (UINT i = 0; i < count; ++i) {
        if (found[i].Process.dwProcessId != self)
            programs.push_back({FieldText(found[i].strAppName), found[i].Process.dwProcessId});
    }
    return programs;
}

// Whether the process has a module of that full path loaded.
bool HasModule(DWORD processId, const std::wstring& path) {
    UniqueSnapshot snapshot;
    // A process that is loading or unloading a module meanwhile fails the snapshot with ERROR_BAD_LENGTH;
    // the system's advice is to try again.
    for (int attempt = 0; attempt < 3 && !snapshot; ++attempt) {
        snapshot.reset(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
        if (!snapshot && ::GetLastError() != ERROR_BAD_LENGTH)
            return false;
    }
    if (!snapshot)
        return false;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = ::Module32FirstW(snapshot.get(), &module); more;
         more = ::Module32NextW(snapshot.get(), &module)) {
        // The loader's full path, compared as the file system compares names.
        if (::CompareStringOrdinal(module.szExePath, static_cast<int>(::wcsnlen(module.szExePath, MAX_PATH)),
                                   path.c_str(), static_cast<int>(path.size()), TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

} // namespace

SystemRestartManager::SystemRestartManager() {
    RestartManagerCalls bound;
    if (library_.Bind(bound.startSession, "RmStartSession") &&
        library_.Bind(bound.registerResources, "RmRegisterResources") &&
        library_.Bind(bound.getList, "RmGetList") && library_.Bind(bound.endSession, "RmEndSession"))
        calls_ = bound;
}

std::vector<RunningProgram> ProgramsUsingFile(const std::wstring& file, const RestartManagerCalls& calls) {
    // Not this program, which asks: whatever it holds it lets go of before it asks again.
    const DWORD self = ::GetCurrentProcessId();
    std::vector<RunningProgram> programs = ProgramsHoldingFile(file, calls, self);
    const std::wstring library = NormalizedPath(FullPath(file));
    auto& application = Application::Instance();
    ForEachProcess([&](const PROCESSENTRY32W& process) {
        const DWORD id = process.th32ProcessID;
        // A module snapshot of process 0 would be one of this process.
        if (id != self && id != 0 && !Named(programs, id) && HasModule(id, library))
            programs.push_back({FieldText(process.szExeFile), id});
        // A snapshot takes some milliseconds, and a machine may run hundreds of processes: the window
        // keeps answering meanwhile, as it does between the files of the copy.
        application.ProcessMessages();
    });
    return programs;
}

} // namespace toolkit
