// enter_counter.exe <log>: writes down every synthesised press of the Enter key on this desktop,
// whichever program sent it and wherever it went, with a low-level keyboard hook.
#include "standins/standin_protocol.h"

#include <windows.h>

#include <string>

namespace {

const wchar_t* logPath = nullptr;

// One open-append-close per line, so a reader sees each line as soon as it is written.
void Log(const std::string& event) {
    HANDLE file =
        ::CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = event + "\r\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN)) {
        const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (key.vkCode == VK_RETURN && (key.flags & LLKHF_INJECTED))
            Log("enter " + std::to_string(key.time));
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    if (__argc != 2)
        return 2;
    logPath = __wargv[1];
    const HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHook, instance, 0);
    if (!hook)
        return 3;
    // The hook runs on this thread, inside its message loop; the timer bounds a forgotten counter.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, standin::kEnterCounterLifetimeMs, nullptr);
    Log("ready");

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.wParam == timer)
            break;
        ::DispatchMessageW(&message);
    }
    ::UnhookWindowsHookEx(hook);
    ::KillTimer(nullptr, timer);
    Log("done");
    return 0;
}
