#pragma once
// A named mutex taken without waiting: one owner at a time among all the processes that ask for the
// same name, in every session of the machine when the name is in the Global\ namespace.

#include "toolkit/handles.h"

#include <windows.h>

namespace toolkit {

class NamedMutexLock {
  public:
    // Takes the mutex, making it when no process has one of that name; one whose owner ended without
    // giving it up (abandoned) is taken too. Not taken when another owner holds it, or when it cannot
    // be opened at all (another user's, with access rights that leave this one out): neither can be
    // told from a running owner.
    explicit NamedMutexLock(const wchar_t* name);
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;
    ~NamedMutexLock();

    bool Taken() const { return taken_; }

  private:
    UniqueHandle mutex_;
    bool taken_ = false;
};

} // namespace toolkit
