#pragma once
// The reports of an installation that did not do everything: one that left no working engine, and one
// whose engine works but lacks payload files or settings. What went wrong, in the order it happened,
// and what the administrator can do about it. The tool writes no log, so this is all an administrator
// has to go on.

#include "engine/engine_config.h"
#include "engine/engine_install.h"
#include "toolkit/programs_in_use.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A setting not stored, and why: the path (engine notation), the node and the value it should have, and
// where the engine's write stopped; or, for a folder that the shell could not name, the shell's answer,
// and then nothing was written.
struct SettingNotStored {
    std::wstring path;
    std::wstring node;
    std::wstring value;
    engine::ConfigWrite write;
    HRESULT noFolder = S_OK;
};

// The first line stays "BDE のインストールに失敗しました"; after a blank line one line per cause, each
// naming the file or the program and its code, then what to do about the first cause. Below a cause
// whose remedy is to close a program, the programs that this machine shows using its file or the
// engine, each with its process id, each program once. Asked of the machine now that the deployment is
// over, once for all the causes, through the system's Restart Manager or the calls given.
std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe);
std::wstring FailureReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                           const toolkit::RestartManagerCalls& restartManager);

// The engine works, but the deployment did not do everything (an entry not copied, the expander or the
// registration tool failed, no installer library) or settings were not stored: the first line says so,
// then each step that failed as the failure report names it, with the programs that hold its file or
// run the engine (probe's), each setting not stored with its value and why, the engine's version, and
// what to do. An account of no deployment (settings alone) names no step.
std::wstring IncompleteReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                              const std::vector<SettingNotStored>& settings, const std::wstring& version);
std::wstring IncompleteReport(const engine::DeploymentAccount& deployment, const engine::EngineProbe& probe,
                              const std::vector<SettingNotStored>& settings, const std::wstring& version,
                              const toolkit::RestartManagerCalls& restartManager);

// Whether a press of the install button may store the setting: not when its value is too long for the
// engine or has a character that the engine's code page lacks, nor when no documents folder is named; those
// are the administrator's to set in BDE Administrator, as the report says.
bool PressCanStore(const SettingNotStored& setting);

// The system's message for an error code in the user's language, on one line, with file where it has
// its insert; other inserts, and that one without a file, are left out. Empty when the system has none.
std::wstring SystemMessage(DWORD error, std::wstring_view file = {});

// "エラー <code>: <the system's message>", the code in decimal, or in hexadecimal from 0x80000000 up (an
// HRESULT, an exception), as Windows shows each.
std::wstring SystemError(DWORD error, std::wstring_view file = {});

// A running program as the reports name it, on a line of its own: "  <name> (プロセス ID <id>)", with
// "、セッション ID <n>" inside the brackets for one in another session than this program's.
std::wstring ProgramLine(const std::wstring& name, DWORD id,
                         std::optional<DWORD> otherSession = std::nullopt);
