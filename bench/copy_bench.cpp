// The folder copy against Wine's own xcopy on the same tree, both as programs started under Wine.
//   copy_bench payload <folder> [<MB>]          writes the payload tree (about 2,000 files, 100 MB),
//                                               with one more file of that many megabytes when given
//   copy_bench compare <runs> <source> <dest>   alternates CopyFolder and xcopy into a fresh <dest>
//   copy_bench copy <source> <dest>             one CopyFolder, for compare to start

#include "bench/bench_common.h"
#include "engine/folder_copy.h"
#include "toolkit/error.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace bench;

namespace {

// What a copy must reproduce: counts of entries and bytes, and of files with special attributes.
// A folder's own attributes are not compared: neither copy carries them over.
struct TreeSummary {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
    std::uint64_t hidden = 0;
    std::uint64_t readOnly = 0;
    // The defaulted comparison takes in all five counts, so a single file lost, shortened or
    // stripped of an attribute makes two summaries differ.
    bool operator==(const TreeSummary&) const = default;
};

// Builds the counts from directory entries alone and opens no file. Two trees with equal counts
// and sizes therefore compare equal even if the bytes inside the files differ.
TreeSummary Summary(const std::wstring& folder) {
    TreeSummary summary;
    testing_support::ForEachEntry(folder, [&](const std::wstring&, const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ++summary.folders;
            return;
        }
        ++summary.files;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)
            ++summary.hidden;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            ++summary.readOnly;
        // The size comes as two 32-bit halves. The high one is widened before the shift, because
        // shifting a 32-bit value by 32 bits is undefined. A high half of 1 and a low half of 5
        // give 4,294,967,301 bytes.
        summary.bytes += (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    });
    return summary;
}

std::string Describe(const TreeSummary& s) {
    return std::to_string(s.files) + " files, " + std::to_string(s.folders) + " folders, " +
           std::to_string(s.bytes) + " bytes, " + std::to_string(s.hidden) + " hidden and " +
           std::to_string(s.readOnly) + " read-only files";
}

// Incompressible, reproducible content.
class Random {
  public:
    // A xorshift step: a nonzero state never becomes zero, whereas a zero state would stay zero
    // for good.
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

  private:
    // The fixed, nonzero start makes each payload draw the same sequence. File sizes and contents
    // share that sequence, so an extra draw anywhere changes everything written after it.
    std::uint32_t state_ = 2463534242u;
};

