// The engine on the in-memory file system: the real front end and scan,
// in this process, with the engine listing and reading through fs.h. For
// every number of threads the report is the one-thread report, and what
// changed or failed shows as ERROR or "Directory cannot be read." exactly
// where it should. Where a case needs the engine's work to happen in an
// order (a listing made ahead before the scan comes), the file system's
// hooks wait for it: nothing is decided by the clock.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "support/memory_fs.h"
#include "support/memory_host.h"

namespace {

namespace mfs = memory_fs;
namespace host = memory_host;
using mfs::op;
using mfs::when;

// Bytes that differ from file to file and from position to position.
std::string contents(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (char)(x >> 16);
    }
    return bytes;
}

// The report's line for the file or directory header holding `name`.
std::string line_with(const std::string &report, const std::string &name)
{
    std::istringstream lines(report);
    std::string line, found;
    int count = 0;
    while (std::getline(lines, line))
        if (line.find(name) != std::string::npos) {
            found = line;
            count++;
        }
    EXPECT_EQ(count, 1) << "lines naming " << name;
    return found;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The thread counts most cases run with, beside one.
const unsigned some_threads[] = {2, 3, 8, 64};

class engine_memory : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override
    {
        EXPECT_EQ(mfs::open_now(), 0) << "a handle the engine left open";
        mfs::reset();
        host::reset();
    }

    static void start()
    {
        mfs::reset();
        host::reset();
    }

    // Runs the program over `args` with `threads` and returns the report;
    // the scan runs on this thread.
    static std::string report(const std::vector<std::string> &args, unsigned threads,
                              int *status = nullptr)
    {
        int s = host::run(args, threads);
        if (status)
            *status = s;
        return host::output();
    }

    // A small tree with files of every size class the engine treats apart:
    // empty, small, more than one read, several directories deep, hidden
    // and read-only entries.
    static void make_small_tree()
    {
        mfs::make_directory("/T");
        mfs::add_file("/T/A.TXT", "abc");
        mfs::add_file("/T/EMPTY", "");
        mfs::add_file("/T/TWO_READS", contents(engine::READ_SIZE + 1000, 1));
        mfs::add_file("/T/HIDDEN", "h", ATTR_HIDDEN | ATTR_ARCHIVE);
        for (const char *dir : {"/T/S", "/T/S/DEEP", "/T/S/DEEP/ER", "/T/U", "/T/V"})
            mfs::make_directory(dir);
        for (int i = 0; i < 20; i++)
            mfs::add_file("/T/S/F" + std::to_string(i), contents((size_t)i * 97, (unsigned)i));
        mfs::add_file("/T/S/DEEP/ER/LAST", "last", ATTR_READ_ONLY);
        mfs::add_file("/T/U/BAD", contents(5000, 7));
        mfs::add_file("/T/V/ONE", "1");
        mfs::make_directory("/T/LOCKED");
        mfs::add_file("/T/LOCKED/SECRET", "s");
    }
};

// The thread the scan runs on, for hooks that act only on the scan's own
// operations or only on the workers'.
struct scan_thread {
    std::thread::id id = std::this_thread::get_id();
    bool here() const { return std::this_thread::get_id() == id; }
};

