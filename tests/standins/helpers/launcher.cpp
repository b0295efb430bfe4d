// launcher.exe <command line>: starts the program of the command line and ends at once, as a setup
// program ends that leaves one of its own running.
#include <windows.h>

#include <string>

int wmain(int, wchar_t**) {
    // Everything after this program's own name, as the command line gives it.
    std::wstring line = ::GetCommandLineW();
    std::size_t start = 0;
    if (!line.empty() && line[0] == L'"')
        start = line.find(L'"', 1) + 1;
    else
        start = line.find(L' ');
    if (start == 0 || start == std::wstring::npos)
        return 2;
    std::wstring command = line.substr(line.find_first_not_of(L' ', start));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return 3;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
}
