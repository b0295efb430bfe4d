// user_program.exe <window> <log>: the program an administrator turns to while the installation runs,
// a mail client or a browser. Once the given window (the install button) is disabled, it shows a
// window of its own, takes the foreground and writes down every key that reaches it.
#include "standins/standin_protocol.h"
#include "support/text_io.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

const wchar_t* logPath = nullptr;

void Log(const std::string& event) {
    testing_support::AppendLine(logPath, event);
}

// Polls until condition() holds or the time is up; returns the last answer.
template <typename Condition> bool PollUntil(Condition condition, DWORD milliseconds) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        if (condition())
            return true;
        if (::GetTickCount64() >= deadline)
            return false;
        ::Sleep(10);
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        Log("key " + std::to_string(wParam));
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, msg, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    if (__argc != 3)
        return 2;
    const auto watched =
        reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(__wargv[1], nullptr, 10)));
    logPath = __wargv[2];
    if (!::IsWindow(watched))
        return 3;
    if (!PollUntil([&] { return !::IsWindowEnabled(watched); }, standin::kUserProgramLifetimeMs))
        return 4;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"TUserProgram";
    if (!::RegisterClassExW(&windowClass))
        return 3;
    const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Mail", WS_OVERLAPPEDWINDOW, 80, 80,
                                          480, 320, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 3;
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    ::UpdateWindow(window);
    // The log begins once the window has the foreground, or has given up on it: whoever waits for
    // the log to exist knows it is in front.
    Log(PollUntil([&] { return ::GetForegroundWindow() == window; }, 5000) ? "foreground" : "background");

    // The timer bounds a program that its test forgot to end.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, standin::kUserProgramLifetimeMs, nullptr);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.wParam == timer)
            break;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::KillTimer(nullptr, timer);
    return 0;
}