TEST_F(engine_memory, every_thread_count_gives_the_one_thread_report)
{
    auto faults = [] {
        mfs::fail_read_at("/T/U/BAD", 4000);
        mfs::fail(op::list_directory, "/T/LOCKED", fs::outcome::failed);
    };
    make_small_tree();
    int clean_status = -1;
    const std::string clean = report({"/T"}, 1, &clean_status);
    EXPECT_EQ(clean_status, 0);
    EXPECT_EQ(occurrences(clean, "ERROR"), 0u);

    start();
    make_small_tree();
    faults();
    int one_status = -1;
    const std::string one = report({"/T"}, 1, &one_status);
    // The faults show where they are, and nowhere else.
    EXPECT_EQ(one_status, 1);
    EXPECT_TRUE(ends_with(line_with(one, "BAD"), "ERROR")) << one;
    EXPECT_EQ(occurrences(one, "ERROR"), 1u);
    EXPECT_EQ(occurrences(one, "Directory cannot be read."), 1u);
    EXPECT_NE(one.find("/T/LOCKED/\n\n    Directory cannot be read.\n"), std::string::npos) << one;
    EXPECT_EQ(line_with(one, "TWO_READS"), line_with(clean, "TWO_READS"));
    EXPECT_EQ(line_with(one, "LAST"), line_with(clean, "LAST"));

    for (unsigned threads = 1; threads <= engine::MOST_THREADS; threads++) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        start();
        make_small_tree();
        faults();
        int status = -1;
        EXPECT_EQ(report({"/T"}, threads, &status), one);
        EXPECT_EQ(status, one_status);
        EXPECT_EQ(mfs::open_now(), 0);
    }
}

// A directory listed ahead by a worker changes after the worker took its
// entries: the scan finds it changed when it comes there and lists it
// again, so the report shows the directory as it is then, as one thread
// would.
TEST_F(engine_memory, a_directory_changed_while_its_listing_waits)
{
    auto tree = [] {
        mfs::make_directory("/T");
        mfs::add_file("/T/A", "a");
        mfs::make_directory("/T/D");
        mfs::add_file("/T/D/KEPT", "kept");
        mfs::add_file("/T/D/GONE", "gone");
    };
    auto change = [] {
        mfs::add_file("/T/D/NEW", "new");
        mfs::remove("/T/D/GONE");
    };
    tree();
    change();
    const std::string one = report({"/T"}, 1);
    EXPECT_NE(one.find("NEW"), std::string::npos);
    EXPECT_EQ(one.find("GONE"), std::string::npos);

    for (unsigned threads : some_threads) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        start();
        tree();
        scan_thread scan;
        std::atomic<bool> listed_ahead{false};
        mfs::on(
            op::list_directory, "/T/D",
            [&] {
                if (!scan.here() && !listed_ahead) {
                    change();
                    listed_ahead = true;
                }
            },
            when::after, true);
        // The scan comes to D only once a worker has listed it.
        mfs::on(
            op::open_directory, "/T/D",
            [&] {
                if (scan.here())
                    EXPECT_TRUE(mfs::wait_for([&] { return listed_ahead.load(); }));
            },
            when::before, true);
        EXPECT_EQ(report({"/T"}, threads), one);
        EXPECT_TRUE(listed_ahead);
        EXPECT_EQ(mfs::listings("/T/D"), 2u) << "the stale listing and the scan's own";
    }
}

// A file changes after the listing the scan reports from was made and
// before its bytes are read: the first open of the file that comes after
// the scan holds its directory changes it (a worker that would read it
// early waits for that). Its line is then ERROR for every number of
// threads, or, when it only grew, the listed bytes' CRC.
TEST_F(engine_memory, files_changed_between_listing_and_reading)
{
    struct change_case {
        const char *what;
        std::function<void()> change;
        bool error;
    } cases[] = {
        {"cut", [] { mfs::resize("/T/D/F", 4999); }, true},
        {"grown", [] { mfs::resize("/T/D/F", 6000); }, false},
        {"replaced", [] { mfs::replace("/T/D/F", contents(5000, 8)); }, true},
        {"removed", [] { mfs::remove("/T/D/F"); }, true},
    };
    auto tree = [] {
        mfs::make_directory("/T");
        mfs::add_file("/T/FIRST", "1");
        mfs::make_directory("/T/D");
        mfs::add_file("/T/D/E", "e");
        mfs::add_file("/T/D/F", contents(5000, 5));
        mfs::add_file("/T/D/G", "g");
    };
    tree();
    const std::string clean = report({"/T"}, 1);

    for (const change_case &c : cases) {
        std::string one;
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            start();
            tree();
            scan_thread scan;
            std::atomic<bool> holds_d{false}, changed{false};
            mfs::on(
                op::open_directory, "/T/D",
                [&] {
                    if (scan.here())
                        holds_d = true;
                },
                when::after, true);
            mfs::on(
                op::open_file, "/T/D/F",
                [&] {
                    if (!scan.here())
                        EXPECT_TRUE(mfs::wait_for([&] { return holds_d.load(); }));
                    if (holds_d && !changed.exchange(true))
                        c.change();
                },
                when::before, true);
            std::string r = report({"/T"}, threads);
            EXPECT_TRUE(changed);
            if (threads == 1) {
                one = r;
                std::string line = line_with(one, " F ");
                EXPECT_EQ(ends_with(line, "ERROR"), c.error) << line;
                if (!c.error)
                    EXPECT_EQ(line, line_with(clean, " F "));
                EXPECT_EQ(line_with(one, " G "), line_with(clean, " G "));
            } else {
                EXPECT_EQ(r, one);
            }
        }
    }
}

