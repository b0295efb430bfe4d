// Stand-in for the database engine library: the entries the product calls, a node store in a text
// file beside the library, one log line per call and failures on request (see standin_protocol.h).
// The .def file of each variant decides which entries are exported.

#include "standins/standin_protocol.h"
#include "support/text_io.h"
#include "toolkit/handles.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Status = std::uint16_t;
constexpr Status kOk = 0;
constexpr std::uint32_t kFreeAllLocks = 0xFFFFFFFF;

struct NodeRecord {
    char name[32];
    unsigned char own[130];
    char value[128];
    unsigned char ownTail[2];
};
static_assert(sizeof(NodeRecord) == 292);

#pragma pack(push, 1)
struct ClientRecord {
    std::uint16_t version;
    const char* library;
    const char* client;
};
#pragma pack(pop)

struct Node {
    std::size_t line; // in the store file
    std::string name;
    std::string value;
};

struct Cursor {
    std::string path;
    std::vector<Node> nodes;
    std::size_t next = 0;  // the node GetNextRecord hands out next
    bool onRecord = false; // the last GetNextRecord handed out nodes[next - 1]
};

HMODULE g_module = nullptr;
HMODULE g_driver = nullptr;
unsigned g_started = 0; // DbiInitFn calls not yet undone by DbiExit
// The product never closes a cursor: they all go when the library is unloaded.
std::vector<std::unique_ptr<Cursor>> g_cursors;

using testing_support::EnvironmentValue;

void Log(const std::string& line) {
    testing_support::AppendLine(EnvironmentValue(standin::kEngineLogVariable), line);
}

Status Logged(const std::string& call, Status status) {
    Log(call + " -> " + std::to_string(status));
    return status;
}

// entry is an entry's name, or "<name>:<node>" for a failure meant for one node only.
bool Fails(std::string_view entry) {
    std::wstring list = EnvironmentValue(standin::kEngineFailVariable);
    const std::wstring file = EnvironmentValue(standin::kEngineFailFileVariable);
    if (!file.empty()) {
        for (const std::string& line : testing_support::ReadLines(file))
            list += L"," + std::wstring(line.begin(), line.end());
    }
    std::wstring_view rest = list;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L',');
        const std::wstring_view name = rest.substr(0, end);
        if (name.size() == entry.size() && std::equal(name.begin(), name.end(), entry.begin()))
            return true;
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    }
    return false;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    return std::string(path, ::GetModuleFileNameA(module, path, MAX_PATH));
}

// The driver a test asks for, loaded on the first start; false when the search does not find it.
bool DriverLoaded() {
    const std::wstring name = EnvironmentValue(standin::kEngineDriverVariable);
    if (name.empty() || g_driver)
        return true;
    g_driver = ::LoadLibraryW(name.c_str());
    if (!g_driver) {
        Log("driver " + std::string(name.begin(), name.end()) + " missing");
        return false;
    }
    Log("driver " + ModulePath(g_driver));
    return true;
}

