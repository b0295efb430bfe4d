#include "engine_api.h"

#include "engine/engine_registry.h"
#include "toolkit/files.h"
#include "toolkit/paths.h"
#include "toolkit/scope_exit.h"

#include <array>
#include <string>

namespace engine {

namespace {

constexpr std::uint16_t kInterfaceVersion = 500;
constexpr std::uint32_t kRecordLockMode = 1;
constexpr std::uint32_t kFreeAllLocks = 0xFFFFFFFF;

// Our own answer when a call cannot reach the engine: nothing loaded, or no such entry in it.
constexpr DBIResult kEntryUnavailable = 0xFFFF;

// What the engine learns about its client when its ordinal entries are bound.
#pragma pack(push, 1)
struct ClientRecord {
    std::uint16_t version;
    const char* library;
    const char* client;
};
#pragma pack(pop)
static_assert(sizeof(ClientRecord) == sizeof(std::uint16_t) + 2 * sizeof(const char*));

// The library's name as the engine takes it, in ANSI; the name is plain ASCII.
constexpr auto kLibraryNameAnsi = [] {
    std::array<char, std::size(kLibraryName)> name{};
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char>(kLibraryName[i]);
    return name;
}();

constexpr char kClientName[] = "CJH";
constexpr ClientRecord kClientRecord = {1, kLibraryNameAnsi.data(), kClientName};

using DbiInitFnEntry = DBIResult(WINAPI*)(std::uint16_t version, void* environment);
using DbiExitEntry = DBIResult(WINAPI*)();
using OpenConfigListEntry = DBIResult(WINAPI*)(void* config, std::uint32_t, std::uint32_t, const char* path,
                                               CursorHandle* cursor);
using SetToBeginEntry = DBIResult(WINAPI*)(CursorHandle cursor);
using GetNextRecordEntry = DBIResult(WINAPI*)(CursorHandle cursor, std::uint32_t lockMode, void* record,
                                              void* properties);
using ModifyRecordEntry = DBIResult(WINAPI*)(CursorHandle cursor, void* record, std::uint32_t freeLock);
using InitFunctionEntry = void(WINAPI*)(const ClientRecord* client);
using ExitFunctionEntry = void(WINAPI*)();
using ExitFunction2Entry = void(WINAPI*)(const char* client);

template <typename Entry> Entry Export(HMODULE library, const char* name) {
    return reinterpret_cast<Entry>(::GetProcAddress(library, name));
}

template <typename Entry> Entry Export(HMODULE library, WORD ordinal) {
    return reinterpret_cast<Entry>(::GetProcAddress(library, MAKEINTRESOURCEA(ordinal)));
}

// The library in the first folder of the search path that holds one; empty when none does. A
// folder that is not an absolute path would be taken relative to the current folder: skipped.
std::wstring EngineFromSearchPath() {
    for (const std::wstring& folder : ReadEngineSearchPath()) {
        if (!toolkit::IsAbsolutePath(folder))
            continue;
        const std::wstring path = toolkit::JoinPath(folder, kLibraryName);
        if (toolkit::FileExists(path))
            return path;
    }
    return {};
}

// By full path only: a bare name would be looked for in the program's folder, and perhaps in the
// current folder, and anyone may put a library of the engine's name there. path and error tell which
// library was loaded or, when none, which was tried: one that "DLLPATH" names and that is there but
// would not load tells more than the system folder's, which is then tried too.
toolkit::LibraryWithSearchFolder LoadEngineLibrary(const toolkit::LibraryLoader& loader, std::wstring& path,
                                                   DWORD& error) {
    path = EngineFromSearchPath();
    error = ERROR_SUCCESS;
    if (!path.empty()) {
        toolkit::LibraryWithSearchFolder library(path, loader);
        if (library)
            return library;
        error = ::GetLastError();
    }
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty()) {
        if (path.empty())
            error = ERROR_PATH_NOT_FOUND;
        return {};
    }
    const std::wstring fallback = toolkit::JoinPath(system, kLibraryName);
    toolkit::LibraryWithSearchFolder library(fallback, loader);
    const DWORD fallbackError = library ? ERROR_SUCCESS : ::GetLastError();
    if (library || path.empty()) {
        path = fallback;
        error = fallbackError;
    }
    return library;
}

} // namespace

