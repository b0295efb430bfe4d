// sleeper.exe <milliseconds> [log]: a console program that ends after the given time.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// One open-append-close per line, so a reader sees each line as soon as it is written.
void Log(const wchar_t* path, const char* event) {
    if (path == nullptr)
        return;
    HANDLE file =
        ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = std::string(event) + " " + std::to_string(::GetTickCount()) + "\r\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    wchar_t* end = nullptr;
    const unsigned long milliseconds = std::wcstoul(argv[1], &end, 10);
    if (end == argv[1] || *end != L'\0')
        return 2;
    const wchar_t* log = argc >= 3 ? argv[2] : nullptr;
    Log(log, "start");
    ::Sleep(milliseconds);
    Log(log, "end");
    return 0;
}
