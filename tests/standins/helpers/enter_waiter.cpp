// enter_waiter.exe <class> <visible|hidden|stays|disabled|minimised> <log> [title]: a top-level window
// of the given class that waits for the Enter key, as the engine installer's dialogs do, or ("stays")
// one that logs every Enter and stays open, as a dialog does that the key did not close. "disabled" and
// "minimised" show it so, until the test enables or restores it.
#include "standins/standin_protocol.h"
#include "support/text_io.h"

#include <windows.h>

#include <string>

namespace {

const wchar_t* logPath = nullptr;
std::wstring className;
bool staysOpen = false;

// Several waiters may share a log: its lines keep the order of their events.
void Log(const std::wstring& event) {
    testing_support::AppendLine(logPath, testing_support::Narrow(event + L" " + className));
}

constexpr UINT_PTR kGiveUpTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            Log(L"enter");
            if (!staysOpen)
                ::DestroyWindow(window);
        }
        return 0;
    case WM_TIMER:
        if (wParam == kGiveUpTimer) {
            Log(L"timeout");
            ::DestroyWindow(window);
        }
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
    if (__argc < 4)
        return 2;
    className = __wargv[1];
    const std::wstring visibility = __wargv[2];
    logPath = __wargv[3];
    const wchar_t* title = __argc >= 5 ? __wargv[4] : className.c_str();
    if (visibility != L"visible" && visibility != L"hidden" && visibility != L"stays" &&
        visibility != L"disabled" && visibility != L"minimised")
        return 2;
    staysOpen = visibility == L"stays";

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className.c_str();
    if (!::RegisterClassExW(&windowClass))
        return 3;
    const HWND window =
        ::CreateWindowExW(0, className.c_str(), title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 40, 320,
                          120, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 3;
    if (visibility == L"disabled")
        ::EnableWindow(window, FALSE);
    if (visibility == L"minimised") {
        ::ShowWindow(window, SW_SHOWMINIMIZED);
    } else if (visibility != L"hidden") {
        ::ShowWindow(window, SW_SHOWNORMAL);
        ::SetForegroundWindow(window);
        ::UpdateWindow(window);
    }
    ::SetTimer(window, kGiveUpTimer, standin::kDialogWaitMs, nullptr);
    Log(L"ready");

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
