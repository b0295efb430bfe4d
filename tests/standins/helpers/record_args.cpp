// record_args.exe <log> [arguments...]: writes down how it was started, then exits.
#include "support/text_io.h"

#include <windows.h>

#include <string>

namespace {

void Append(HANDLE file, const std::wstring& text) {
    // Takes one line without its line break. Successive calls on the same handle continue where
    // the last one stopped.
    const std::string line = testing_support::Narrow(text + L"\r\n");
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc < 2)
        return 2;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    wchar_t folder[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, folder);

    // Written whole, then closed: a reader that sees "done" has everything.
    HANDLE file = ::CreateFileW(__wargv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    // The raw command line shows the quoting that the split arguments below have lost.
    Append(file, L"cmdline " + std::wstring(::GetCommandLineW()));
    // Starts at 2, behind the program's name and the log path.
    for (int index = 2; index < __argc; ++index)
        Append(file, L"arg " + std::wstring(__wargv[index]));
    // wShowWindow means something only when the starter set STARTF_USESHOWWINDOW; "none" keeps an
    // unset value apart from a real 0, which is SW_HIDE.
    Append(file, L"show " + ((startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_wstring(startup.wShowWindow)
                                                                      : std::wstring(L"none")));
    Append(file, L"cwd " + std::wstring(folder));
    Append(file, L"done");
    ::CloseHandle(file);
    return 0;
}
