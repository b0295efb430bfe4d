#pragma once
// What the installer stand-ins share: their log, and the engine installer's dialogs, which the one that
// installs and the one whose registration fails both show when a test asks for them
// (standin::kInstallerDialogVariable).
#include "standins/standin_protocol.h"
#include "support/folder_tree.h"
#include "support/text_io.h"
#include "toolkit/handles.h"
#include "toolkit/text.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace standin::installer {

inline void Log(const std::wstring& line) {
    testing_support::AppendLine(testing_support::EnvironmentValue(kInstallerLogVariable),
                                toolkit::ToAnsi(line));
}

// The library that holds this code.
inline HMODULE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// Dispatches this thread's messages until done is set or the time is up.
inline void PumpMessages(DWORD milliseconds, const bool* done = nullptr) {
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

inline LRESULT CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
inline void ShowDialog(const std::wstring& className) {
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
    // With a box it comes up disabled, so that the tool never sees it able to take a key before the
    // box is there.
    const bool withBox = !testing_support::EnvironmentValue(kInstallerDialogBoxVariable).empty();
    {
        const toolkit::UniqueWindow dialog(::CreateWindowExW(
            0, className.c_str(), L"BDE Setup", WS_OVERLAPPEDWINDOW | (withBox ? WS_DISABLED : WS_VISIBLE),
            100, 100, 360, 160, nullptr, nullptr, module, &confirmed));
        if (!dialog) {
            Log(L"failed dialog window " + className);
        } else {
            Log(L"dialog " + className + L" shown");
            if (withBox) {
                // A question of the installer's own: the user's to answer, never the tool's. Under
                // Wine a key sent to the dialog meanwhile reaches it, disabled as it is.
                ::ShowWindow(dialog.get(), SW_SHOW);
                const int answer = ::MessageBoxW(dialog.get(), L"Install the BDE into this folder?",
                                                 kInstallerBoxCaption, MB_OKCANCEL | MB_ICONQUESTION);
                Log(L"box ended " + std::to_wstring(answer));
                if (confirmed)
                    Log(L"dialog " + className + L" got Enter under its box");
                // The box gives back only what it took: the dialog was disabled before it.
                ::EnableWindow(dialog.get(), TRUE);
            }
            PumpMessages(kDialogWaitMs, &confirmed);
            Log(L"dialog " + className + (confirmed ? L" confirmed" : L" timeout"));
        }
    }
    ::UnregisterClassW(className.c_str(), module);
}

// Waits until the file exists, so that the dialogs come after whatever the test has made it wait for.
inline void WaitForDialogCue(const std::wstring& file) {
    const ULONGLONG deadline = ::GetTickCount64() + kDialogWaitMs;
    while (!testing_support::Exists(file)) {
        if (::GetTickCount64() >= deadline) {
            Log(L"failed dialog cue " + file);
            return;
        }
        ::Sleep(10);
    }
}

// The dialogs of the classes the test names, one after the other, once their cue is there.
inline void ShowDialogIfAsked() {
    const std::wstring classes = testing_support::EnvironmentValue(kInstallerDialogVariable);
    if (classes.empty())
        return;
    if (const std::wstring cue = testing_support::EnvironmentValue(kInstallerDialogCueVariable); !cue.empty())
        WaitForDialogCue(cue);
    for (std::size_t begin = 0; begin <= classes.size();) {
        const std::size_t end = std::min(classes.find(L',', begin), classes.size());
        ShowDialog(classes.substr(begin, end - begin));
        begin = end + 1;
    }
}

} // namespace standin::installer
