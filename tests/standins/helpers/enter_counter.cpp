// enter_counter.exe <log>: writes down every synthesised press of the Enter key on this desktop,
// whichever program sent it and wherever it went, with a low-level keyboard hook.
#include "standins/standin_protocol.h"
#include "support/text_io.h"

#include <windows.h>

#include <string>

namespace {

const wchar_t* logPath = nullptr;

void Log(const std::string& event) {
    testing_support::AppendLine(logPath, event);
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
