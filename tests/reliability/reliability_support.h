#pragma once
// What the reliability tests look at besides the product's own results: the process's GDI and USER
// objects.

#include <windows.h>
#include <winternl.h>

#include <cstdint>

namespace reliability {

// GDI objects this process holds. Wine answers GetGuiResources with 0 and ERROR_CALL_NOT_IMPLEMENTED;
// its GDI handle table sits where the PEB says (offset 0x94 in a 32-bit PEB), 24 bytes an entry, and
// an entry in use has a type.
inline DWORD GdiObjectCount() {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD answered = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
    if (answered != 0 || ::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return answered;
    struct WineGdiEntry {
        std::uint64_t object;
        std::uint32_t owner;
        std::uint16_t unique;
        std::uint8_t type;
        std::uint8_t flags;
        std::uint64_t userPointer;
    };
    static_assert(sizeof(WineGdiEntry) == 24 && sizeof(void*) == 4);
    constexpr std::size_t kTableOffset = 0x94;
    constexpr std::size_t kTableEntries = 0x10000;
    using QueryFunction = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess"));
    PROCESS_BASIC_INFORMATION basic{};
    if (query == nullptr ||
        query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return 0;
    const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
    const auto* table = *reinterpret_cast<const WineGdiEntry* const*>(peb + kTableOffset);
    DWORD count = 0;
    for (std::size_t i = 0; table != nullptr && i < kTableEntries; ++i) {
        if (table[i].type != 0)
            ++count;
    }
    return count;
}

namespace detail {

inline BOOL CALLBACK CountOwnWindow(HWND window, LPARAM parameter) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == ::GetCurrentProcessId())
        ++*reinterpret_cast<DWORD*>(parameter);
    return TRUE;
}

inline BOOL CALLBACK CountOwnTree(HWND window, LPARAM parameter) {
    CountOwnWindow(window, parameter);
    ::EnumChildWindows(window, CountOwnWindow, parameter); // all descendants
    return TRUE;
}

} // namespace detail

// USER objects this process holds. Where GetGuiResources is not implemented (Wine), the windows
// this process owns: top-level ones, message-only ones and all their descendants.
inline DWORD UserObjectCount() {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD answered = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
    if (answered != 0 || ::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return answered;
    DWORD count = 0;
    ::EnumWindows(detail::CountOwnTree, reinterpret_cast<LPARAM>(&count));
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        detail::CountOwnTree(window, reinterpret_cast<LPARAM>(&count));
    }
    return count;
}

} // namespace reliability
