#include "toolkit/exit_code.h"

namespace toolkit {

std::wstring ExitCodeText(DWORD code) {
    // By the system's formatter: the C runtime's would add its whole wide printf to the program.
    wchar_t text[16] = {};
    const int written = ::wsprintfW(text, IsStatusExitCode(code) ? L"0x%08lX" : L"%lu", code);
    return std::wstring(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

} // namespace toolkit
