#pragma once
// Rewriting one value of the engine's persistent configuration through the engine itself.

#include "engine/engine_api.h"

#include <string_view>

namespace engine {

// Where writing a value stopped. The engine's steps come with its status for them, NoSuchNode with
// the one that ended the walk over the nodes.
enum class ConfigWriteStep {
    Stored,           // ModifyRecord took the record
    EngineNotStarted, // Init failed
    PathTooLong,      // the path does not fit the engine's path buffer whole
    OpenConfigList,
    SetToBegin,
    NoSuchNode, // every node below the path read, none of that name
    ModifyRecord,
    // A text the engine's ANSI code page cannot hold as it is: the engine would be handed another one.
    PathNotInCodePage,
    NodeNotInCodePage,
    ValueNotInCodePage,
    ValueTooLong, // more bytes than the record's value field holds with its NUL
};

// What became of one value: stored, or the step that failed and the engine's status there.
struct ConfigWrite {
    ConfigWriteStep step = ConfigWriteStep::Stored;
    DBIResult status = kDbiOk;
    bool Stored() const { return step == ConfigWriteStep::Stored; }
    bool operator==(const ConfigWrite&) const = default;
};

// Replaces the value of the first node named nodeName directly below configPath (engine notation,
// e.g. "\SYSTEM\INIT"), and tells whether the engine stored it. A missing path or node changes nothing,
// and so does a text that would reach the engine other than as given (a character replaced, a value
// cut).
// Shows nothing: the caller decides what to tell.
[[nodiscard]] ConfigWrite SetBdeConfigValue(std::wstring_view configPath, std::wstring_view nodeName,
                                            std::wstring_view value);

} // namespace engine
