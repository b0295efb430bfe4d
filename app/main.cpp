// Start-up: the application object, the main window, the message loop.
#include "app/main_window.h"

#include "toolkit/application.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdlib>

// The C++ runtime's default terminate handler prints the type of an uncaught exception, and its
// name demangler is a sixth of the program. No exception goes uncaught here (window procedures hand
// them to the error display), so ending at once loses nothing.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx

namespace {

// Keeps the current folder (and the payload folder) out of every library search. Looked up at
// run time: a Windows 7 without its loader update lacks the call and would refuse to start.
void RestrictLibrarySearch() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                                         ::GetProcAddress(kernel, "SetDefaultDllDirectories"))
                                   : nullptr;
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        ::SetDllDirectoryW(L"");
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictLibrarySearch();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    auto& application = toolkit::Application::Instance();
    try {
        application.Initialize();
        application.MainFormOnTaskBar = true;
        application.CreateForm<TForm1>();
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
    application.Run();
    return 0;
}
