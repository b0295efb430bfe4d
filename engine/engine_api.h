#pragma once
// The program's seam to the database engine "IDAPI32.DLL", loaded at run time and never linked.

#include "toolkit/library_loader.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// Every engine operation answers with a status: 0 is success, anything else failure.
using DBIResult = std::uint16_t;
inline constexpr DBIResult kDbiOk = 0;

using CursorHandle = void*;

// One configuration node as the engine hands it out and takes it back (292 bytes).
struct ConfigNodeRecord {
    char name[32];         // ANSI, NUL-terminated unless all 32 bytes are used
    char engineOwn[130];   // sent back unchanged
    char value[128];       // ANSI, NUL-terminated
    char engineOwnTail[2]; // sent back unchanged
};
static_assert(sizeof(ConfigNodeRecord) == 292);

// Loads the engine on the first successful Init and unloads it when every Init is undone; while it
// is loaded, its folder serves its own loads by bare name. Ordinal entries are bound lazily to the
// loaded library. One object per use of the engine. An engine that was started and not stopped
// (its DbiExit failed, or no Exit came) stays loaded for the rest of the process: it may still run.
class EngineApi {
  public:
    // loader: the system's; a test hands over one that behaves as a system without the loader update.
    explicit EngineApi(const toolkit::LibraryLoader& loader = toolkit::LibraryLoader::System());
    EngineApi(const EngineApi&) = delete;
    EngineApi& operator=(const EngineApi&) = delete;
    ~EngineApi();

    DBIResult Init();
    void ReleaseLibrary();
    DBIResult Exit();

    DBIResult OpenConfigList(const char* path, CursorHandle& cursor);
    DBIResult SetToBegin(CursorHandle cursor);
    DBIResult GetNextRecord(CursorHandle cursor, ConfigNodeRecord& record);
    DBIResult ModifyRecord(CursorHandle cursor, ConfigNodeRecord& record);

    // The engine library that Init loaded last or, when none could be, the one it tried: the library
    // named by "DLLPATH" before the system folder's. Empty before the first Init.
    const std::wstring& LibraryPath() const { return libraryPath_; }
    // The system's error for that library when it could not be loaded, ERROR_SUCCESS once it was.
    DWORD LoadError() const { return loadError_; }

  private:
    struct Bindings; // the ordinal entries of the loaded library, see engine_api.cpp

    // The bound entries, binding them first if need be; nullptr when no engine is loaded.
    const Bindings* Bind();
    // Calls one ordinal entry; one that cannot be bound is not called, and the answer is a failure.
    template <typename Entry, typename... Args> DBIResult CallBound(Entry Bindings::*entry, Args... args);

    toolkit::LibraryLoader loader_;
    toolkit::LibraryWithSearchFolder library_; // loaded while initCount_ > 0
    unsigned initCount_ = 0;
    std::wstring libraryPath_;
    DWORD loadError_ = ERROR_SUCCESS;
    std::unique_ptr<Bindings> bindings_; // declared after library_: forgotten before it is unloaded
};

// One use of the engine: Init when it begins and, once the engine has started, its sign-off when it
// ends, on every path, errors included: ReleaseLibrary first, then Exit. An engine that did not start
// has nothing loaded to sign off.
class EngineSession {
  public:
    EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
    ~EngineSession();

    // Whether Init answered 0.
    bool Started() const { return status_ == kDbiOk; }
    DBIResult Status() const { return status_; }
    EngineApi& Api() { return api_; }

  private:
    EngineApi api_;
    DBIResult status_;
};

} // namespace engine
