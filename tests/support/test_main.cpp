// main of every test program: GoogleTest's, and an end that waits until no thread of the program is
// still starting. Wine 8 ends the other threads of an ending process with SIGQUIT. A 32-bit thread
// that takes it during its first call to the wineserver, before Wine has set up its thread state,
// faults in the signal handler, and the process dies from SIGSEGV after its tests have passed.
// GoogleTest starts such a thread itself: the first SCOPED_TRACE or failure in a thread starts a
// watcher thread for it, often in the last millisecond of a one-test program. A thread is past that
// point once the loader calls the thread attach below, before its start routine.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

SRWLOCK lock = SRWLOCK_INIT;

// The threads that have started and not ended, guarded by lock. Never destroyed: a thread may end
// while the program's static objects go.
std::vector<DWORD>& StartedThreads() {
    static auto* const threads = new std::vector<DWORD>;
    return *threads;
}

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
        return;
    const DWORD id = ::GetCurrentThreadId();
    ::AcquireSRWLockExclusive(&lock);
    if (reason == DLL_THREAD_ATTACH)
        StartedThreads().push_back(id);
    else // its identifier may come back for a new thread
        std::erase(StartedThreads(), id);
    ::ReleaseSRWLockExclusive(&lock);
}

// The loader calls the executable's TLS callbacks in every new thread.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK testMainThreadCallback =
    OnThread;

using NtGetNextThreadFunction = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                             ULONG attributes, ULONG flags, PHANDLE next);

// The threads of this process that have not ended. ntdll's own walk over them takes a tenth of a
// millisecond under Wine, a Toolhelp snapshot five.
std::vector<DWORD> ThreadsOfThisProcess() {
    static const auto next = reinterpret_cast<NtGetNextThreadFunction>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread"));
    std::vector<DWORD> threads;
    if (next == nullptr)
        return threads;
    HANDLE thread = nullptr;
    HANDLE following = nullptr;
    while (next(::GetCurrentProcess(), thread, SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, 0, 0,
                &following) >= 0) {
        if (thread != nullptr)
            ::CloseHandle(thread);
        thread = following;
        if (::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT)
            threads.push_back(::GetThreadId(thread));
    }
    if (thread != nullptr)
        ::CloseHandle(thread);
    return threads;
}

bool AnyThreadStarting() {
    const std::vector<DWORD> threads = ThreadsOfThisProcess();
    ::AcquireSRWLockShared(&lock);
    const bool starting = std::any_of(threads.begin(), threads.end(), [](DWORD id) {
        return std::find(StartedThreads().begin(), StartedThreads().end(), id) == StartedThreads().end();
    });
    ::ReleaseSRWLockShared(&lock);
    return starting;
}

// Bounded, for a thread that never gets there (one created suspended and never resumed).
void AwaitThreadStarts() {
    const ULONGLONG deadline = ::GetTickCount64() + 10'000;
    while (AnyThreadStarting() && ::GetTickCount64() < deadline)
        ::Sleep(1);
}

} // namespace

int main(int argc, char** argv) {
    // The threads from before main have long started, and the callback may not have seen them.
    const std::vector<DWORD> early = ThreadsOfThisProcess();
    ::AcquireSRWLockExclusive(&lock);
    StartedThreads().insert(StartedThreads().end(), early.begin(), early.end());
    ::ReleaseSRWLockExclusive(&lock);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    AwaitThreadStarts();
    return result;
}
