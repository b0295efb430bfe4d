#include "toolkit/programs_in_use.h"

#include "toolkit/application.h"
#include "toolkit/handles.h"
#include "toolkit/paths.h"
#include "toolkit/process_tree.h"
#include "toolkit/scope_exit.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string_view>

namespace toolkit {

namespace {

// A text field of a fixed size, which nothing guarantees to end with a NUL.
template <std::size_t Size> std::wstring FieldText(const wchar_t (&field)[Size]) {
    return std::wstring(field, ::wcsnlen(field, Size));
}

// Whether two full paths name the same file, compared as the file system compares names.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// A process's session when it is not ownSession, and not one that the Restart Manager does not know.
std::optional<DWORD> OtherSession(DWORD session, DWORD ownSession) {
    constexpr auto kUnknownSession = static_cast<DWORD>(RM_INVALID_TS_SESSION);
    return session == ownSession || session == kUnknownSession ? std::nullopt : std::optional<DWORD>(session);
}

std::vector<RunningProgram> ProgramsHoldingFiles(const std::vector<std::wstring>& files,
                                                 const RestartManagerCalls& calls, DWORD self,
                                                 DWORD ownSession) {
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (files.empty() || !calls.startSession || calls.startSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    const auto end = MakeScopeExit([&] { calls.endSession(session); });
    // Each file once: a report may ask about one file for several causes.
    std::vector<LPCWSTR> names;
    for (const std::wstring& file : files) {
        if (std::ranges::none_of(names, [&](LPCWSTR name) { return SameName(name, file); }))
            names.push_back(file.c_str());
    }
    if (calls.registerResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                                nullptr) != ERROR_SUCCESS)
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
        const RM_PROCESS_INFO& program = found[i];
        if (program.Process.dwProcessId != self)
            programs.push_back({FieldText(program.strAppName), program.Process.dwProcessId,
                                OtherSession(program.TSSessionId, ownSession)});
    }
    return programs;
}

// The first of libraries (normalized full paths) that the process has loaded, or kSomeFile for none.
std::size_t FirstLoaded(DWORD processId, const std::vector<std::wstring>& libraries) {
    UniqueSnapshot snapshot;
    // A process that is loading or unloading a module meanwhile fails the snapshot with ERROR_BAD_LENGTH;
    // the system's advice is to try again.
    for (int attempt = 0; attempt < 3 && !snapshot; ++attempt) {
        snapshot.reset(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
        if (!snapshot && ::GetLastError() != ERROR_BAD_LENGTH)
            return RunningProgram::kSomeFile;
    }
    std::size_t first = RunningProgram::kSomeFile;
    if (!snapshot)
        return first;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = ::Module32FirstW(snapshot.get(), &module); more;
         more = ::Module32NextW(snapshot.get(), &module)) {
        // The loader's full path.
        const std::wstring_view loaded(module.szExePath, ::wcsnlen(module.szExePath, MAX_PATH));
        for (std::size_t i = 0; i < libraries.size() && i < first; ++i) {
            if (SameName(loaded, libraries[i]))
                first = i;
        }
    }
    return first;
}

} // namespace

SystemRestartManager::SystemRestartManager() {
    RestartManagerCalls bound;
    if (library_.Bind(bound.startSession, "RmStartSession") &&
        library_.Bind(bound.registerResources, "RmRegisterResources") &&
        library_.Bind(bound.getList, "RmGetList") && library_.Bind(bound.endSession, "RmEndSession"))
        calls_ = bound;
}

std::vector<RunningProgram> ProgramsUsingFiles(const std::vector<std::wstring>& files,
                                               const RestartManagerCalls& calls) {
    // Not this program, which asks: whatever it holds it lets go of before it asks again.
    const DWORD self = ::GetCurrentProcessId();
    DWORD ownSession = 0;
    ::ProcessIdToSessionId(self, &ownSession);
    // One spelling for each: the Restart Manager and the loader take full paths.
    std::vector<std::wstring> paths;
    for (const std::wstring& file : files)
        paths.push_back(NormalizedPath(FullPath(file)));
    std::vector<RunningProgram> programs = ProgramsHoldingFiles(paths, calls, self, ownSession);
    auto& application = Application::Instance();
    ForEachProcess([&](const PROCESSENTRY32W& process) {
        const DWORD id = process.th32ProcessID;
        // A module snapshot of process 0 would be one of this process.
        if (id == self || id == 0)
            return;
        const std::size_t file = FirstLoaded(id, paths);
        const auto named = std::ranges::find(programs, id, &RunningProgram::id);
        if (named != programs.end()) {
            named->file = file;
        } else if (file != RunningProgram::kSomeFile) {
            DWORD session = ownSession; // unless the system tells
            ::ProcessIdToSessionId(id, &session);
            programs.push_back({FieldText(process.szExeFile), id, OtherSession(session, ownSession), file});
        }
        // A snapshot takes some milliseconds, and a machine may run hundreds of processes: the window
        // keeps answering meanwhile, as it does between the files of the copy.
        application.ProcessMessages();
    });
    return programs;
}

} // namespace toolkit
