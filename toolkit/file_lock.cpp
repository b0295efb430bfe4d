#include "toolkit/file_lock.h"

#include <sddl.h>

namespace toolkit {

namespace {

// Protected from the folder's own entries: full access for the administrators and the system, none for
// anyone else, so that a file left behind cannot be opened and held by a user without those rights.
constexpr wchar_t kLockAccess[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

} // namespace

FileLock::FileLock(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockAccess, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        error_ = ::GetLastError();
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    file_.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &attributes,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    error_ = file_ ? ERROR_SUCCESS : ::GetLastError();
    ::LocalFree(descriptor);
    if (file_)
        state_ = State::Taken;
    else if (error_ == ERROR_SHARING_VIOLATION || error_ == ERROR_LOCK_VIOLATION)
        state_ = State::Held;
}

} // namespace toolkit
