#pragma once
// The runner's journal: what it changes on the machine, as it was before, written and flushed before
// the first change and removed only once everything is put back, so that a run cut off (the runner
// ended from Task Manager, a power cut, a cancelled job) is put right by the next one. It lies where
// only the administrators may write, for its put-back writes the machine's classes and the system
// folder with their rights.

#include "bundle/machine.h"
#include "bundle/post_mortem.h"
#include "bundle/test_process.h"

#include <optional>
#include <string>
#include <vector>

namespace bundle {

struct JournalContents {
    ProcessIdentity runner;
    std::wstring test;  // the test that runs; empty before the first
    bool ended = false; // the run ended without putting the machine back wholly
    std::vector<SavedDebugger> debuggers;
    MachineSnapshot machine;
    std::vector<std::wstring> folders;     // the runner's own, removed with everything in them
    std::vector<ProcessIdentity> programs; // a test's programs that no job holds, with those they started
};

// The journal as its file holds it: UTF-8 lines, one record each, its fields separated by tabs; a
// last line that says it is whole.
std::string JournalText(const JournalContents& contents);
// nullopt when journal is no whole journal.
std::optional<JournalContents> ParseJournal(const std::string& journal);

// Whether only the administrators and the system may change what security (SDDL: owner and access
// list) describes: its owner is one of them, and no entry of its access list lets anyone else write,
// delete, or change the list or the owner. alsoTrusted, a SID in text, counts as one of them.
bool OnlyAdministratorsWrite(const std::wstring& security, const std::wstring& alsoTrusted = {});

class Journal {
  public:
    // The journal in folder, which it makes, with an access list of its own, when it is missing.
    explicit Journal(std::wstring folder);
    // %ProgramData%\BDEInstaller test runner.
    static std::wstring MachineFolder();

    const std::wstring& Path() const { return path_; }
    // Makes the folder where it is missing, for the administrators and the system alone, and checks
    // one that is there: empty when it may be trusted, else what is wrong, in words. A folder that
    // others may write, with nothing in it, is given the access list; one with a journal is not
    // trusted.
    std::wstring Secure() const;
    bool Exists() const;
    // nullopt when it is missing or no whole journal.
    std::optional<JournalContents> Read() const;
    // Writes a new journal, flushed to the disk; false, with the system's error, where one exists
    // (another run wrote it first) or it cannot be written.
    bool Create(const JournalContents& contents, DWORD& error) const;
    // Puts contents in place of the journal, whole and flushed, or not at all.
    bool Replace(const JournalContents& contents) const;
    bool Remove() const;

  private:
    bool Write(const JournalContents& contents, bool replace, DWORD& error) const;
    std::wstring folder_;
    std::wstring path_;
};

// A FILETIME of the journal's (100 ns since 1601) in local time, "2024-05-31 14:03:12".
std::wstring LocalTimeText(ULONGLONG fileTime);

} // namespace bundle
