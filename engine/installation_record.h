#pragma once
// The record of an installation in progress: a small text file in the engine folder, made before the
// deployment changes anything there and removed only once the installation is complete. A press that
// finds it deploys again, whatever the engine answers, so that an installation cut off at any moment, by
// a crash, a forced end or a power cut, in this copy of the tool or another, is finished by the next
// press. It also names what a later press must know of that installation: the programs it started,
// which may outlive the copy that started them, and the configuration it moved aside.

#include "toolkit/process_tree.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace engine {

// Beside what it describes: it goes when the engine folder goes.
inline constexpr wchar_t kInstallationRecordName[] = L"BDEInstaller.installing.txt";

struct RecordedProgram {
    toolkit::ProcessStart start;
    std::wstring name; // the program's file name, for the administrator
    bool operator==(const RecordedProgram& other) const { return start == other.start; }
};

struct InstallationRecord {
    std::wstring backup; // the configuration that the installation moved aside: its file name in the folder
    std::vector<RecordedProgram> programs; // what the installation started, in that order
};

// The record in engineFolder; nullopt when there is none. One that is there but cannot be read, or not
// whole, still says that an installation is unfinished: it gives an empty record.
std::optional<InstallationRecord> ReadInstallationRecord(const std::wstring& engineFolder);

// Writes the record into engineFolder in one piece, on the disk before it returns: a cut leaves either
// the record before or this one. Answers the system's error, ERROR_SUCCESS when it is written.
DWORD WriteInstallationRecord(const std::wstring& engineFolder, const InstallationRecord& record);

// Once the installation is complete. Ignore errors: a record that stays only makes the next press deploy
// again.
void RemoveInstallationRecord(const std::wstring& engineFolder);

// The programs running now that an unfinished installation started, or that they started, also after
// the copy of the tool that started them has ended.
std::vector<toolkit::RunningProcess> ProgramsOfAnInstallation(const std::wstring& engineFolder);

} // namespace engine
