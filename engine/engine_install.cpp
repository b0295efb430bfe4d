#include "engine/engine_install.h"

#include "engine/engine_api.h"
#include "engine/folder_copy.h"
#include "engine/process_run.h"
#include "toolkit/library_loader.h"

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
    EngineApi api;
    const DBIResult status = api.Init();
    api.ReleaseLibrary();
    api.Exit();
    return status == kDbiOk;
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

    std::wstring engineFolder = ExpandEnvPath(L"%CommonProgramFiles%\\Borland Shared\\BDE");
    CreateFolderTree(engineFolder);
    ::Sleep(10);
    CopyFolder(payloadFolder, engineFolder);
    ::Sleep(10);

    if (engineFolder.back() != L'\\')
        engineFolder += L'\\';
    const std::wstring archive = Quoted(engineFolder + L"bdeinst.cab");
    const std::wstring library = Quoted(engineFolder + L"BdeInst.dll");

    ::DeleteFileW((engineFolder + L"IDAPI32.CFG").c_str()); // ignore errors: usually there is none

    // By full path: a bare name would also be looked up in the current and the program's folder,
    // and this tool runs with administrator rights.
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty())
        return true;
    ShellExecuteAndWait(nullptr, system + L"\\expand.exe", archive + L" " + library, L"", SW_HIDE);
    ShellExecuteAndWait(nullptr, system + L"\\regsvr32.exe", L"/s " + library, L"", SW_SHOW);
    return true;
}

} // namespace engine
