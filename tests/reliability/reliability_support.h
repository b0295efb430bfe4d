#pragma once
// What the reliability tests look at besides the product's own results: the process's GDI and USER
// objects.

#include <windows.h>

#include <cstdint>

namespace reliability {

// Wine's GDI handle table, 24 bytes an entry, an entry in use with a type: where the PEB says (offset
// 0x94 in a 32-bit PEB) or, for a 32-bit process in a 64-bit prefix, where the 64-bit PEB says (0xF8),
// found through the 64-bit TEB (the 32-bit TEB's WowTebOffset at 0xFDC; its PEB at 0x60), all of it
// below 4 GB. Null when there is none.
struct WineGdiEntry {
    std::uint64_t object;
    std::uint32_t owner;
    std::uint16_t unique;
    std::uint8_t type;
    std::uint8_t flags;
    std::uint64_t userPointer;
};
static_assert(sizeof(WineGdiEntry) == 24 && sizeof(void*) == 4);

inline const WineGdiEntry* WineGdiTable() {
    struct ThreadBasicInformation {
        LONG exitStatus;
        const unsigned char* teb;
        void* clientId[2];
        ULONG_PTR affinityMask;
        LONG priority;
        LONG basePriority;
    };
    using QueryFunction = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread"));
    ThreadBasicInformation basic{};
    if (query == nullptr || query(::GetCurrentThread(), 0, &basic, sizeof basic, nullptr) != 0)
        return nullptr;
    const unsigned char* const teb = basic.teb;
    const auto* peb = *reinterpret_cast<const unsigned char* const*>(teb + 0x30);
    if (const auto* table = *reinterpret_cast<const WineGdiEntry* const*>(peb + 0x94))
        return table;
    const LONG wowTebOffset = *reinterpret_cast<const LONG*>(teb + 0xFDC);
    if (wowTebOffset == 0)
        return nullptr;
    const std::uint64_t peb64 = *reinterpret_cast<const std::uint64_t*>(teb + wowTebOffset + 0x60);
    if (peb64 == 0 || peb64 >> 32)
        return nullptr;
    const std::uint64_t table =
        *reinterpret_cast<const std::uint64_t*>(static_cast<std::uintptr_t>(peb64) + 0xF8);
    return table >> 32 ? nullptr : reinterpret_cast<const WineGdiEntry*>(static_cast<std::uintptr_t>(table));
}

// GDI objects this process holds. Wine answers GetGuiResources with 0 and ERROR_CALL_NOT_IMPLEMENTED:
// there the entries of its handle table in use are counted.
inline DWORD GdiObjectCount() {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD answered = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
    if (answered != 0 || ::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return answered;
    constexpr std::size_t kTableEntries = 0x10000;
    const WineGdiEntry* const table = WineGdiTable();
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
