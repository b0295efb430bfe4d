#include "installer_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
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
    if (search.processId != 0 && owner != search.processId)
        return TRUE;
    if (search.visibleOnly && !::IsWindowVisible(window))
        return TRUE;
    if (search.className && ClassName(window) != search.className)
        return TRUE;
    if (search.caption && WindowText(window) != *search.caption)
        return TRUE;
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
        if (found || std::chrono::steady_clock::now() >= deadline)
            return found;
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

// Pixels as 0x00RRGGBB, row by row from the top.
using Pixels = std::vector<std::uint32_t>;

// A 32-bit top-down picture to draw into, with its pixels.
class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height), dc_(::CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<std::uint32_t*>(bits);
        previous_ = ::SelectObject(dc_, bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        ::SelectObject(dc_, previous_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    HDC Dc() const { return dc_; }
    Pixels Read() const {
        ::GdiFlush();
        return bits_ ? Pixels(bits_, bits_ + static_cast<std::size_t>(width_) * height_) : Pixels();
    }
    void Fill(std::uint32_t pixel) {
        ::GdiFlush();
        if (bits_)
            std::fill(bits_, bits_ + static_cast<std::size_t>(width_) * height_, pixel);
    }

  private:
    int width_;
    int height_;
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

Pixels ScreenPixels(const RECT& area) {
    Canvas canvas(area.right - area.left, area.bottom - area.top);
    const HDC screen = ::GetDC(nullptr);
    ::BitBlt(canvas.Dc(), 0, 0, area.right - area.left, area.bottom - area.top, screen, area.left, area.top,
             SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    return canvas.Read();
}

Pixels IconPixels(LPCWSTR id, int width, int height, std::uint32_t background) {
    Canvas canvas(width, height);
    canvas.Fill(background);
    ::DrawIconEx(canvas.Dc(), 0, 0, ::LoadIconW(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
    return canvas.Read();
}

std::uint64_t Difference(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size())
        return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8)
            sum += static_cast<std::uint64_t>(std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                                       static_cast<int>((b[i] >> shift) & 0xFF)));
    }
    return sum;
}

} // namespace

std::wstring WindowText(HWND window) {
    // WM_GETTEXT is marshalled across processes; GetWindowTextW would not ask the other process.
    const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied =
        ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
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
        if (_wcsicmp(ClassName(child).c_str(), L"Button") == 0 && WindowText(child) == text)
            return child;
    }
    return nullptr;
}

void Click(HWND button) {
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

MessageBoxContent ReadMessageBox(HWND box) {
    MessageBoxContent content{WindowText(box), {}};
    // The text is the box's one static control that shows text (the other holds the icon).
    for (HWND child : Children(box)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Static") != 0)
            continue;
        std::wstring text = WindowText(child);
        if (!text.empty()) {
            content.text = std::move(text);
            break;
        }
    }
    return content;
}

std::wstring MessageBoxIcon(HWND box) {
    HWND iconControl = nullptr;
    for (HWND child : Children(box)) {
        if (_wcsicmp(ClassName(child).c_str(), L"Static") == 0 && ::IsWindowVisible(child) &&
            (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            iconControl = child;
    }
    if (!iconControl)
        return {};
    RECT area{};
    ::GetWindowRect(iconControl, &area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return {};
    // A box that has just appeared may not be painted yet: wait until two looks agree.
    Pixels shown = ScreenPixels(area);
    for (int look = 0; look < 20; ++look) {
        ::Sleep(100);
        Pixels again = ScreenPixels(area);
        if (again == shown)
            break;
        shown = std::move(again);
    }
    // The icons leave their corners to the background.
    const std::uint32_t background = shown.front();
    const struct {
        LPCWSTR id;
        const wchar_t* name;
    } candidates[] = {{IDI_WARNING, L"warning"},
                      {IDI_INFORMATION, L"information"},
                      {IDI_ERROR, L"error"},
                      {IDI_QUESTION, L"question"}};
    std::wstring nearest;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (const auto& candidate : candidates) {
        const std::uint64_t difference =
            Difference(shown, IconPixels(candidate.id, width, height, background));
        if (difference < best) {
            best = difference;
            nearest = candidate.name;
        }
    }
    return nearest;
}

void PressOk(HWND box) {
    if (HWND ok = ::GetDlgItem(box, IDOK)) {
        Click(ok);
    } else {
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

} // namespace driver
