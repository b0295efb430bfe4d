#pragma once
// Reads and dismisses the message boxes this process shows, from a thread of its own, so a test can
// click a button whose handler blocks in a modal box.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ShownMessageBox {
    std::wstring caption;
    std::wstring text;
    HICON icon = nullptr; // as the box shows it; compare with LoadIconW(nullptr, IDI_...)
    HWND owner = nullptr;
};

class MessageBoxWatcher {
  public:
    MessageBoxWatcher() : thread_([this] { Watch(); }) {}
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;
    ~MessageBoxWatcher() {
        stop_ = true;
        thread_.join();
    }

    std::vector<ShownMessageBox> Boxes() {
        const std::lock_guard lock(mutex_);
        return boxes_;
    }

  private:
    struct Search {
        DWORD process;
        HWND found;
    };

    static BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
        auto& search = *reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (owner != search.process || !::IsWindowVisible(window) || std::wstring(name) != L"#32770")
            return TRUE;
        search.found = window;
        return FALSE;
    }

    static BOOL CALLBACK ReadStatic(HWND child, LPARAM parameter) {
        auto& box = *reinterpret_cast<ShownMessageBox*>(parameter);
        wchar_t name[16] = {};
        ::GetClassNameW(child, name, 16);
        if (_wcsicmp(name, L"Static") != 0)
            return TRUE;
        if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            box.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
        } else if (box.text.empty()) {
            box.text = Text(child);
        }
        return TRUE;
    }

    static std::wstring Text(HWND window) {
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
        text.resize(
            static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    void Watch() {
        HWND last = nullptr;
        while (!stop_) {
            Search search{::GetCurrentProcessId(), nullptr};
            ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
            if (search.found && search.found != last) {
                // Give the box a moment to finish building itself before it is read.
                ::Sleep(100);
                ShownMessageBox box;
                box.caption = Text(search.found);
                box.owner = ::GetWindow(search.found, GW_OWNER);
                ::EnumChildWindows(search.found, ReadStatic, reinterpret_cast<LPARAM>(&box));
                {
                    const std::lock_guard lock(mutex_);
                    boxes_.push_back(box);
                }
                last = search.found;
                ::PostMessageW(search.found, WM_COMMAND, IDOK, 0);
            }
            ::Sleep(20);
        }
    }

    std::mutex mutex_;
    std::vector<ShownMessageBox> boxes_;
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once everything it uses exists
};

// Clicks button, whose handler may block in modal boxes, and answers the boxes it showed, each
// dismissed once read.
inline std::vector<ShownMessageBox> ClickAndReadBoxes(HWND button) {
    MessageBoxWatcher watcher;
    ::SendMessageW(button, BM_CLICK, 0, 0);
    return watcher.Boxes();
}

} // namespace testing_support
