// sleeper.exe <milliseconds> [log [exit code]]: a console program that ends after the given time.
#include "support/text_io.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void Log(const wchar_t* path, const char* event) {
    if (path != nullptr && *path != L'\0')
        testing_support::AppendLine(path, std::string(event) + " " + std::to_string(::GetTickCount()));
}

// A whole decimal number, or false.
bool ReadNumber(const wchar_t* text, unsigned long& number) {
    wchar_t* end = nullptr;
    number = std::wcstoul(text, &end, 10);
    return end != text && *end == L'\0';
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    unsigned long milliseconds = 0;
    unsigned long exitCode = 0;
    if (argc < 2 || argc > 4 || !ReadNumber(argv[1], milliseconds) ||
        (argc == 4 && !ReadNumber(argv[3], exitCode)))
        return 2;
    const wchar_t* log = argc >= 3 ? argv[2] : nullptr;
    Log(log, "start");
    ::Sleep(milliseconds);
    Log(log, "end");
    return static_cast<int>(exitCode);
}
