#pragma once
// A program's exit code as Windows shows it: from 0x80000000 up it is a status or an HRESULT (a
// crash's exception code among them), shown in hexadecimal; below, a number the program chose.

#include <windows.h>

#include <string>

namespace toolkit {

// Whether the code is a status rather than a program's own number: what ended a program that
// crashed, or was ended by the system.
constexpr bool IsStatusExitCode(DWORD code) {
    return code >= 0x80000000;
}

// "0xC0000005" for a status, "3" for a program's own number.
std::wstring ExitCodeText(DWORD code);

} // namespace toolkit
