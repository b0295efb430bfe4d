#include "toolkit/shutdown_block.h"

#include <windows.h>

#include <algorithm>

namespace toolkit {

namespace {

// The windows of every live ShutdownBlock. The program's windows all live on one thread.
std::vector<HWND> blockedWindows;

} // namespace

ShutdownBlock::ShutdownBlock(std::initializer_list<HWND> windows, const wchar_t* reason,
                             const ShutdownReasonCalls& calls)
    : windows_(windows), calls_(calls) {
    for (const HWND window : windows_) {
        // Without a reason (refused, or Wine) the session's end is held off all the same.
        blockedWindows.push_back(window);
        if (calls_.create(window, reason))
            withReason_.push_back(window);
    }
}

ShutdownBlock::~ShutdownBlock() {
    for (const HWND window : windows_)
        blockedWindows.erase(std::ranges::find(blockedWindows, window));
    for (const HWND window : withReason_)
        calls_.destroy(window);
}

bool ShutdownBlock::Answer(HWND window, UINT msg, WPARAM wParam, LRESULT& result) {
    if (std::ranges::find(blockedWindows, window) == blockedWindows.end())
        return false;
    switch (msg) {
    case WM_QUERYENDSESSION:
        result = FALSE;
        return true;
    case WM_ENDSESSION:
        // FALSE: the end was called off, and the work goes on.
        if (wParam)
            ::ExitProcess(ERROR_SHUTDOWN_IN_PROGRESS);
        result = 0;
        return true;
    default:
        return false;
    }
}

} // namespace toolkit
