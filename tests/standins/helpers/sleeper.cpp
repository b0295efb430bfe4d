// sleeper.exe <milliseconds> [log]: a console program that ends after the given time.
#include "support/text_io.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void Log(const wchar_t* path, const char* event) {
    if (path != nullptr)
        testing_support::AppendLine(path, std::string(event) + " " + std::to_string(::GetTickCount()));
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
