// The installer's window made with bare Win32 calls, nothing of the C++ library: the same manifest (common
// controls 6), icon, fonts, hidden owner window and two push buttons. Set beside the installer and
// the minimal window, it tells what the window itself costs at start-up and what our code adds.

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, msg, wParam, lParam);
}

HFONT MakeTahoma() {
    LOGFONTW description{};
    description.lfHeight = -11;
    description.lfWeight = FW_NORMAL;
    description.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(description.lfFaceName, L"Tahoma", LF_FACESIZE);
    return ::CreateFontIndirectW(&description);
}

// The installer imports the shell at start-up (and with it the shell's own libraries): so does this.
BOOL(WINAPI* volatile keepShellImport)() = ::IsUserAnAdmin;

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"ReferenceWindow";
    if (!::RegisterClassExW(&windowClass))
        return 1;
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.lpszClassName = L"ReferenceOwner";
    if (!::RegisterClassExW(&windowClass))
        return 1;
    if (!::CreateWindowExW(0, L"ReferenceOwner", L"reference", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           instance, nullptr))
        return 1;

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT bounds{0, 0, 340, 213};
    ::AdjustWindowRectEx(&bounds, style, FALSE, WS_EX_CONTROLPARENT | WS_EX_APPWINDOW);
    const HWND window =
        ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, L"ReferenceWindow", L"BDE インストーラ",
                          style, CW_USEDEFAULT, CW_USEDEFAULT, bounds.right - bounds.left,
                          bounds.bottom - bounds.top, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    const HFONT font = MakeTahoma();
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const wchar_t* const captions[] = {L"BDE インストール", L" BDE Administrator 起動"};
    for (int index = 0; index < 2; ++index) {
        const HWND button = ::CreateWindowExW(
            0, L"BUTTON", captions[index], WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 12,
            10 + 32 * index, 150, 25, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(index + 1)),
            instance, nullptr);
        if (!button)
            return 1;
        // The first button has a font of its own, as in the installer.
        ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(index == 0 ? MakeTahoma() : font), FALSE);
    }

    RECT placed{};
    ::GetWindowRect(window, &placed);
    ::SetWindowPos(window, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - (placed.right - placed.left)) / 2,
                   (::GetSystemMetrics(SM_CYSCREEN) - (placed.bottom - placed.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    ::UpdateWindow(window);

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (::IsDialogMessageW(window, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
