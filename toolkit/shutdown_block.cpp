#include "toolkit/shutdown_block.h"

#include <windows.h>

namespace toolkit {

namespace {

// The program's windows all live on one thread, so one count serves them all.
int blockCount = 0;

} // namespace

ShutdownBlock::ShutdownBlock(HWND window, const wchar_t* reason, const ShutdownReasonCalls& calls)
    : window_(window), calls_(calls), reasonSet_(calls_.create(window, reason) != FALSE) {
    // Without a reason (refused, or Wine) the session's end is held off all the same.
    ++blockCount;
}

ShutdownBlock::~ShutdownBlock() {
    --blockCount;
    if (reasonSet_)
        calls_.destroy(window_);
}

bool ShutdownBlock::Active() {
    return blockCount > 0;
}

bool ShutdownBlock::Answer(UINT msg, WPARAM wParam, LRESULT& result) {
    if (!Active())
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