std::wstring StorePath() {
    wchar_t buffer[MAX_PATH] = {};
    std::wstring path(buffer, ::GetModuleFileNameW(g_module, buffer, MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1) + standin::kNodeStoreName;
}

std::vector<std::string> ReadStore() {
    return testing_support::ReadLines(StorePath());
}

void WriteStore(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    toolkit::UniqueFileHandle file(::CreateFileW(StorePath().c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file)
        ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<Node> NodesBelow(const std::string& path) {
    std::vector<Node> nodes;
    const std::vector<std::string> lines = ReadStore();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t nameStart = lines[i].find('\t');
        if (nameStart == std::string::npos || lines[i].compare(0, nameStart, path) != 0)
            continue;
        const std::size_t valueStart = lines[i].find('\t', nameStart + 1);
        if (valueStart == std::string::npos)
            continue;
        nodes.push_back(
            {i, lines[i].substr(nameStart + 1, valueStart - nameStart - 1), lines[i].substr(valueStart + 1)});
    }
    return nodes;
}

Cursor* FindCursor(void* handle) {
    for (const auto& cursor : g_cursors) {
        if (cursor.get() == handle)
            return cursor.get();
    }
    return nullptr;
}

unsigned Offset(const NodeRecord& record, const unsigned char* byte) {
    return static_cast<unsigned>(byte - reinterpret_cast<const unsigned char*>(&record));
}

template <typename Action> void ForEachOwnByte(NodeRecord& record, Action action) {
    for (unsigned char& byte : record.own)
        action(byte, Offset(record, &byte));
    for (unsigned char& byte : record.ownTail)
        action(byte, Offset(record, &byte));
}

void FillRecord(NodeRecord& record, const Node& node, unsigned position) {
    std::memset(&record, 0, sizeof record);
    const std::size_t nameLength = node.name.copy(record.name, sizeof record.name);
    for (std::size_t i = nameLength + 1; i < sizeof record.name; ++i) {
        record.name[i] = static_cast<char>(standin::OwnByte(position, static_cast<unsigned>(i)));
    }
    node.value.copy(record.value, sizeof record.value - 1);
    ForEachOwnByte(record, [position](unsigned char& byte, unsigned offset) {
        byte = standin::OwnByte(position, offset);
    });
}

bool OwnBytesIntact(NodeRecord& record, unsigned position) {
    bool intact = true;
    ForEachOwnByte(record, [&](unsigned char& byte, unsigned offset) {
        intact = intact && byte == standin::OwnByte(position, offset);
    });
    return intact;
}

std::string Field(const char* bytes, std::size_t size) {
    const std::string_view field(bytes, size);
    return std::string(field.substr(0, field.find('\0')));
}

} // namespace

extern "C" {

Status WINAPI DbiInitFn(std::uint16_t version, void* environment) {
    const std::string call = "DbiInitFn " + std::to_string(version) + (environment ? " env" : " null");
    if (Fails("DbiInitFn") || !DriverLoaded())
        return Logged(call, standin::kFailureStatus);
    ++g_started;
    return Logged(call, kOk);
}

Status WINAPI DbiExit() {
    if (Fails("DbiExit"))
        return Logged("DbiExit", standin::kFailureStatus);
    if (g_started > 0 && --g_started == 0 && g_driver)
        ::FreeLibrary(std::exchange(g_driver, nullptr));
    return Logged("DbiExit", kOk);
}

Status WINAPI OpenConfigList(void* config, std::uint32_t first, std::uint32_t second, const char* path,
                             void** cursor) {
    const std::string call = std::string("OpenConfigList ") + (path ? path : "(null)");
    if (Fails("OpenConfigList"))
        return Logged(call, standin::kFailureStatus);
    if (config || first || second || !path || !cursor)
        return Logged(call, standin::kBadArgumentStatus);
    auto opened = std::make_unique<Cursor>(Cursor{path, NodesBelow(path)});
    if (opened->nodes.empty())
        return Logged(call, standin::kNoSuchPathStatus);
    *cursor = opened.get();
    g_cursors.push_back(std::move(opened));
    return Logged(call, kOk);
}

Status WINAPI SetToBegin(void* handle) {
    if (Fails("SetToBegin"))
        return Logged("SetToBegin", standin::kFailureStatus);
    Cursor* cursor = FindCursor(handle);
    if (!cursor)
        return Logged("SetToBegin", standin::kBadArgumentStatus);
    cursor->next = 0;
    cursor->onRecord = false;
    return Logged("SetToBegin", kOk);
}

Status WINAPI GetNextRecord(void* handle, std::uint32_t lockMode, void* record, void* properties) {
    const std::string call = "GetNextRecord " + std::to_string(lockMode) + " ";
    if (Fails("GetNextRecord"))
        return Logged(call + "end", standin::kFailureStatus);
    Cursor* cursor = FindCursor(handle);
    if (!cursor || !record || properties)
        return Logged(call + "end", standin::kBadArgumentStatus);
    cursor->onRecord = cursor->next < cursor->nodes.size();
    if (!cursor->onRecord)
        return Logged(call + "end", standin::kEndOfTableStatus);
    const Node& node = cursor->nodes[cursor->next];
    FillRecord(*static_cast<NodeRecord*>(record), node, static_cast<unsigned>(cursor->next));
    ++cursor->next;
    return Logged(call + node.name, kOk);
}

Status WINAPI ModifyRecord(void* handle, void* buffer, std::uint32_t freeLock) {
    if (!buffer)
        return Logged("ModifyRecord (null)", standin::kBadArgumentStatus);
    NodeRecord& record = *static_cast<NodeRecord*>(buffer);
    const std::string name = Field(record.name, sizeof record.name);
    const std::string value = Field(record.value, sizeof record.value);
    Cursor* cursor = FindCursor(handle);
    const unsigned position = cursor && cursor->next > 0 ? static_cast<unsigned>(cursor->next - 1) : 0;
    const std::string call = "ModifyRecord " + name + "=" + value + " own-bytes " +
                             (OwnBytesIntact(record, position) ? "intact" : "changed");
    if (const std::wstring held = EnvironmentValue(standin::kEngineHoldVariable);
        !held.empty() && held == std::wstring(name.begin(), name.end())) {
        const std::wstring cue = EnvironmentValue(standin::kEngineHoldCueVariable);
        const ULONGLONG deadline = ::GetTickCount64() + standin::kDialogWaitMs;
        if (!cue.empty() && ::GetFileAttributesW(cue.c_str()) == INVALID_FILE_ATTRIBUTES)
            Log("holding " + name);
        while (!cue.empty() && ::GetFileAttributesW(cue.c_str()) == INVALID_FILE_ATTRIBUTES &&
               ::GetTickCount64() < deadline)
            ::Sleep(20);
    }
    if (Fails("ModifyRecord") || Fails("ModifyRecord:" + name))
        return Logged(call, standin::kFailureStatus);
    if (!cursor || !cursor->onRecord || freeLock != kFreeAllLocks)
        return Logged(call, standin::kBadArgumentStatus);

    std::vector<std::string> lines = ReadStore();
    const Node& node = cursor->nodes[position];
    if (node.line < lines.size())
        lines[node.line] = cursor->path + "\t" + name + "\t" + value;
    WriteStore(lines);
    return Logged(call, kOk);
}

void WINAPI DLLINITFUNCTION(const ClientRecord* client) {
    const auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
    if (!client)
        return Log("DLLINITFUNCTION (null)");
    Log("DLLINITFUNCTION " + std::to_string(client->version) + " " + text(client->library) + " " +
        text(client->client));
}

void WINAPI DLLEXITFUNCTION() {
    Log("DLLEXITFUNCTION");
}

void WINAPI DLLEXITFUNCTION2(const char* client) {
    Log(std::string("DLLEXITFUNCTION2 ") + (client ? client : "(null)"));
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        ::DisableThreadLibraryCalls(module);
        Log("attach " + ModulePath(module));
    } else if (reason == DLL_PROCESS_DETACH) {
        Log("detach");
    }
    return TRUE;
}

} // extern "C"