void WritePayloadFile(const std::wstring& path, std::size_t size, Random& random, DWORD attributes) {
    // Rounds up to whole words, with one to spare when the size divides by 4: 1,025 bytes take 257
    // words (1,028 bytes), and so do 1,024. Only the first size bytes are written. The whole file
    // is held in memory.
    std::vector<std::uint32_t> words(size / 4 + 1);
    for (auto& word : words)
        word = random.Next();
    toolkit::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        Fail("cannot create " + Narrow(path));
    DWORD written = 0;
    if (!::WriteFile(file.get(), words.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written != size)
        Fail("cannot write " + Narrow(path));
    file.reset();
    if (attributes != FILE_ATTRIBUTE_NORMAL)
        ::SetFileAttributesW(path.c_str(), attributes);
}

// 4 x 5 x 4 leaf folders of 25 files each: 2,000 files. Every hundredth file is 2 MB, the others
// 1 to 62 KB: about 100 MB in all. A few files are hidden or read-only, one folder is hidden.
int MakePayload(const std::wstring& root, unsigned largeFileMegabytes) {
    // Files left from an earlier payload would otherwise be counted and copied along with the new
    // ones.
    RemoveTree(root);
    engine::CreateFolderTree(root);
    if (!testing_support::Exists(root))
        Fail("cannot create " + Narrow(root));
    Random random;
    unsigned index = 0;
    for (int a = 0; a < 4; ++a) {
        // The results of creating the folders are not looked at: a folder that could not be made
        // shows up when the first file below it cannot be created, which ends the run.
        const std::wstring first = root + L"\\folder" + std::to_wstring(a);
        ::CreateDirectoryW(first.c_str(), nullptr);
        for (int b = 0; b < 5; ++b) {
            const std::wstring second = first + L"\\sub" + std::to_wstring(b);
            ::CreateDirectoryW(second.c_str(), nullptr);
            for (int c = 0; c < 4; ++c) {
                const std::wstring leaf = second + L"\\leaf" + std::to_wstring(c);
                ::CreateDirectoryW(leaf.c_str(), nullptr);
                // The index runs on across all leaf folders, from 0 to 1999, so file names are
                // unique in the whole tree.
                for (int f = 0; f < 25; ++f, ++index) {
                    // Indexes 50, 150, up to 1950 get 2 MB: 20 files, 40 MB together. The others
                    // get 1,024 to 64,511 bytes. A large file draws no random number for its size.
                    const std::size_t size =
                        index % 100 == 50 ? 2u << 20 : 1024 + random.Next() % (62 * 1024);
                    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
                    // Six files, from 7, 404 and 801 up to 1992.
                    if (index % 397 == 7)
                        attributes = FILE_ATTRIBUTE_HIDDEN;
                    // Seven files, from 11, 342 and 673 up to 1997. None is also a hidden one, so
                    // this assignment never replaces the other attribute.
                    if (index % 331 == 11)
                        attributes = FILE_ATTRIBUTE_READONLY;
                    WritePayloadFile(leaf + L"\\file" + std::to_wstring(index) + L".dat", size, random,
                                     attributes);
                }
            }
        }
    }
    ::SetFileAttributesW((root + L"\\folder3\\sub4").c_str(),
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    // Written last, so that the 2,000 files before it have the same sizes and bytes with or
    // without it.
    if (largeFileMegabytes > 0)
        WritePayloadFile(root + L"\\large.dat", std::size_t{largeFileMegabytes} << 20, random,
                         FILE_ATTRIBUTE_NORMAL);
    Note("payload: " + Describe(Summary(root)));
    return 0;
}

// Milliseconds from starting the program to its end.
double TimeProgram(const std::wstring& commandLine) {
    const double start = NowMs();
    Child child(commandLine, true);
    // On giving up, the exception destroys the child object, which waits a little longer and then
    // kills the program.
    if (!child.Wait(600000))
        Fail("gave up waiting for " + Narrow(commandLine));
    // Taken before the exit code is read and the handle closed, so neither counts.
    const double elapsed = NowMs() - start;
    if (child.ExitCode() != 0)
        Fail(Narrow(commandLine) + " ended with exit code " + std::to_string(child.ExitCode()));
    return elapsed;
}

int Compare(int runs, const std::wstring& source, const std::wstring& destination) {
    const TreeSummary expected = Summary(source);
    // The copy runs as a program of its own, from this same executable, so that both sides pay for
    // a process start.
    const std::wstring ourCopy = Quoted(OwnPath()) + L" copy " + Quoted(source) + L" " + Quoted(destination);
    // /E takes empty folders too, /H hidden files; /Y and /I keep xcopy from stopping to ask about
    // overwriting or whether the destination is a folder.
    const std::wstring xcopy = Quoted(SystemFolder() + L"\\xcopy.exe") + L" " + Quoted(source) + L" " +
                               Quoted(destination) + L" /E /H /Y /I";
    // Starts and ends without copying, which measures the share of process start in the two other
    // times.
    const std::wstring nothing = Quoted(OwnPath()) + L" nothing";

    bool complete = true;
    // xcopy clears the read-only attribute unless told to keep it (/K), as on Windows.
    TreeSummary expectedOfXcopy = expected;
    expectedOfXcopy.readOnly = 0;
    // Clearing the destination and counting the result stay outside the measured time. A wrong
    // copy is noted and remembered, but its time is still returned and the comparison goes on.
    const auto timeInto = [&](const std::wstring& commandLine, const char* label) {
        RemoveTree(destination);
        const double ms = TimeProgram(commandLine);
        const TreeSummary copied = Summary(destination);
        if (!(copied == (commandLine == xcopy ? expectedOfXcopy : expected))) {
            complete = false;
            Note(std::string(label) + " copied " + Describe(copied) + "; the source holds " +
                 Describe(commandLine == xcopy ? expectedOfXcopy : expected));
        }
        return ms;
    };

    // Not counted: fills the file cache with the source.
    timeInto(ourCopy, "CopyFolder");
    // Both warm-up copies are still checked, so a faulty one clears the complete flag.
    timeInto(xcopy, "xcopy");

    std::vector<double> ours, theirs, ratios, starts;
    for (int run = 0; run < runs; ++run) {
        double a = 0, b = 0;
        // Swapping the order each run keeps either program from always going second.
        if (run % 2 == 0) {
            a = timeInto(ourCopy, "CopyFolder");
            b = timeInto(xcopy, "xcopy");
        } else {
            b = timeInto(xcopy, "xcopy");
            a = timeInto(ourCopy, "CopyFolder");
        }
        starts.push_back(TimeProgram(nothing));
        Note("copy run " + std::to_string(run + 1) + ": CopyFolder " + std::to_string(a) + " ms, xcopy " +
             std::to_string(b) + " ms");
        ours.push_back(a);
        theirs.push_back(b);
        // The ratio is formed within a run, where both copies met similar conditions: 300 ms
        // against 400 ms gives 0.75, and below 1 CopyFolder was the faster.
        ratios.push_back(a / b);
    }
    RemoveTree(destination);
    Result("copy.ours_ms", Median(ours));
    Result("copy.xcopy_ms", Median(theirs));
    Result("copy.ratio", Median(ratios));
    Result("copy.process_start_ms", Median(starts));
    // 1 only if every copy matched, the warm-up ones included.
    Result("copy.complete", complete ? 1 : 0);
    Result("copy.files", static_cast<double>(expected.files));
    Result("copy.bytes", static_cast<double>(expected.bytes));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        const std::wstring mode = argc > 1 ? argv[1] : L"";
        if ((argc == 3 || argc == 4) && mode == L"payload")
            return MakePayload(argv[2], argc == 4 ? static_cast<unsigned>(_wtoi(argv[3])) : 0);
        if (argc == 5 && mode == L"compare")
            return Compare(_wtoi(argv[2]), argv[3], argv[4]);
        // An error thrown here ends the program with 1, which TimeProgram in the comparing process
        // turns into a failure of the whole benchmark.
        if (argc == 4 && mode == L"copy") {
            engine::CopyFolder(argv[2], argv[3]);
            return 0;
        }
        if (argc == 2 && mode == L"nothing")
            return 0;
        Note("usage: copy_bench payload <folder> [<MB>] | compare <runs> <source> <dest> | copy <source> "
             "<dest>");
        return 2;
    } catch (const toolkit::Error& error) {
        Note("copy_bench: " + Narrow(error.Message()));
        return 1;
    } catch (const std::exception& error) {
        Note(std::string("copy_bench: ") + error.what());
        return 1;
    }
}
