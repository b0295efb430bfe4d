#include "engine_api.h"

#include "toolkit/files.h"
#include "toolkit/scope_exit.h"

#include <string>
#include <string_view>

namespace engine {

namespace {

constexpr wchar_t kLibraryName[] = L"IDAPI32.DLL";
constexpr wchar_t kEngineKey[] = L"Software\\Borland\\Database Engine";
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

constexpr char kClientName[] = "CJH";
constexpr ClientRecord kClientRecord = {1, "IDAPI32.DLL", kClientName};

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

// The engine's folders as its registry key names them: a search path of ';'-separated folders.
// A value of another kind names no folder.
std::wstring EngineSearchPath() {
    const auto read = [](void* data, DWORD& size) {
        return ::RegGetValueW(HKEY_LOCAL_MACHINE, kEngineKey, L"DLLPATH", RRF_RT_REG_SZ, nullptr, data,
                              &size) == ERROR_SUCCESS;
    };
    DWORD size = 0;
    if (!read(nullptr, size))
        return {};
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!read(value.data(), size))
        return {};
    value.resize(value.find(L'\0'));
    return value;
}

// The library in the first folder of the search path that holds one; empty when none does. A
// folder that is not an absolute path would be taken relative to the current folder: skipped.
std::wstring EngineFromSearchPath() {
    const std::wstring searchPath = EngineSearchPath();
    std::wstring_view rest = searchPath;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        std::wstring path(rest.substr(0, end));
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (!toolkit::IsAbsolutePath(path))
            continue;
        if (path.back() != L'\\' && path.back() != L'/')
            path += L'\\';
        path += kLibraryName;
        if (toolkit::FileExists(path))
            return path;
    }
    return {};
}

// By full path only: a bare name would be looked for in the program's folder, and perhaps in the
// current folder, and anyone may put a library of the engine's name there.
toolkit::LibraryWithSearchFolder LoadEngineLibrary(const toolkit::LibraryLoader& loader) {
    const std::wstring path = EngineFromSearchPath();
    if (!path.empty()) {
        toolkit::LibraryWithSearchFolder library(path, loader);
        if (library)
            return library;
    }
    const std::wstring system = toolkit::SystemFolder();
    if (system.empty())
        return {};
    return toolkit::LibraryWithSearchFolder(system + L"\\" + kLibraryName, loader);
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
        library_ = LoadEngineLibrary(loader_);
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

DBIResult EngineApi::OpenConfigList(const char* path, CursorHandle& cursor) {
    const Bindings* entries = Bind();
    if (!entries || !entries->openConfigList)
        return kEntryUnavailable;
    return entries->openConfigList(nullptr, 0, 0, path, &cursor);
}

DBIResult EngineApi::SetToBegin(CursorHandle cursor) {
    const Bindings* entries = Bind();
    if (!entries || !entries->setToBegin)
        return kEntryUnavailable;
    return entries->setToBegin(cursor);
}

DBIResult EngineApi::GetNextRecord(CursorHandle cursor, ConfigNodeRecord& record) {
    const Bindings* entries = Bind();
    if (!entries || !entries->getNextRecord)
        return kEntryUnavailable;
    return entries->getNextRecord(cursor, kRecordLockMode, &record, nullptr);
}

DBIResult EngineApi::ModifyRecord(CursorHandle cursor, ConfigNodeRecord& record) {
    const Bindings* entries = Bind();
    if (!entries || !entries->modifyRecord)
        return kEntryUnavailable;
    return entries->modifyRecord(cursor, &record, kFreeAllLocks);
}

} // namespace engine
