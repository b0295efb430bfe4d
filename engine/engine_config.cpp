#include "engine/engine_config.h"

#include "engine/engine_api.h"
#include "toolkit/text.h"

#include <array>
#include <string>
#include <string_view>

namespace engine {

namespace {

// The engine's path buffer: up to 260 bytes and the terminating NUL.
using ConfigPathBuffer = std::array<char, 261>;

// The node's name as the engine stores it, without the blanks and control characters around it.
std::wstring NodeName(const ConfigNodeRecord& record) {
    const std::string_view stored(record.name, sizeof record.name);
    const std::wstring name = toolkit::FromAnsi(stored.substr(0, stored.find('\0')));
    const auto isBlank = [](wchar_t c) { return c <= L' '; };
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && isBlank(name[begin]))
        ++begin;
    while (end > begin && isBlank(name[end - 1]))
        --end;
    return name.substr(begin, end - begin);
}

// A value too long for the field keeps its longest prefix of whole characters.
void StoreValue(ConfigNodeRecord& record, std::wstring_view value) {
    const std::string ansi = toolkit::ToAnsi(value);
    const std::string_view fitting = toolkit::AnsiPrefix(ansi, sizeof record.value - 1);
    fitting.copy(record.value, fitting.size());
    record.value[fitting.size()] = '\0';
}

} // namespace

ConfigWrite SetBdeConfigValue(std::wstring_view configPath, std::wstring_view nodeName,
                              std::wstring_view value) {
    EngineSession session;
    if (!session.Started())
        return {ConfigWriteStep::EngineNotStarted, session.Status()};
    EngineApi& engine = session.Api();

    // A cut path would name another node of the configuration: such a path is left alone.
    const std::string ansiPath = toolkit::ToAnsi(configPath);
    ConfigPathBuffer path{};
    if (ansiPath.size() >= path.size())
        return {ConfigWriteStep::PathTooLong};
    ansiPath.copy(path.data(), ansiPath.size());

    CursorHandle cursor = nullptr;
    if (const DBIResult status = engine.OpenConfigList(path.data(), cursor); status != kDbiOk)
        return {ConfigWriteStep::OpenConfigList, status};
    if (const DBIResult status = engine.SetToBegin(cursor); status != kDbiOk)
        return {ConfigWriteStep::SetToBegin, status};
    ConfigNodeRecord record{};
    // The engine ends the walk with a status of its own; which one means "no more nodes" is its business.
    while (engine.GetNextRecord(cursor, record) == kDbiOk) {
        if (NodeName(record) != nodeName)
            continue;
        StoreValue(record, value);
        if (const DBIResult status = engine.ModifyRecord(cursor, record); status != kDbiOk)
            return {ConfigWriteStep::ModifyRecord, status};
        return {};
    }
    return {ConfigWriteStep::NoSuchNode};
}

} // namespace engine