// A read of a file that takes its byte at a given place fails, wherever
// that lies in the file's reads: the file's line is ERROR and nothing else
// changes. Beyond two threads, the file's read is made on a worker: the
// file before it is held until the read has been tried.
TEST_F(engine_memory, a_read_failing_at_the_nth_byte)
{
    const size_t size = 2 * engine::READ_SIZE + 100;
    const uint64_t places[] = {0, 1, engine::READ_SIZE - 1, engine::READ_SIZE, size - 1};
    auto tree = [size] {
        mfs::make_directory("/T");
        mfs::add_file("/T/A", contents(3000, 1));
        mfs::add_file("/T/B", contents(size, 2));
        mfs::add_file("/T/C", contents(3000, 3));
    };
    tree();
    const std::string clean = report({"/T"}, 1);
    for (uint64_t place : places) {
        std::string one;
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            SCOPED_TRACE("byte " + std::to_string(place) + ", threads " + std::to_string(threads));
            start();
            tree();
            mfs::fail_read_at("/T/B", place);
            scan_thread scan;
            std::atomic<bool> by_worker{false};
            mfs::on(
                op::read_range, "/T/B",
                [&] {
                    if (!scan.here())
                        by_worker = true;
                },
                when::before, true);
            if (threads >= 3)
                mfs::on(op::read_range, "/T/A", [] {
                    EXPECT_TRUE(mfs::wait_for([] { return mfs::calls(op::read_range, "/T/B") > 0; }));
                });
            std::string r = report({"/T"}, threads);
            if (threads == 1) {
                one = r;
                EXPECT_TRUE(ends_with(line_with(one, " B "), "ERROR"));
                EXPECT_EQ(line_with(one, " A "), line_with(clean, " A "));
                EXPECT_EQ(line_with(one, " C "), line_with(clean, " C "));
            } else {
                EXPECT_EQ(r, one);
            }
            if (threads >= 3)
                EXPECT_TRUE(by_worker) << "read on a worker";
        }
    }
}

