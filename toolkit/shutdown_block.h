#pragma once
// Holding off the end of the session (a logoff, a shutdown, an update's restart) while work runs that
// must not stop halfway.

#include <windows.h>

namespace toolkit {

// The calls that give a window its shutdown block reason and take it away. Wine's keep nothing (they
// are stubs), so a test hands over calls that record them.
struct ShutdownReasonCalls {
    BOOL(WINAPI* create)(HWND window, LPCWSTR reason) = ::ShutdownBlockReasonCreate;
    BOOL(WINAPI* destroy)(HWND window) = ::ShutdownBlockReasonDestroy;
};

// While a ShutdownBlock lives, the program's forms and its hidden window answer WM_QUERYENDSESSION
// with FALSE, and window carries reason, which the system shows beside it while it waits for the
// program. When the session ends all the same (the user ends it anyway, or it is forced), WM_ENDSESSION
// ends the program at once, from inside whatever message loop delivered it: the system ends it soon
// after in any case, and no step of the work may start meanwhile.
class ShutdownBlock {
  public:
    ShutdownBlock(HWND window, const wchar_t* reason, const ShutdownReasonCalls& calls = {});
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;
    ~ShutdownBlock();

    // Whether a ShutdownBlock lives.
    static bool Active();

    // What a window of the program answers to WM_QUERYENDSESSION and WM_ENDSESSION: true with result
    // set while a ShutdownBlock lives; false for every other message, and otherwise, when the window
    // answers as it always does.
    static bool Answer(UINT msg, WPARAM wParam, LRESULT& result);

  private:
    HWND window_;
    ShutdownReasonCalls calls_;
    bool reasonSet_;
};

} // namespace toolkit
