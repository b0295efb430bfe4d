#pragma once
// Starting an external program through the shell and waiting for it with the window kept alive.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace engine {

// text enclosed in double quotes, inner quotes doubled, so that a command line keeps it one argument.
std::wstring Quoted(const std::wstring& text);

// What became of a program the shell was asked to start, for the failure report only.
struct ProgramRun {
    bool started = false;
    DWORD launchError = ERROR_SUCCESS; // the shell's error when it could not start the program
    std::optional<DWORD> exitCode;     // none for a launch without a process of its own

    // Whether the program was asked for at all: a deployment that stopped before it did not.
    bool Attempted() const { return started || launchError != ERROR_SUCCESS; }
};

// What the caller does with the started program's process before the wait begins (it may be null:
// a launch without a process of its own).
using ProgramStarted = std::function<void(HANDLE process)>;

// Starts file through the shell and returns once the started program has ended, pumping the
// thread's messages between short waits. A program that cannot be started returns at once.
ProgramRun ShellExecuteAndWait(HWND owner, const std::wstring& file, const std::wstring& parameters,
                               const std::wstring& verb, int showCommand, const ProgramStarted& started = {});

} // namespace engine