// The first file's read is held while the others come: the workers fill
// the window and go no further, the scan waits for the first file, and
// the report comes out in order once it is let go.
TEST_F(engine_memory, a_window_full_of_slow_files)
{
    const unsigned files = engine::WINDOW_FILES + 40;
    auto name = [](unsigned i) {
        char text[16];
        snprintf(text, sizeof text, "/W/F%04u", i);
        return std::string(text);
    };
    auto tree = [&] {
        mfs::make_directory("/W");
        for (unsigned i = 0; i < files; i++)
            mfs::add_file(name(i), contents(10, i));
    };
    tree();
    const std::string one = report({"/W"}, 1);
    for (unsigned threads : {2u, 8u, 64u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        start();
        tree();
        auto first = mfs::hold(op::read_range, name(0));
        std::string r;
        std::thread run([&] { r = report({"/W"}, threads); });
        EXPECT_TRUE(first->wait_for_arrivals(1));
        // Every other file of the window read; the one after it not opened.
        EXPECT_TRUE(mfs::wait_for([&] {
            return mfs::bytes_read() == 10u * (engine::WINDOW_FILES - 1);
        }));
        EXPECT_EQ(mfs::calls(op::open_file, name(engine::WINDOW_FILES)), 0u);
        EXPECT_EQ(mfs::calls(op::read_range, name(engine::WINDOW_FILES - 1)), 1u);
        first->release();
        run.join();
        EXPECT_EQ(r, one);
        EXPECT_EQ(mfs::calls(op::open_file, name(files - 1)), 1u);
        if (HasFailure())
            break;   // each wait above that failed took its whole guard
    }
}

// Reads found to wait on the device make the engine read every file ahead
// on many threads; slow reads alone do not: the scan's thread must have
// slept in them, as the system counts its waits. Reads made slow otherwise
// (a server that answers each call, a busy machine) leave the files to the
// scan, one at a time. Slow here means held a millisecond, far above what
// a cached read takes; a loaded machine only makes reads slower. The
// report is the one-thread report in every case.
TEST_F(engine_memory, only_reads_that_waited_make_the_run_cold)
{
    struct reads {
        const char *what;
        bool slow, waited;   // each read, on any thread
        bool read_ahead;     // files then read by the workers
    };
    const reads cases[] = {
        {"fast reads", false, false, false},
        {"slow reads the thread did not sleep in", true, false, false},
        {"slow reads the thread slept in", true, true, true},
    };
    // Several of the engine's samples of reads, each file bigger than the
    // small files (64 KiB at most) that the scan shares with the workers
    // when they are cached.
    const unsigned files = 400;
    const size_t size = (64u << 10) + 100;
    auto tree = [&] {
        mfs::make_directory("/C");
        for (unsigned i = 0; i < files; i++)
            mfs::add_file("/C/F" + std::to_string(1000 + i), contents(size, i));
    };
    tree();
    const std::string one = report({"/C"}, 1);
    for (const reads &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        tree();
        scan_thread scan;
        std::atomic<unsigned> by_workers{0};
        mfs::on_every(op::read_range, [&](const std::string &) {
            if (!scan.here())
                by_workers++;
            if (c.slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (c.waited)
                mfs::count_wait();
        });
        EXPECT_EQ(report({"/C"}, 0), one);
        if (c.read_ahead)
            EXPECT_GT(by_workers.load(), 0u);
        else
            EXPECT_EQ(by_workers.load(), 0u);
    }
}

// Thousands of directories, wide and deep: each is listed exactly once,
// by a worker ahead of the scan or by the scan, and the report is the
// one-thread report. The scan comes to the first one only once a worker
// has listed it.
TEST_F(engine_memory, thousands_of_directories_listed_ahead)
{
    const int wide = 1500;
    std::vector<std::string> directories = {"/T"};
    auto tree = [&] {
        directories.assign(1, "/T");
        mfs::make_directory("/T");
        for (int i = 0; i < wide; i++) {
            char text[32];
            snprintf(text, sizeof text, "/T/D%04d", i);
            std::string d = text;
            mfs::make_directory(d);
            directories.push_back(d);
            mfs::add_file(d + "/F", contents((size_t)(i % 7) * 10, (unsigned)i));
            if (i % 3 == 0) {
                mfs::make_directory(d + "/S");
                mfs::add_file(d + "/S/G", "g");
                directories.push_back(d + "/S");
            }
        }
    };
    tree();
    const std::string one = report({"/T"}, 1);
    for (const std::string &d : directories)
        ASSERT_EQ(mfs::listings(d), 1u) << d;
    EXPECT_GE(directories.size(), 2000u);

    for (unsigned threads : some_threads) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        start();
        tree();
        scan_thread scan;
        std::atomic<unsigned> by_workers{0};
        std::atomic<bool> first_listed{false};
        mfs::on_every(op::list_directory, [&](const std::string &path) {
            if (!scan.here()) {
                by_workers++;
                if (path == "/T/D0000")
                    first_listed = true;
            }
        });
        mfs::on(
            op::open_directory, "/T/D0000",
            [&] {
                if (scan.here())
                    EXPECT_TRUE(mfs::wait_for([&] { return first_listed.load(); }));
            },
            when::before, true);
        EXPECT_EQ(report({"/T"}, threads), one);
        for (const std::string &d : directories)
            ASSERT_EQ(mfs::listings(d), 1u) << d;
        EXPECT_GE(by_workers.load(), 1u);
    }
}

// What the systems differ in: the order of a listing, identities that
// are not kept (FUSE), directories without a stamp (a listing made ahead
// is then never taken). The report is the one of the plain system.
TEST_F(engine_memory, the_systems_variants_give_the_same_report)
{
    struct variant {
        const char *what;
        std::function<void()> set;
    } variants[] = {
        {"listings reversed", [] { mfs::reverse_listings(true); }},
        {"identities not kept", [] { mfs::keep_identities(false); }},
        {"no stamps", [] { mfs::give_stamps(false); }},
    };
    make_small_tree();
    const std::string one = report({"/T"}, 1);
    for (const variant &v : variants)
        for (unsigned threads : {1u, 2u, 8u, 64u}) {
            SCOPED_TRACE(std::string(v.what) + ", threads " + std::to_string(threads));
            start();
            make_small_tree();
            v.set();
            EXPECT_EQ(report({"/T"}, threads), one);
        }
}

// A subdirectory changes after its parent was listed and before it is
// opened (the first open of it, by a worker listing it ahead or by the
// scan, changes it first): swapped for another directory of the same name
// it cannot be read; removed, nothing of it is found.
TEST_F(engine_memory, directories_changed_between_listing_and_opening)
{
    struct change_case {
        const char *what;
        std::function<void()> change;
        const char *shown;   // after the directory's header
    } cases[] = {
        {"swapped",
         [] {
             mfs::remove("/T/D");
             mfs::make_directory("/T/D");
             mfs::add_file("/T/D/OTHER", "other");
         },
         "/T/D/\n\n    Directory cannot be read.\n"},
        {"removed", [] { mfs::remove("/T/D"); }, "/T/D/\n\n    No matching files found.\n"},
    };
    auto tree = [] {
        mfs::make_directory("/T");
        mfs::add_file("/T/A", "a");
        mfs::make_directory("/T/D");
        mfs::add_file("/T/D/F", "f");
        mfs::make_directory("/T/D/S");
        mfs::make_directory("/T/E");
        mfs::add_file("/T/E/G", "g");
    };
    for (const change_case &c : cases) {
        std::string one;
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            start();
            tree();
            mfs::on(op::open_directory, "/T/D", c.change);
            std::string r = report({"/T"}, threads);
            if (threads == 1) {
                one = r;
                EXPECT_NE(one.find(c.shown), std::string::npos) << one;
                EXPECT_EQ(one.find("OTHER"), std::string::npos);
                EXPECT_NE(one.find("/T/E/"), std::string::npos);
            } else {
                EXPECT_EQ(r, one);
            }
        }
    }
}

