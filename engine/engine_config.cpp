#include "engine/engine_config.h"

#include "engine/engine_api.h"
#include "toolkit/text.h"

#include <array>
#include <optional>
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

// The value in the record's field, NUL-terminated, the record's other bytes as read. The caller has
// made sure that it fits.
void StoreValue(ConfigNodeRecord& record, std::string_view value) {
    value.copy(record.value, value.size());
    record.value[value.size()] = '\0';
}

// A text as the engine reads it: in its code page, up to the first NUL.
std::optional<std::string> EngineText(std::wstring_view text) {
    std::optional<std::string> ansi = toolkit::ToAnsiExactly(text);
    if (ansi && ansi->find('\0') != std::string::npos)
        return std::nullopt;
    return ansi;
}

} // namespace

ConfigWrite SetBdeConfigValue(std::wstring_view configPath, std::wstring_view nodeName,
                              std::wstring_view value) {
    EngineSession session;
    if (!session.Started())
        return {ConfigWriteStep::EngineNotStarted, session.Status()};
    EngineApi& engine = session.Api();

    // A replaced character or a cut would name another node of the configuration, or store another
    // value than the one asked for: such texts are left alone. The name is compared as the engine's
    // records read back, so it could not match another node, but it could match none.
    const std::optional<std::string> ansiPath = EngineText(configPath);
    if (!ansiPath)
        return {ConfigWriteStep::PathNotInCodePage};
    ConfigPathBuffer path{};
    if (ansiPath->size() >= path.size())
        return {ConfigWriteStep::PathTooLong};
    if (!EngineText(nodeName))
        return {ConfigWriteStep::NodeNotInCodePage};
    const std::optional<std::string> ansiValue = EngineText(value);
    if (!ansiValue)
        return {ConfigWriteStep::ValueNotInCodePage};
    if (ansiValue->size() >= sizeof ConfigNodeRecord::value)
        return {ConfigWriteStep::ValueTooLong};
    ansiPath->copy(path.data(), ansiPath->size());

    CursorHandle cursor = nullptr;
    if (const DBIResult status = engine.OpenConfigList(path.data(), cursor); status != kDbiOk)
        return {ConfigWriteStep::OpenConfigList, status};
    if (const DBIResult status = engine.SetToBegin(cursor); status != kDbiOk)
        return {ConfigWriteStep::SetToBegin, status};
    ConfigNodeRecord record{};
    // The engine ends the walk with a status of its own, which the answer keeps: "no more nodes" or a
    // failure, which of them is the engine's business.
    DBIResult status = kDbiOk;
    while ((status = engine.GetNextRecord(cursor, record)) == kDbiOk) {
        if (NodeName(record) != nodeName)
            continue;
        StoreValue(record, *ansiValue);
        if (const DBIResult modified = engine.ModifyRecord(cursor, record); modified != kDbiOk)
            return {ConfigWriteStep::ModifyRecord, modified};
        return {};
    }
    return {ConfigWriteStep::NoSuchNode, status};
}

} // namespace engine
