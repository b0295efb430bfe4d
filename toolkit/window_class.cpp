/*
 * Looks the name up under the executable's module before registering it there, so a later call
 * with the same name changes nothing, even if its other fields differ.
 */
#include "toolkit/window_class.h"

#include "toolkit/error.h"

#include <string>

namespace toolkit {

void RegisterWindowClass(const WindowClass& windowClass) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    if (::GetClassInfoExW(instance, windowClass.name, &description))
        return;
    // The lookup may have written here, so every field starts again from zero.
    description = {};
    description.cbSize = sizeof description;
    description.style = windowClass.style;
    description.lpfnWndProc = windowClass.procedure;
    description.hInstance = instance;
    // Null without such a resource; the class then gets the system's default icon.
    description.hIcon = ::LoadIconW(instance, L"MAINICON");
    description.hCursor = windowClass.cursor;
    description.hbrBackground = windowClass.background;
    description.lpszClassName = windowClass.name;
    if (!::RegisterClassExW(&description))
        throw Error(L"ウィンドウ クラスを登録できません: " + std::wstring(windowClass.name));
}

} // namespace toolkit