// An open or a listing that fails once for want of descriptors or memory,
// on the scan's thread or a worker's, is tried again: the report is the
// clean report. So it is under a limit on handles, which the engine sizes
// its workers to.
TEST_F(engine_memory, short_of_resources_once_anywhere)
{
    const op operations[] = {op::open_directory, op::list_directory, op::open_file};
    const char *paths[] = {"/T", "/T/S", "/T/S/DEEP/ER", "/T/A.TXT", "/T/S/F7", "/T/U/BAD"};
    make_small_tree();
    const std::string one = report({"/T"}, 1);
    for (unsigned threads : {1u, 2u, 8u, 64u}) {
        for (op o : operations)
            for (const char *path : paths) {
                bool directory = mfs::is_directory(path);
                if ((o == op::open_file) == directory)
                    continue;
                SCOPED_TRACE(std::string(path) + ", threads " + std::to_string(threads));
                start();
                make_small_tree();
                mfs::fail(o, path, fs::outcome::short_of_resources, 1);
                EXPECT_EQ(report({"/T"}, threads), one);
                EXPECT_GE(mfs::calls(o, path), 2u) << "failed, then tried again";
            }
        for (long limit : {3l, 12l, 40l}) {
            SCOPED_TRACE("at most " + std::to_string(limit) + " handles, threads " +
                         std::to_string(threads));
            start();
            make_small_tree();
            mfs::limit_handles(limit);
            EXPECT_EQ(report({"/T"}, threads), one);
            EXPECT_LE(mfs::most_open(), limit);
        }
    }
}

