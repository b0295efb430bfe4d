/*
 * Creates or opens the mutex unowned, then takes it with a zero wait; the destructor must run on
 * that same thread.
 */
#include "toolkit/named_mutex.h"

namespace toolkit {

NamedMutexLock::NamedMutexLock(const wchar_t* name) : mutex_(::CreateMutexW(nullptr, FALSE, name)) {
    if (!mutex_)
        return;
    const DWORD wait = ::WaitForSingleObject(mutex_.get(), 0);
    taken_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

NamedMutexLock::~NamedMutexLock() {
    if (taken_)
        ::ReleaseMutex(mutex_.get());
}

} // namespace toolkit
