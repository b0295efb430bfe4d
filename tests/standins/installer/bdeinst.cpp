// Stand-in for the engine's installer library: registering it "installs" the stand-in engine
// into the library's own folder. What it does and logs is described in standin_protocol.h.
#include "engine/engine_registry.h"
#include "standins/standin_protocol.h"
#include "support/engine_key.h"
#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/handles.h"
#include "toolkit/text.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kEngineResource = 1; // RCDATA: the stand-in engine library

using testing_support::EnvironmentValue;

void Log(const std::wstring& line) {
    testing_support::AppendLine(EnvironmentValue(standin::kInstallerLogVariable), toolkit::ToAnsi(line));
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The folder this library was loaded from, without a trailing delimiter.
std::wstring OwnFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(ThisModule(), buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

bool WriteWholeFile(const std::wstring& path, const void* data, DWORD size) {
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), data, size, &written, nullptr) && written == size;
}

bool WriteEngine(const std::wstring& folder) {
    const HMODULE module = ThisModule();
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(kEngineResource), MAKEINTRESOURCEW(10));
    if (resource == nullptr)
        return false;
    const HGLOBAL loaded = ::LoadResource(module, resource);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    return data &&
           WriteWholeFile(folder + L"\\" + engine::kLibraryName, data, ::SizeofResource(module, resource));
}

bool SeedNodes(const std::wstring& folder) {
    const std::string store = standin::SeedNodeStore();
    return WriteWholeFile(folder + L"\\" + standin::kNodeStoreName, store.data(),
                          static_cast<DWORD>(store.size()));
}

// Dispatches this thread's messages until done is set or the time is up.
void PumpMessages(DWORD milliseconds, const bool* done = nullptr) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done != nullptr && *done)
            return;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
}

LRESULT CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        if (auto* confirmed = reinterpret_cast<bool*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            *confirmed = true;
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A visible top-level window of the installer's dialog class, waiting for Enter like its OK button.
void ShowDialog(const std::wstring& className) {
    const HMODULE module = ThisModule();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DialogProcedure;
    windowClass.hInstance = module;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className.c_str();
    if (!::RegisterClassW(&windowClass)) {
        Log(L"failed dialog class " + className);
        return;
    }
    bool confirmed = false;
    {
        const toolkit::UniqueWindow dialog(::CreateWindowExW(0, className.c_str(), L"BDE Setup",
                                                             WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 360,
                                                             160, nullptr, nullptr, module, &confirmed));
        if (!dialog) {
            Log(L"failed dialog window " + className);
        } else {
            Log(L"dialog " + className + L" shown");
            PumpMessages(standin::kDialogWaitMs, &confirmed);
            Log(L"dialog " + className + (confirmed ? L" confirmed" : L" timeout"));
        }
    }
    ::UnregisterClassW(className.c_str(), module);
}

// Waits until the file exists, so that the dialogs come after whatever the test has made it wait for.
void WaitForDialogCue(const std::wstring& file) {
    const ULONGLONG deadline = ::GetTickCount64() + standin::kDialogWaitMs;
    while (!testing_support::Exists(file)) {
        if (::GetTickCount64() >= deadline) {
            Log(L"failed dialog cue " + file);
            return;
        }
        ::Sleep(10);
    }
}

// One dialog of each comma-separated class, one after the other.
void ShowDialogs(const std::wstring& classes) {
    for (std::size_t begin = 0; begin <= classes.size();) {
        const std::size_t end = std::min(classes.find(L',', begin), classes.size());
        ShowDialog(classes.substr(begin, end - begin));
        begin = end + 1;
    }
}

// Starts a program of the installer's own and waits for it to end.
void RunChild(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        Log(L"failed child " + commandLine);
        return;
    }
    const toolkit::UniqueHandle process(info.hProcess);
    const toolkit::UniqueHandle thread(info.hThread);
    Log(L"child started");
    if (::WaitForSingleObject(process.get(), standin::kDialogWaitMs) != WAIT_OBJECT_0) {
        Log(L"child timeout");
        ::TerminateProcess(process.get(), 1);
        return;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.get(), &exitCode);
    Log(L"child ended " + std::to_wstring(exitCode));
}

} // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    const std::wstring folder = OwnFolder();
    const bool configPresent = testing_support::Exists(folder + L"\\IDAPI32.CFG");
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    Log(std::wstring(L"register cfg=") + (configPresent ? L"present" : L"absent") + L" cmdline=" +
        ::GetCommandLineW() + L"\tcwd=" + current);

    if (!WriteEngine(folder))
        Log(L"failed engine");
    if (!SeedNodes(folder))
        Log(L"failed nodes");
    if (!testing_support::SetEngineLibraryFolder(folder))
        Log(L"failed DLLPATH");

    const std::wstring dialogClasses = EnvironmentValue(standin::kInstallerDialogVariable);
    if (!dialogClasses.empty()) {
        const std::wstring cue = EnvironmentValue(standin::kInstallerDialogCueVariable);
        if (!cue.empty())
            WaitForDialogCue(cue);
        ShowDialogs(dialogClasses);
    }
    const std::wstring child = EnvironmentValue(standin::kInstallerChildVariable);
    if (!child.empty())
        RunChild(child);
    const std::wstring delay = EnvironmentValue(standin::kInstallerDelayVariable);
    if (!delay.empty())
        PumpMessages(static_cast<DWORD>(std::wcstoul(delay.c_str(), nullptr, 10)));

    Log(L"registered");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    return S_OK;
}
