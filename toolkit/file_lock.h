#pragma once
// A lock that one process at a time holds: a file opened without sharing, in a folder that only
// administrators can write to, so that no other user can make it first or hold it. The system closes the
// file, and so gives the lock up, however its owner ends; the file is deleted as it closes, and one that
// a power cut left behind is taken again by the next owner.

#include "toolkit/handles.h"

#include <windows.h>

#include <string>

namespace toolkit {

class FileLock {
  public:
    enum class State {
        Taken,       // this object holds the lock until it goes away
        Held,        // another process has the file open
        Unavailable, // the file cannot be opened at all (a folder of that name, access refused, ...): Error()
    };

    // Takes the lock at path, making its file, with access for administrators and the system only, when
    // there is none.
    explicit FileLock(const std::wstring& path);

    State Answer() const { return state_; }
    bool Taken() const { return state_ == State::Taken; }
    DWORD Error() const { return error_; } // the system's error when the lock is not taken

  private:
    UniqueFileHandle file_;
    State state_ = State::Unavailable;
    DWORD error_ = ERROR_SUCCESS;
};

} // namespace toolkit
