#pragma once
// The toolkit's window classes, each registered once for the program's module with the program's icon.

#include <windows.h>

namespace toolkit {

// What tells one of the toolkit's window classes from another.
struct WindowClass {
    const wchar_t* name;
    WNDPROC procedure;
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

// Registers windowClass unless a class of its name is registered already. Throws toolkit::Error when
// it cannot be registered.
void RegisterWindowClass(const WindowClass& windowClass);

} // namespace toolkit
