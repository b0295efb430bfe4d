// desktop_holder.exe <file>: keeps the Wine prefix's desktop for a whole test run. Wine's desktop
// process (explorer.exe /desktop) is started by the first program that needs it, keeps that program's
// standard output and error as its own, and ends a second after its last program. A test that started
// it would leave CTest waiting on its output until the run ends; started here, with the session's own
// output, it stays for the run. Creates <file> once the desktop is there, then waits until the Wine
// session ends it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR readyFile, int) {
    if (::GetDesktopWindow() == nullptr)
        return 1;
    const HANDLE ready = ::CreateFileW(readyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    ::CloseHandle(ready);
    ::Sleep(INFINITE);
    return 0;
}
