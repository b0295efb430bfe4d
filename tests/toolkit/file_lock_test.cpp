// The machine-wide lock of the install command: taken when free, or when the file of an owner that ended
// (a power cut leaves it) is there; held while another process has it open; and told apart, with the
// system's reason, when its file cannot be opened at all.
#include "toolkit/file_lock.h"

#include "support/file_holder.h"
#include "support/security_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace testing_support;
using State = toolkit::FileLock::State;

// A file that only the system may open, as an administrator's program may make one first.
void MakeFileNoAdministratorMayOpen(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes,
                                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ::LocalFree(descriptor);
    ASSERT_TRUE(file);
}

// Whether this system refuses to open a file whose access list leaves the opener out. Wine neither keeps
// the access list a file is made with nor checks one.
bool FileAccessListsAreChecked(const std::wstring& path) {
    const toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && ::GetLastError() == ERROR_ACCESS_DENIED;
}

// The access list of a file, as text.
std::wstring AccessListOf(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    const std::wstring sddl = SecurityText(descriptor, DACL_SECURITY_INFORMATION);
    ::LocalFree(descriptor);
    return sddl;
}

TEST(FileLock, TakenHeldOrUnavailableWithTheReason) {
    TempFolder folder(L"file lock");
    const std::wstring path = folder / L"BDEInstaller.lock";
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>()> arrange; // what stands while the lock is asked for
        State state;
        DWORD error = ERROR_SUCCESS;
    } cases[] = {
        {"free", [] { return nullptr; }, State::Taken},
        {"held by another program",
         [&]() -> std::shared_ptr<void> {
             WriteFileBytes(path, "");
             return std::make_shared<FileHolder>(path, L"none");
         },
         State::Held, ERROR_SHARING_VIOLATION},
        {"left by an owner that was ended",
         [&]() -> std::shared_ptr<void> {
             WriteFileBytes(path, "");
             FileHolder(path, L"read-write").Release();
             return nullptr;
         },
         State::Taken},
        {"a folder of that name",
         [&]() -> std::shared_ptr<void> {
             EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
             return nullptr;
         },
         State::Unavailable, ERROR_ACCESS_DENIED},
        {"in a folder that is not there",
         [&]() -> std::shared_ptr<void> {
             RemoveTree(folder.Path());
             return nullptr;
         },
         State::Unavailable, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::CreateDirectoryW(folder.Path().c_str(), nullptr);
        const std::shared_ptr<void> standing = c.arrange();
        {
            const toolkit::FileLock lock(path);
            EXPECT_EQ(lock.Answer(), c.state);
            EXPECT_EQ(lock.Error(), c.error);
            if (lock.Taken()) {
                EXPECT_EQ(toolkit::FileLock(path).Answer(), State::Held) << "a second owner meanwhile";
            }
        }
        if (c.state == State::Taken) {
            EXPECT_FALSE(Exists(path)) << "the file stays after the lock is given up";
            EXPECT_TRUE(toolkit::FileLock(path).Taken()) << "not free for the next";
        }
        RemoveTree(path);
    }
}

// The file that an owner makes lets no one but the administrators and the system open it: a user without
// those rights can neither hold it nor, since it is deleted as the lock is given up, find it. Shown where
// the system keeps the access list a file is made with.
TEST(FileLock, FileOfItsOwnLetsOnlyAdministratorsAndTheSystemIn) {
    TempFolder folder(L"file lock");
    const std::wstring probe = folder / L"probe";
    MakeFileNoAdministratorMayOpen(probe);
    if (AccessListOf(probe) != L"D:P(A;;FA;;;SY)")
        GTEST_SKIP() << "this system does not keep the access list a file is made with (Wine)";
    const std::wstring path = folder / L"BDEInstaller.lock";
    const toolkit::FileLock lock(path);
    ASSERT_TRUE(lock.Taken());
    EXPECT_EQ(AccessListOf(path), L"D:P(A;;FA;;;BA)(A;;FA;;;SY)");
}

// An administrator's program that made the file first with an access list that leaves the administrators
// out: the lock cannot be opened, and says why, rather than counting as held. Shown where the system
// checks a file's access list.
TEST(FileLock, FileThatShutsAdministratorsOutIsUnavailable) {
    TempFolder folder(L"file lock");
    const std::wstring path = folder / L"BDEInstaller.lock";
    MakeFileNoAdministratorMayOpen(path);
    if (!FileAccessListsAreChecked(path))
        GTEST_SKIP() << "this system does not check a file's access list when it is opened (Wine)";
    const toolkit::FileLock lock(path);
    EXPECT_EQ(lock.Answer(), State::Unavailable);
    EXPECT_EQ(lock.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