struct EngineApi::Bindings {
    OpenConfigListEntry openConfigList;
    SetToBeginEntry setToBegin;
    GetNextRecordEntry getNextRecord;
    ModifyRecordEntry modifyRecord;
};

EngineApi::EngineApi(const toolkit::LibraryLoader& loader) : loader_(loader) {}

EngineApi::~EngineApi() {
    // Unloading an engine that did not stop (its threads, its shared memory) could bring the program
    // down at any later moment: it stays, and its folder with it.
    if (initCount_ > 0)
        library_.KeepForever();
}

DBIResult EngineApi::Init() {
    if (!library_) {
        // A missing or broken library must not stop the program with a system message box.
        DWORD previousMode = 0;
        ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
        const auto restoreMode =
            toolkit::MakeScopeExit([previousMode] { ::SetThreadErrorMode(previousMode, nullptr); });
        library_ = LoadEngineLibrary(loader_, libraryPath_, loadError_);
        if (!library_)
            return kEntryUnavailable;
    }
    const auto initialize = Export<DbiInitFnEntry>(library_.get(), "DbiInitFn");
    const DBIResult status = initialize ? initialize(kInterfaceVersion, nullptr) : kEntryUnavailable;
    if (status == kDbiOk) {
        ++initCount_;
    } else if (initCount_ == 0) {
        library_.reset();
    }
    return status;
}

void EngineApi::ReleaseLibrary() {
    if (!bindings_)
        return;
    if (const auto exit = Export<ExitFunctionEntry>(library_.get(), "DLLEXITFUNCTION")) {
        exit();
    } else if (const auto exit2 = Export<ExitFunction2Entry>(library_.get(), "DLLEXITFUNCTION2")) {
        exit2(kClientName);
    }
    bindings_.reset();
}

DBIResult EngineApi::Exit() {
    if (!library_)
        return kEntryUnavailable;
    const auto shutDown = Export<DbiExitEntry>(library_.get(), "DbiExit");
    const DBIResult status = shutDown ? shutDown() : kEntryUnavailable;
    if (status == kDbiOk && --initCount_ == 0) {
        bindings_.reset();
        library_.reset();
    }
    return status;
}

const EngineApi::Bindings* EngineApi::Bind() {
    if (bindings_ || !library_)
        return bindings_.get();
    const HMODULE library = library_.get();
    bindings_ = std::make_unique<Bindings>(Bindings{
        Export<OpenConfigListEntry>(library, 1063),
        Export<SetToBeginEntry>(library, 13),
        Export<GetNextRecordEntry>(library, 16),
        Export<ModifyRecordEntry>(library, 23),
    });
    if (const auto announce = Export<InitFunctionEntry>(library, "DLLINITFUNCTION"))
        announce(&kClientRecord);
    return bindings_.get();
}

template <typename Entry, typename... Args>
DBIResult EngineApi::CallBound(Entry Bindings::*entry, Args... args) {
    const Bindings* entries = Bind();
    if (!entries || !(entries->*entry))
        return kEntryUnavailable;
    return (entries->*entry)(args...);
}

DBIResult EngineApi::OpenConfigList(const char* path, CursorHandle& cursor) {
    return CallBound(&Bindings::openConfigList, nullptr, std::uint32_t{0}, std::uint32_t{0}, path, &cursor);
}

DBIResult EngineApi::SetToBegin(CursorHandle cursor) {
    return CallBound(&Bindings::setToBegin, cursor);
}

DBIResult EngineApi::GetNextRecord(CursorHandle cursor, ConfigNodeRecord& record) {
    return CallBound(&Bindings::getNextRecord, cursor, kRecordLockMode, &record, nullptr);
}

DBIResult EngineApi::ModifyRecord(CursorHandle cursor, ConfigNodeRecord& record) {
    return CallBound(&Bindings::modifyRecord, cursor, &record, kFreeAllLocks);
}

EngineSession::EngineSession() : status_(api_.Init()) {}

EngineSession::~EngineSession() {
    if (!Started())
        return;
    api_.ReleaseLibrary();
    api_.Exit();
}

} // namespace engine
