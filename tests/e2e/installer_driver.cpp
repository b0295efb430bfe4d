#include "installer_driver.h"

#include <vector>

namespace driver {

namespace {

struct Search {
    DWORD processId;
    const std::wstring* caption;
    const wchar_t* className;
    bool visibleOnly;
    HWND found;
};

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    const int length = ::GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
}

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (search.processId != 0 && owner != search.processId) return TRUE;
    if (search.visibleOnly && !::IsWindowVisible(window)) return TRUE;
    if (search.className && ClassName(window) != search.className) return TRUE;
    if (search.caption && WindowText(window) != *search.caption) return TRUE;
    search.found = window;
    return FALSE;
}

HWND Find(Search search) {
    ::EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Poll(const Search& search, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const HWND found = Find(search);
        if (found || std::chrono::steady_clock::now() >= deadline) return found;
        ::Sleep(50);
    }
}

BOOL CALLBACK CollectChildren(HWND window, LPARAM parameter) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(parent, CollectChildren, reinterpret_cast<LPARAM>(&children));
    return children;
}

} // namespace

std::wstring WindowText(HWND window) {
    // WM_GETTEXT is marshalled across processes; GetWindowTextW would not ask the other process.
    const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied = ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

HWND WaitForWindow(DWORD processId, const std::wstring& caption, std::chrono::milliseconds timeout,
                   const wchar_t* className) {
    return Poll({processId, &caption, className, true, nullptr}, timeout);
}

HWND WaitForMainWindow(DWORD processId, std::chrono::milliseconds timeout) {
    return WaitForWindow(processId, kMainCaption, timeout, L"TForm1");
}

HWND WaitForMessageBox(DWORD processId, std::chrono::milliseconds timeout) {
    return Poll({processId, nullptr, L"#32770", true, nullptr}, timeout);
}

HWND FindTopLevelWindow(DWORD processId, const wchar_t* className) {
    return Find({processId, nullptr, className, false, nullptr});
}

HWND FindButton(HWND parent, const std::wstring& text) {
    for (HWND child : Children(parent)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Button") == 0 && WindowText(child) == text) return child;
    }
    return nullptr;
}

void Click(HWND button) { ::PostMessageW(button, BM_CLICK, 0, 0); }

MessageBoxContent ReadMessageBox(HWND box) {
    MessageBoxContent content{WindowText(box), {}};
    // The text is the box's one static control that shows text (the other holds the icon).
    for (HWND child : Children(box)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Static") != 0) continue;
        std::wstring text = WindowText(child);
        if (!text.empty()) {
            content.text = std::move(text);
            break;
        }
    }
    return content;
}

void PressOk(HWND box) {
    if (HWND ok = ::GetDlgItem(box, IDOK)) {
        Click(ok);
    } else {
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

} // namespace driver
