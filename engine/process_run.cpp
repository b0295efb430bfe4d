#include "engine/process_run.h"

#include "toolkit/application.h"
#include "toolkit/handles.h"

#include <shellapi.h>

namespace engine {

// The structure as a 32-bit shell expects it; a different size would be rejected.
static_assert(sizeof(SHELLEXECUTEINFOW) == 60);

namespace {

// The shell's own codes up to 32 that are no system error codes, as the system errors they stand for.
DWORD LaunchError(INT_PTR instance) {
    switch (instance) {
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_OOM:
    case ERROR_BAD_FORMAT:
        return static_cast<DWORD>(instance); // the same numbers as the system's
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

std::wstring Quoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"')
            quoted += L'"';
        quoted += c;
    }
    return quoted + L'"';
}

ProgramRun ShellExecuteAndWait(HWND owner, const std::wstring& file, const std::wstring& parameters,
                               const std::wstring& verb, int showCommand, const ProgramStarted& started) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner;
    // Empty texts go as pointers to empty text: an empty verb selects the default action.
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = showCommand;
    // The shell's verdict is read from hInstApp, not from the boolean; its error, where it sets one,
    // is the more exact.
    const DWORD error = ::ShellExecuteExW(&info) ? ERROR_SUCCESS : ::GetLastError();
    const auto instance = reinterpret_cast<INT_PTR>(info.hInstApp);
    if (instance <= 32)
        return {false, error != ERROR_SUCCESS ? error : LaunchError(instance), std::nullopt};

    // Closed on every path, also when a dispatched message raises.
    const toolkit::UniqueHandle process(info.hProcess);
    if (started)
        started(process.get());
    auto& application = toolkit::Application::Instance();
    // While it is waited for, the hooks that the pumping runs can tell this program's windows, and
    // those of the programs it starts, from anyone else's.
    const toolkit::AwaitedProcess awaited(application, process.get());

    // Each slice of both waits ends with the hooks run once, whether a message came or not: while
    // another program is in front, the started program's windows send this one none.
    const auto endSlice = [&] {
        application.ProcessMessages();
        application.NotifyWaitSlice();
    };
    // A console program, or a launch without a process handle, ends this wait at once.
    DWORD idle;
    do {
        idle = ::WaitForInputIdle(process.get(), 50);
        endSlice();
    } while (idle == WAIT_TIMEOUT);

    while (::WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT)
        endSlice();

    ProgramRun run{true, ERROR_SUCCESS, std::nullopt};
    DWORD exitCode = 0;
    if (process && ::GetExitCodeProcess(process.get(), &exitCode))
        run.exitCode = exitCode;
    return run;
}

} // namespace engine
