#pragma once
// Holding off a logoff or shutdown while work runs that must not stop halfway.

#include <windows.h>

#include <initializer_list>
#include <vector>

namespace toolkit {

// The calls that give a window its shutdown block reason and take it away. Wine's keep nothing (they
// are stubs), so a test hands over calls that record them.
struct ShutdownReasonCalls {
    BOOL(WINAPI* create)(HWND window, LPCWSTR reason) = ::ShutdownBlockReasonCreate;
    BOOL(WINAPI* destroy)(HWND window) = ::ShutdownBlockReasonDestroy;
};

// While a ShutdownBlock lives, each of its windows answers WM_QUERYENDSESSION with FALSE and carries
// reason, which the system shows beside it while it waits for the program: every top-level window is
// asked, and one that refuses without a reason shows as a program that blocks for no reason given.
// When the session ends all the same (the user ends it anyway), WM_ENDSESSION ends the program at once,
// from inside whatever message loop delivered it: the system ends it soon after in any case, and no
// step of the work may start meanwhile. A forced end of the session (a forced shutdown, as an update's
// restart may be) waits for no window: the program ends with it.
class ShutdownBlock {
  public:
    ShutdownBlock(std::initializer_list<HWND> windows, const wchar_t* reason,
                  const ShutdownReasonCalls& calls = {});
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;
    ~ShutdownBlock();

    // What window answers to WM_QUERYENDSESSION and WM_ENDSESSION: true with result set while it is a
    // window of a live ShutdownBlock; false for every other message, and otherwise, when the window
    // answers as it always does.
    static bool Answer(HWND window, UINT msg, WPARAM wParam, LRESULT& result);

  private:
    std::vector<HWND> windows_;
    std::vector<HWND> withReason_; // the windows whose reason the system took
    ShutdownReasonCalls calls_;
};

} // namespace toolkit
