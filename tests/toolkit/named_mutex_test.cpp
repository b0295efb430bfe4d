// The machine-wide lock of the install command: taken when free, or when its last owner ended without
// giving it up; not taken while another owner holds it, or when it exists but cannot be opened.
#include "toolkit/named_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr wchar_t kName[] = L"Global\\BDEInstaller.NamedMutexTest";

// Another owner, on a thread of its own: a mutex is its owning thread's to take again.
class OtherOwner {
  public:
    // Takes the mutex; ends without giving it up when abandon is set, otherwise holds it until destroyed.
    OtherOwner(bool abandon) {
        // The handle stays open after an abandoning thread's end, or the mutex would go with it.
        thread_ = std::thread([this, abandon] {
            mutex_.reset(::CreateMutexW(nullptr, TRUE, kName));
            ::SetEvent(ready_.get());
            if (abandon)
                return;
            ::WaitForSingleObject(done_.get(), INFINITE);
            ::ReleaseMutex(mutex_.get());
        });
        ::WaitForSingleObject(ready_.get(), INFINITE);
        if (abandon)
            thread_.join(); // the thread's end abandons what it owns
    }
    OtherOwner(const OtherOwner&) = delete;
    OtherOwner& operator=(const OtherOwner&) = delete;
    ~OtherOwner() {
        ::SetEvent(done_.get());
        if (thread_.joinable())
            thread_.join();
    }

  private:
    toolkit::UniqueHandle ready_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    toolkit::UniqueHandle done_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    toolkit::UniqueHandle mutex_;
    std::thread thread_;
};

// A mutex of that name that no one may open: an empty access list, as another user's with rights
// that leave this one out.
toolkit::UniqueHandle UnopenableMutex() {
    SECURITY_DESCRIPTOR descriptor;
    ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    ::InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    ::SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return toolkit::UniqueHandle(::CreateMutexW(&attributes, FALSE, kName));
}

TEST(NamedMutexLock, TakenUnlessAnotherHoldsItOrItCannotBeOpened) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>()> arrange; // what stands while the lock is asked for
        bool taken;
    } cases[] = {
        {"free", [] { return nullptr; }, true},
        {"held by another owner", [] { return std::make_shared<OtherOwner>(false); }, false},
        {"abandoned by its owner", [] { return std::make_shared<OtherOwner>(true); }, true},
        {"not to be opened",
         []() -> std::shared_ptr<void> {
             auto mutex = std::make_shared<toolkit::UniqueHandle>(UnopenableMutex());
             EXPECT_TRUE(*mutex);
             // As another user's: there, but refused.
             EXPECT_EQ(::CreateMutexW(nullptr, FALSE, kName), nullptr);
             EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
             return mutex;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<void> standing = c.arrange();
        {
            const toolkit::NamedMutexLock lock(kName);
            EXPECT_EQ(lock.Taken(), c.taken);
            if (c.taken) {
                // Another owner meanwhile finds it held.
                bool takenThere = true;
                std::thread([&] { takenThere = toolkit::NamedMutexLock(kName).Taken(); }).join();
                EXPECT_FALSE(takenThere);
            }
        }
        if (c.taken) {
            // Given up with the lock: free for the next.
            bool takenThere = false;
            std::thread([&] { takenThere = toolkit::NamedMutexLock(kName).Taken(); }).join();
            EXPECT_TRUE(takenThere);
        }
    }
}

} // namespace
