#pragma once
// The report of an installation that left no working engine: what went wrong, in the order it
// happened, and what the administrator can do about it. The tool writes no log, so this is all an
// administrator has to go on.

#include "engine/engine_install.h"
#include "toolkit/programs_in_use.h"

#include <string>
#include <string_view>

// The first line stays "BDE のインストールに失敗しました"; after a blank line one line per cause, each
// naming the file or the program and its code, then what to do about the first cause. Below a cause
// whose remedy is to close a program, the programs that this machine shows using its file or the
// engine, each with its process id. Asked of the machine now that the deployment is over, through the
// system's Restart Manager or the calls given.
std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe);
std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                           const toolkit::RestartManagerCalls& restartManager);

// The system's message for an error code in the user's language, on one line, with file where it has
// its insert; other inserts, and that one without a file, are left out. Empty when the system has none.
std::wstring SystemMessage(DWORD error, std::wstring_view file = {});
