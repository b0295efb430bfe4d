#include "engine/process_run.h"

#include "toolkit/application.h"
#include "toolkit/handles.h"

#include <shellapi.h>

namespace engine {

// The structure as a 32-bit shell expects it; a different size would be rejected.
static_assert(sizeof(SHELLEXECUTEINFOW) == 60);

void ShellExecuteAndWait(HWND owner, const std::wstring& file, const std::wstring& parameters,
                         const std::wstring& verb, int showCommand) {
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
    // The shell's verdict is read from hInstApp, not from the boolean.
    ::ShellExecuteExW(&info);
    if (reinterpret_cast<INT_PTR>(info.hInstApp) <= 32)
        return;

    // Closed on every path, also when a dispatched message raises.
    const toolkit::UniqueHandle process(info.hProcess);
    auto& application = toolkit::Application::Instance();
    // While it is waited for, the hooks that the pumping runs can tell this program's windows, and
    // those of the programs it starts, from anyone else's.
    const toolkit::AwaitedProcess awaited(application, process.get());

    // A console program, or a launch without a process handle, ends this wait at once.
    DWORD started;
    do {
        started = ::WaitForInputIdle(process.get(), 50);
        application.ProcessMessages();
    } while (started == WAIT_TIMEOUT);

    while (::WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT)
        application.ProcessMessages();
}

} // namespace engine
