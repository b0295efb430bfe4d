#pragma once
// The machine's post-mortem debugger (AeDebug's Debugger value), set aside while test programs run: a
// debugger that the system starts at a crash, as Wine's winedbg --auto or Visual Studio's, holds the
// crashed program until someone answers, and a crash would be told only at the test's time limit.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace bundle {

// The AeDebug key, in the registry's 64-bit and 32-bit views, below HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kPostMortemKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

// One view's Debugger value as it was.
struct SavedDebugger {
    REGSAM view = KEY_WOW64_64KEY;
    std::optional<std::wstring> debugger; // nullopt: there was none
    DWORD type = REG_SZ;
    bool operator==(const SavedDebugger&) const = default;
};

// The values of both views where there is an AeDebug key and its Debugger, if any, is a command.
std::vector<SavedDebugger> ReadPostMortemDebuggers();

// Puts the values back; answers what it could not put back, in words.
std::vector<std::wstring> RestorePostMortemDebuggers(const std::vector<SavedDebugger>& saved);

// The views whose value is not as saved, in words, each as the put-back of it is told.
std::vector<std::wstring> PostMortemDebuggersChanged(const std::vector<SavedDebugger>& saved);

// Empties the Debugger value of both views while it lives; the destructor, or Restore, puts back what
// was there. Empty, not deleted: Wine starts winedbg where the value is missing, Windows starts no
// debugger for an empty one. Auto is left as it is: it says only whether to ask before starting one.
class PostMortemDebuggerAside {
  public:
    PostMortemDebuggerAside() : PostMortemDebuggerAside(ReadPostMortemDebuggers()) {}
    // saved as ReadPostMortemDebuggers answered it, before anything changed.
    explicit PostMortemDebuggerAside(std::vector<SavedDebugger> saved);
    PostMortemDebuggerAside(const PostMortemDebuggerAside&) = delete;
    PostMortemDebuggerAside& operator=(const PostMortemDebuggerAside&) = delete;
    ~PostMortemDebuggerAside();

    // Puts the values back, once; answers what it could not put back, in words.
    std::vector<std::wstring> Restore();

  private:
    std::vector<SavedDebugger> saved_;
};

} // namespace bundle