// An open refused for want of descriptors, whichever it is and on
// whichever thread, is tried again: the report is the clean report.
TEST_F(engine_memory, resource_errors_at_the_nth_open)
{
    make_small_tree();
    const std::string one = report({"/T"}, 1);
    for (unsigned threads : {1u, 2u, 8u, 64u}) {
        start();
        make_small_tree();
        report({"/T"}, threads);
        const unsigned opens = mfs::opens();
        ASSERT_GT(opens, 20u);
        for (unsigned nth = 1; nth <= opens; nth++) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", open " + std::to_string(nth));
            start();
            make_small_tree();
            mfs::fail_nth_open(nth);
            EXPECT_EQ(report({"/T"}, threads), one);
            if (mfs::opens() >= nth)
                EXPECT_GT(mfs::opens(), nth) << "the refused open was tried again";
        }
    }
}

// Cached small files, threads chosen by the CPUs (FOLVANE_THREADS unset):
// the scan reads a directory's files from the front while the workers take
// batches from the back. The report is the one-thread report, a worker
// reads some of the files, and a file changed after the listing, read by a
// worker, is ERROR as it is on one thread, never another file's bytes.
TEST_F(engine_memory, cached_small_files_shared_with_the_workers)
{
    struct change_case {
        const char *what;
        std::function<void()> change;   // of /T/D/F60, before its first open
    } cases[] = {
        {"unchanged", [] {}},
        {"cut", [] { mfs::resize("/T/D/F60", 99); }},
        {"replaced", [] { mfs::replace("/T/D/F60", contents(100, 999)); }},
        {"removed", [] { mfs::remove("/T/D/F60"); }},
        {"renamed over", [] {
             mfs::remove("/T/D/F60");
             mfs::add_file("/T/D/F60", contents(100, 61));   // F61's bytes, another file
         }},
    };
    auto tree = [] {
        mfs::make_directory("/T");
        mfs::make_directory("/T/D");
        // Small files, a bigger one between them, then small ones again.
        for (int i = 0; i < 64; i++)
            mfs::add_file("/T/D/F" + std::to_string(i),
                          contents(i == 20 ? 100000 : 100, (unsigned)(i == 60 ? 60 : i)));
        mfs::make_directory("/T/E");
        mfs::add_file("/T/E/LAST", "last");
    };
    for (const change_case &c : cases) {
        start();
        tree();
        mfs::on(op::open_file, "/T/D/F60", c.change);
        const std::string one = report({"/T"}, 1);
        std::string line = line_with(one, " F60 ");
        EXPECT_EQ(ends_with(line, "ERROR"), strcmp(c.what, "unchanged") != 0) << line;
        for (unsigned cpus : {2u, 4u}) {
            SCOPED_TRACE(std::string(c.what) + ", CPUs " + std::to_string(cpus));
            start();
            tree();
            mfs::set_cpus(cpus);
            scan_thread scan;
            std::atomic<unsigned> by_workers{0};
            mfs::on_every(op::open_file, [&](const std::string &) {
                if (!scan.here())
                    by_workers++;
            });
            mfs::on(op::open_file, "/T/D/F60", c.change);
            // The scan goes on past the middle once a worker has read a
            // file from the back.
            mfs::on(op::open_file, "/T/D/F40", [&] {
                if (scan.here())
                    EXPECT_TRUE(mfs::wait_for([&] { return by_workers.load() > 0; }));
            });
            EXPECT_EQ(report({"/T"}, 0), one);
            EXPECT_GT(by_workers.load(), 0u);
            EXPECT_EQ(mfs::open_now(), 0);
        }
    }
}

}  // namespace
