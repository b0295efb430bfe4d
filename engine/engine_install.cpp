#include "engine/engine_install.h"

#include "engine/engine_api.h"
#include "engine/folder_copy.h"
#include "engine/process_run.h"
#include "toolkit/library_loader.h"
#include "toolkit/paths.h"

#include <windows.h>

#include <cwchar>

namespace engine {

namespace {

// Enclosed in double quotes, inner quotes doubled, so the path stays one argument.
std::wstring Quoted(const std::wstring& path) {
    std::wstring quoted = L"\"";
    for (const wchar_t c : path) {
        if (c == L'"')
            quoted += L'"';
        quoted += c;
    }
    return quoted + L'"';
}

} // namespace

bool ProbeBdeEngine() {
    const EngineSession engine;
    return engine.Started();
}

std::wstring ExpandEnvPath(const std::wstring& text) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH);
    // A cut or unexpanded path could name another folder, even one below the current directory.
    if (needed == 0 || needed > MAX_PATH)
        return {};
    return std::wstring(buffer, ::wcsnlen(buffer, MAX_PATH));
}

bool InstallBdeFiles(const std::wstring& payloadFolder) {
    if (ProbeBdeEngine())
        return false;

    const std::wstring engineFolder = ExpandEnvPath(L"%CommonProgramFiles%\\Borland Shared\\BDE");
    // Made before the copy checks its paths, in the engine installer's order: a copy that rejects them
    // leaves this folder behind, empty.
    CreateFolderTree(engineFolder);
    // The engine installer's timing: a short pause before the copy and one after it.
    ::Sleep(10);
    CopyFolder(payloadFolder, engineFolder);
    ::Sleep(10);

    const std::wstring archive = Quoted(toolkit::JoinPath(engineFolder, L"bdeinst.cab"));
    const std::wstring library = Quoted(toolkit::JoinPath(engineFolder, L"BdeInst.dll"));

    // ignore errors: usually there is none
    ::DeleteFileW(toolkit::JoinPath(engineFolder, L"IDAPI32.CFG").c_str());

    // By full path: a bare name would also be looked up in the current and the program's folder,
    // and this tool runs with administrator rights.
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty())
        return true;
    ShellExecuteAndWait(nullptr, toolkit::JoinPath(system, L"expand.exe"), archive + L" " + library, L"",
                        SW_HIDE);
    ShellExecuteAndWait(nullptr, toolkit::JoinPath(system, L"regsvr32.exe"), L"/s " + library, L"", SW_SHOW);
    return true;
}

} // namespace engine
