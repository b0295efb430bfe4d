// Start-up: the application object, the main window, the message loop.
#include "app/main_window.h"

#include "toolkit/application.h"
#include "toolkit/com_apartment.h"
#include "toolkit/library_loader.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>

// The C++ runtime's default terminate handler prints the type of an uncaught exception, and its
// name demangler is a sixth of the program. No exception goes uncaught here (window procedures hand
// them to the error display), so ending at once loses nothing.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
} // namespace __gnu_cxx

namespace {

// The programs the installation starts (elevated, as this one is) inherit the working folder, and
// their own loads by bare name may look there: often the download folder or the share the tool came
// from. The system folder is one that only administrators can write to. Nothing here reads relative
// paths, so nothing else changes.
void LeaveWorkingFolder() {
    const std::wstring system = toolkit::SystemFolder();
    if (!system.empty())
        ::SetCurrentDirectoryW(system.c_str());
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before any library is loaded by name, ours or the system's on our behalf.
    toolkit::RestrictLibrarySearch();
    LeaveWorkingFolder();
    // Before the first shell call; released when the program ends.
    const toolkit::ComApartment com;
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
