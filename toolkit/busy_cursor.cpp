#include "toolkit/busy_cursor.h"

#include <windows.h>

namespace toolkit {

namespace {

// The program's windows all live on one thread, so one count serves them all.
int busyCount = 0;

// The window under the pointer chooses its pointer again, as after a mouse move: otherwise the change
// would show only once the user moves the mouse.
void RefreshPointer() {
    POINT position{};
    if (!::GetCursorPos(&position))
        return;
    const HWND window = ::WindowFromPoint(position);
    if (!window || ::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId())
        return;
    const LRESULT hit = ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(position.x, position.y));
    ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(hit, WM_MOUSEMOVE));
}

} // namespace

BusyCursor::BusyCursor() {
    if (busyCount++ == 0)
        RefreshPointer();
}

BusyCursor::~BusyCursor() {
    if (--busyCount == 0)
        RefreshPointer();
}

bool BusyCursor::Active() {
    return busyCount > 0;
}

} // namespace toolkit
