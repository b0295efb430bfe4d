#pragma once
// Starting an external program through the shell and waiting for it with the window kept alive.

#include <windows.h>

#include <string>

namespace engine {

// Starts file through the shell and returns once the started program has ended, pumping the
// thread's messages between short waits. A program that cannot be started returns at once.
// The program's exit code is not read.
void ShellExecuteAndWait(HWND owner, const std::wstring& file, const std::wstring& parameters,
                         const std::wstring& verb, int showCommand);

} // namespace engine
