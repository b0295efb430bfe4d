#include "bundle/post_mortem.h"

#include "toolkit/handles.h"

namespace bundle {

namespace {

constexpr wchar_t kDebugger[] = L"Debugger";

std::wstring ViewName(REGSAM view) {
    return view == KEY_WOW64_64KEY ? L"64-bit" : L"32-bit";
}

std::wstring Described(const SavedDebugger& saved) {
    return L"the post-mortem debugger (HKEY_LOCAL_MACHINE\\" + std::wstring(kPostMortemKey) +
           L", Debugger, " + ViewName(saved.view) + L" view)";
}

toolkit::UniqueKey OpenKey(REGSAM view, REGSAM access) {
    toolkit::UniqueKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPostMortemKey, 0, access | view, key.put()) != ERROR_SUCCESS)
        key.reset();
    return key;
}

bool SetString(HKEY key, DWORD type, const std::wstring& value) {
    return ::RegSetValueExW(key, kDebugger, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The view's value now; nullopt in saved.debugger when there is none, and no answer at all when the
// key is gone or the value is no command.
std::optional<SavedDebugger> ReadView(REGSAM view) {
    const toolkit::UniqueKey key = OpenKey(view, KEY_QUERY_VALUE);
    if (!key)
        return std::nullopt; // no key, no debugger
    SavedDebugger saved{view, std::nullopt, REG_SZ};
    DWORD size = 0;
    const LSTATUS found = ::RegQueryValueExW(key.get(), kDebugger, nullptr, &saved.type, nullptr, &size);
    if (found == ERROR_SUCCESS && saved.type != REG_SZ && saved.type != REG_EXPAND_SZ)
        return std::nullopt; // no command the system would start
    if (found == ERROR_SUCCESS) {
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key.get(), kDebugger, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()),
                               &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
        saved.debugger = value;
    } else {
        saved.type = REG_SZ;
    }
    return saved;
}

} // namespace

std::vector<SavedDebugger> ReadPostMortemDebuggers() {
    // On a 32-bit Windows both name the one key: it is saved twice, alike, and put back twice.
    std::vector<SavedDebugger> saved;
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        if (std::optional<SavedDebugger> value = ReadView(view))
            saved.push_back(std::move(*value));
    }
    return saved;
}

std::vector<std::wstring> RestorePostMortemDebuggers(const std::vector<SavedDebugger>& saved) {
    std::vector<std::wstring> undone;
    for (auto view = saved.rbegin(); view != saved.rend(); ++view) {
        const toolkit::UniqueKey key = OpenKey(view->view, KEY_SET_VALUE);
        bool restored = false;
        if (key && view->debugger) {
            restored = SetString(key.get(), view->type, *view->debugger);
        } else if (key) {
            // On a 32-bit Windows the second view's deletion finds the value gone already.
            const LSTATUS deleted = ::RegDeleteValueW(key.get(), kDebugger);
            restored = deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
        }
        if (!restored)
            undone.push_back(Described(*view));
    }
    return undone;
}

std::vector<std::wstring> PostMortemDebuggersChanged(const std::vector<SavedDebugger>& saved) {
    std::vector<std::wstring> changed;
    for (const SavedDebugger& view : saved) {
        if (ReadView(view.view) != view)
            changed.push_back(Described(view));
    }
    return changed;
}

PostMortemDebuggerAside::PostMortemDebuggerAside(std::vector<SavedDebugger> saved)
    : saved_(std::move(saved)) {
    for (const SavedDebugger& view : saved_) {
        const toolkit::UniqueKey key = OpenKey(view.view, KEY_SET_VALUE);
        if (key)
            SetString(key.get(), REG_SZ, L"");
    }
}

PostMortemDebuggerAside::~PostMortemDebuggerAside() {
    Restore();
}

std::vector<std::wstring> PostMortemDebuggerAside::Restore() {
    std::vector<std::wstring> undone = RestorePostMortemDebuggers(saved_);
    saved_.clear();
    return undone;
}

} // namespace bundle
