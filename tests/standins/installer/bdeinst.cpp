// Stand-in for the engine's installer library: registering it "installs" the stand-in engine
// into the library's own folder. What it does and logs is described in standin_protocol.h.
#include "engine/engine_registry.h"
#include "standins/installer/installer_dialog.h"
#include "standins/standin_protocol.h"
#include "support/engine_key.h"
#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/handles.h"
#include "toolkit/text.h"

#include <windows.h>

#include <string>

namespace {

constexpr int kEngineResource = 1; // RCDATA: the stand-in engine library

using namespace standin::installer;
using testing_support::EnvironmentValue;

// The folder this library was loaded from, without a trailing delimiter.
std::wstring OwnFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(ThisModule(), buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

// True only if every byte was written; an existing file is replaced.
bool WriteWholeFile(const std::wstring& path, const void* data, DWORD size) {
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), data, size, &written, nullptr) && written == size;
}

bool WriteEngine(const std::wstring& folder) {
    const HMODULE module = ThisModule();
    // Type 10 is RT_RCDATA, raw bytes that are stored unchanged.
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(kEngineResource), MAKEINTRESOURCEW(10));
    if (resource == nullptr)
        return false;
    const HGLOBAL loaded = ::LoadResource(module, resource);
    // The pointer refers to the loaded module itself, so there is nothing to free.
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    return data &&
           WriteWholeFile(folder + L"\\" + engine::kLibraryName, data, ::SizeofResource(module, resource));
}

// The store goes beside the engine library, where the engine looks for it. Registering again
// resets nodes that were modified in the meantime.
bool SeedNodes(const std::wstring& folder) {
    const std::string store = standin::SeedNodeStore();
    return WriteWholeFile(folder + L"\\" + standin::kNodeStoreName, store.data(),
                          static_cast<DWORD>(store.size()));
}

// Starts a program of the installer's own and waits for it to end.
void RunChild(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line buffer, which is why commandLine is taken by
    // value and passed as writable data.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        Log(L"failed child " + commandLine);
        return;
    }
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    Log(L"child started");
    // This wait handles no messages, unlike WaitForCue. A child that outlasts it is ended with
    // exit code 1, and registration carries on.
    if (::WaitForSingleObject(process.get(), standin::kDialogWaitMs) != WAIT_OBJECT_0) {
        Log(L"child timeout");
        ::TerminateProcess(process.get(), 1);
        return;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.get(), &exitCode);
    Log(L"child ended " + std::to_wstring(exitCode));
}

// Takes its time until the test's cue file is there, with its messages flowing.
void WaitForCue(const std::wstring& cue) {
    Log(L"waiting for cue");
    const ULONGLONG deadline = ::GetTickCount64() + standin::kDialogWaitMs;
    // The cue is looked for before the deadline is tested, so at least one look is taken. A
    // timeout is only logged; the caller goes on as if the cue had come.
    while (!testing_support::Exists(cue)) {
        if (::GetTickCount64() >= deadline) {
            Log(L"cue timeout");
            return;
        }
        PumpMessages(20);
    }
    Log(L"cue");
}

} // namespace

// The files and the registry entry come first, then the dialog, child, delay and cue in that
// order, so a test that steps in during those waits finds the installation attempted already.
extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    const std::wstring folder = OwnFolder();
    // Looked up before anything is written, so the log shows the folder as the caller left it.
    const bool configPresent = testing_support::Exists(folder + L"\\IDAPI32.CFG");
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    Log(std::wstring(L"register cfg=") + (configPresent ? L"present" : L"absent") + L" cmdline=" +
        ::GetCommandLineW() + L"\tcwd=" + current);

    // A failure in any of these three steps is logged but does not change the result; only the
    // marker below makes registration fail.
    if (!WriteEngine(folder))
        Log(L"failed engine");
    if (!SeedNodes(folder))
        Log(L"failed nodes");
    if (!testing_support::SetEngineLibraryFolder(folder))
        Log(L"failed DLLPATH");

    ShowDialogIfAsked();
    const std::wstring child = EnvironmentValue(standin::kInstallerChildVariable);
    if (!child.empty())
        RunChild(child);
    const std::wstring delay = EnvironmentValue(standin::kInstallerDelayVariable);
    // Text that does not start with a number counts as 0 milliseconds.
    if (!delay.empty())
        PumpMessages(static_cast<DWORD>(std::wcstoul(delay.c_str(), nullptr, 10)));

    if (const std::wstring cue = EnvironmentValue(standin::kInstallerCueVariable); !cue.empty())
        WaitForCue(cue);
    // Checked last, so a test can still create or remove the marker during the waits above. E_FAIL
    // undoes nothing: what was written stays in place.
    if (const std::wstring marker = EnvironmentValue(standin::kInstallerFailMarkerVariable);
        !marker.empty() && testing_support::Exists(marker)) {
        Log(L"failed on purpose");
        return E_FAIL;
    }
    Log(L"registered");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    return S_OK;
}
