// The in-memory file system keeps the promises of the file system
// interface, and its faults, hooks and gates act where they are put.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/memory_fs.h"

namespace {

namespace mfs = memory_fs;
using fs::outcome;

// Builds small trees through memory_fs, works on them through the fs calls, and compares outcomes,
// listings and counters. The tree, its faults, hooks, gates and counts are one shared state, which
// the fixture resets around each test. The central pattern is to list first, change the tree, and
// then open with the entry as listed, since that entry is what lets an open notice the change.
// Listings are gathered through a callback into a vector that owns copies of the names.
struct listed_entry {
    fs::entry e;
    std::string name;
};

// The context is the vector to fill. Returning true tells the listing that the entry was kept and
// that it may go on.
bool keep_entry(void *context, const fs::entry &e, const char *name, const void *, size_t)
{
    static_cast<std::vector<listed_entry> *>(context)->push_back({e, name});
    return true;
}

// Plays a caller with no room for an entry: the false return makes list_directory answer
// short_of_resources.
bool refuse_entry(void *, const fs::entry &, const char *, const void *, size_t)
{
    return false;
}

class memory_fs_test : public ::testing::Test {
protected:
    void SetUp() override { mfs::reset(); }
    void TearDown() override
    {
        // This also runs after an ASSERT has left a test early, so a handle skipped by such a
        // return is reported here as well.
        EXPECT_EQ(mfs::open_now(), 0) << "a handle left open";
        mfs::reset();
    }

    // Lists the directory at `path`: the entries, and what it was when
    // opened.
    static outcome list(const std::string &path, std::vector<listed_entry> *entries,
                        fs::directory_state *state = nullptr)
    {
        fs::directory_handle d;
        fs::directory_state st;
        outcome o = fs::open_directory(path.c_str(), nullptr, &d, &st);
        if (o != outcome::ok)
            return o;
        // Entries are appended to what the vector already holds, so a caller that counts them must
        // pass an empty one. The directory is closed whatever the listing returns, which keeps the
        // handle check in TearDown valid for tests of failing listings.
        o = fs::list_directory(d, keep_entry, entries);
        fs::close_directory(d);
        // The state was taken at the open, before the listing ran, so a change made during the
        // listing does not show in it.
        if (state)
            *state = st;
        return o;
    }

    static listed_entry entry_named(const std::string &dir, const std::string &name)
    {
        std::vector<listed_entry> entries;
        EXPECT_EQ(list(dir, &entries), outcome::ok);
        for (const listed_entry &l : entries)
            if (l.name == name)
                return l;
        // A missing name fails the test but does not stop it: the caller goes on with a zeroed
        // entry.
        ADD_FAILURE() << name << " not listed in " << dir;
        return {};
    }

    static fs::directory_state state_of(const std::string &path)
    {
        fs::directory_handle d;
        fs::directory_state st{};
        EXPECT_EQ(fs::open_directory(path.c_str(), nullptr, &d, &st), outcome::ok);
        fs::close_directory(d);
        return st;
    }

    // Opens `name` of `dir` as listed and reads `length` bytes at 0.
    static outcome open_listed(const std::string &dir, const listed_entry &l, std::string *bytes,
                               size_t length)
    {
        fs::directory_handle d;
        fs::directory_state st;
        outcome o = fs::open_directory(dir.c_str(), nullptr, &d, &st);
        if (o != outcome::ok)
            return o;
        fs::file_handle f;
        // The listed entry goes along with the name, so the open can refuse a file that is no
        // longer the one listed. The directory handle may be closed right after, because the file
        // handle does not depend on it.
        o = fs::open_file(d, l.name.c_str(), nullptr, l.e, &f);
        fs::close_directory(d);
        if (o != outcome::ok)
            return o;
        // The string must have its full length before the read, which writes straight into its
        // storage.
        bytes->assign(length, '\0');
        o = fs::read_range(f, 0, &(*bytes)[0], length);
        fs::close_file(f);
        return o;
    }
};

TEST_F(memory_fs_test, listing_describes_every_entry_in_the_order_made)
{
    ASSERT_TRUE(mfs::make_directory("/T", 0x1234, 0x5678));
    ASSERT_TRUE(mfs::add_file("/T/B.TXT", "12345", 0x21, 0x2b4d, 0x48e7));
    // The attributes come last for a directory, while add_file takes them before date and time.
    ASSERT_TRUE(mfs::make_directory("/T/S", 0x2b41, 0x4000, 0x02));
    ASSERT_TRUE(mfs::add_file("/T/A.TXT", "abc"));
    // The refused call must leave the first file alone: A.TXT is still listed with size 3, not the
    // 5 of "again".
    EXPECT_FALSE(mfs::add_file("/T/A.TXT", "again")) << "a name taken";
    EXPECT_FALSE(mfs::add_file("/NO/A.TXT", "x")) << "no parent";

    std::vector<listed_entry> entries;
    ASSERT_EQ(list("/T/", &entries), outcome::ok);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "B.TXT");
    EXPECT_EQ(entries[0].e.attrib, 0x21);
    EXPECT_EQ(entries[0].e.size, 5u);
    EXPECT_EQ(entries[0].e.date, 0x2b4d);
    EXPECT_EQ(entries[0].e.time, 0x48e7);
    EXPECT_EQ(entries[1].name, "S");
    EXPECT_EQ(entries[1].e.attrib, ATTR_DIRECTORY | 0x02);
    EXPECT_EQ(entries[1].e.size, 0u);
    EXPECT_EQ(entries[2].name, "A.TXT");
    EXPECT_EQ(entries[2].e.size, 3u);
    EXPECT_FALSE(fs::same_identity(entries[0].e.id, entries[2].e.id));
    EXPECT_TRUE(entries[0].e.id.kept);

    mfs::reverse_listings(true);
    std::vector<listed_entry> reversed;
    ASSERT_EQ(list("C:\\T", &reversed), outcome::ok) << "a drive and backslashes pass";
    ASSERT_EQ(reversed.size(), 3u);
    EXPECT_EQ(reversed[0].name, "A.TXT");
    EXPECT_EQ(reversed[2].name, "B.TXT");
    // Both spellings, "/T/" and "C:\T", count towards the same directory.
    EXPECT_EQ(mfs::listings("/T"), 2u);
}

TEST_F(memory_fs_test, opening_checks_that_the_path_names_a_directory)
{
    // Unlike add_file, which refuses a path with no parent, add_file_at makes the missing
    // directories /T and /T/S itself.
    mfs::add_file_at("/T/S/F", "x");
    struct open_case {
        const char *path;
        outcome expected;
    } cases[] = {
        {"/T", outcome::ok}, {"/T/S/", outcome::ok},       {"/", outcome::ok},
        {"/U", outcome::absent}, {"/T/S/F", outcome::absent}, {"/T/S/F/G", outcome::absent},
    };
    for (const open_case &c : cases) {
        fs::directory_handle d;
        fs::directory_state st;
        outcome o = fs::open_directory(c.path, nullptr, &d, &st);
        EXPECT_EQ(o, c.expected) << c.path;
        // Only a successful open yields a handle to close.
        if (o == outcome::ok)
            fs::close_directory(d);
    }
}

// What each change between a listing and an open makes of the open and of
// reading the listed bytes.
TEST_F(memory_fs_test, files_changed_after_their_listing)
{
    // A row's change runs between the listing and the open. Where the open is expected to fail,
    // the read outcome is a filler that is not looked at.
    struct change_case {
        const char *what;
        std::function<void()> change;
        outcome open, read;
        std::string bytes;   // read when both are ok, unless empty
    } cases[] = {
        {"nothing", [] {}, outcome::ok, outcome::ok, "abcdef"},
        {"grown", [] { mfs::resize("/D/F", 9); }, outcome::ok, outcome::ok, "abcdef"},
        {"rewritten",
         [] {
             // Cutting to 2 and growing to 6 leaves "ab" and four zero bytes. The expected string
             // is given its length of 6 because it would otherwise end at the first zero.
             mfs::resize("/D/F", 2);
             mfs::resize("/D/F", 6);
         },
         outcome::ok, outcome::ok, std::string("ab\0\0\0\0", 6)},
        {"cut", [] { mfs::resize("/D/F", 5); }, outcome::ok, outcome::failed, ""},
        {"replaced", [] { mfs::replace("/D/F", "ABCDEF"); }, outcome::not_listed, outcome::ok,
         ""},
        {"removed", [] { mfs::remove("/D/F"); }, outcome::absent, outcome::ok, ""},
        {"made a directory",
         [] {
             // The name is there again but belongs to a new entry, so the open answers not_listed
             // and not absent.
             mfs::remove("/D/F");
             mfs::make_directory("/D/F");
         },
         outcome::not_listed, outcome::ok, ""},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture resets only between tests, so each row has to clear the tree left by the row
        // before.
        mfs::reset();
        mfs::add_file_at("/D/F", "abcdef");
        // The entry and the state must be taken before the change runs, as they are what the later
        // open is measured against.
        listed_entry l = entry_named("/D", "F");
        fs::directory_state before = state_of("/D");
        c.change();
        std::string bytes;
        fs::directory_handle d;
        fs::directory_state st;
        ASSERT_EQ(fs::open_directory("/D", nullptr, &d, &st), outcome::ok);
        fs::file_handle f;
        outcome o = fs::open_file(d, "F", nullptr, l.e, &f);
        fs::close_directory(d);
        EXPECT_EQ(o, c.open);
        if (o == outcome::ok) {
            // The length is the listed 6, not the present size. A file grown to 9 therefore still
            // gives "abcdef", and one cut to 5 opens but fails the read.
            bytes.assign(l.e.size, '\0');
            EXPECT_EQ(fs::read_range(f, 0, &bytes[0], bytes.size()), c.read);
            fs::close_file(f);
            if (!c.bytes.empty())
                EXPECT_EQ(bytes, c.bytes);
        }
        // Only a change of the directory's entries changes its stamp.
        bool entries_changed = c.open != outcome::ok;
        // The expected open outcome serves as the sign here: the rows that resize keep the entry
        // and open well, while the rows that replace or remove it do not. A new row where these
        // two part needs its own flag.
        EXPECT_EQ(st.stamp[0] != before.stamp[0], entries_changed);
        // A new stamp does not make it another directory; the identity holds through changes of
        // its entries.
        EXPECT_TRUE(fs::same_identity(st.id, before.id));
    }
}

TEST_F(memory_fs_test, an_open_file_keeps_its_bytes_when_its_name_goes)
{
    mfs::add_file_at("/D/F", "abcdef");
    fs::file_handle f;
    file_size_t size = 0;
    ASSERT_EQ(fs::open_file_path("/D/F", nullptr, &f, &size), outcome::ok);
    EXPECT_EQ(size, 6u);
    // The handle was opened before this, so it stays on the first contents, through both the
    // replacement and the removal.
    mfs::replace("/D/F", "xyz");
    mfs::remove("/D/F");
    char bytes[6];
    EXPECT_EQ(fs::read_range(f, 2, bytes, 4), outcome::ok);
    EXPECT_EQ(std::string(bytes, 4), "cdef");
    // Bytes 3 to 6 are asked for and the last one held is 5. The read fails as a whole and does
    // not return the three bytes there are.
    EXPECT_EQ(fs::read_range(f, 3, bytes, 4), outcome::failed) << "past the end";
    fs::close_file(f);
}

TEST_F(memory_fs_test, subdirectories_are_opened_as_listed)
{
    mfs::make_directory("/D");
    mfs::make_directory("/D/S");
    mfs::add_file("/D/S/F", "x");
    listed_entry s = entry_named("/D", "S");
    listed_entry f = entry_named("/D/S", "F");
    fs::directory_handle d, sub;
    fs::directory_state st, sub_state;
    ASSERT_EQ(fs::open_directory("/D", nullptr, &d, &st), outcome::ok);
    ASSERT_EQ(fs::open_subdirectory(d, "S", nullptr, s.e, &sub, &sub_state), outcome::ok);
    EXPECT_TRUE(fs::same_identity(sub_state.id, s.e.id));
    fs::close_directory(sub);
    EXPECT_EQ(fs::open_subdirectory(d, "S", nullptr, f.e, &sub, &sub_state), outcome::not_listed)
        << "another entry's identity";

    // Swapped for another directory of the same name: not the one listed,
    // by its path as in its parent.
    mfs::remove("/D/S");
    EXPECT_EQ(fs::open_subdirectory(d, "S", nullptr, s.e, &sub, &sub_state), outcome::absent);
    // A directory made again under the same path gets a new identity, so the old listing does not
    // fit it.
    mfs::make_directory("/D/S");
    EXPECT_EQ(fs::open_subdirectory(d, "S", nullptr, s.e, &sub, &sub_state),
              outcome::not_listed);
    // Given an entry, open_directory checks the identity as open_subdirectory does; the other
    // opens pass nullptr and take whatever the path names.
    EXPECT_EQ(fs::open_directory("/D/S", &s.e, &sub, &sub_state), outcome::not_listed);
    fs::close_directory(d);
}

TEST_F(memory_fs_test, a_directory_removed_while_held_lists_nothing)
{
    mfs::add_file_at("/D/S/F", "x");
    fs::directory_handle d;
    fs::directory_state st;
    ASSERT_EQ(fs::open_directory("/D/S", nullptr, &d, &st), outcome::ok);
    // Removing /D takes /D/S with it. The held handle stays usable and must still be closed, but
    // its listing succeeds with no entries.
    mfs::remove("/D");
    std::vector<listed_entry> entries;
    EXPECT_EQ(fs::list_directory(d, keep_entry, &entries), outcome::ok);
    EXPECT_TRUE(entries.empty());
    fs::close_directory(d);
}

TEST_F(memory_fs_test, without_kept_identities_a_file_is_told_by_size_and_time)
{
    // This comes before the file is made and listed, so that the listed entry already says its
    // identity is not kept.
    mfs::keep_identities(false);
    mfs::add_file_at("/D/F", "abc");
    listed_entry l = entry_named("/D", "F");
    EXPECT_FALSE(l.e.id.kept);
    std::string bytes;
    EXPECT_EQ(open_listed("/D", l, &bytes, 3), outcome::ok);
    fs::file_handle f;
    EXPECT_EQ(fs::open_file_path("/D/F", &l.e, &f, nullptr), outcome::not_listed)
        << "by its path it cannot be told from another";
    // The size stays 3, so only the time of writing can tell the two apart; a resize to the same
    // size still counts as a write.
    mfs::resize("/D/F", 3);   // written again: another file, for all one can tell
    EXPECT_EQ(open_listed("/D", l, &bytes, 3), outcome::not_listed);
}

TEST_F(memory_fs_test, faults_act_where_they_are_put)
{
    mfs::add_file_at("/D/F", "0123456789");
    mfs::add_file_at("/D/G", "x");
    mfs::add_file_at("/E/H", "y");
    listed_entry f = entry_named("/D", "F");
    std::string bytes;

    // A read that takes byte 4 fails; others do not.
    mfs::fail_read_at("/D/F", 4);
    // The fault is tied to an offset in the file, not to a number of reads: bytes 0 to 3 and 5 to
    // 9 can be read, and each range that includes byte 4 fails, again and again.
    fs::file_handle h;
    ASSERT_EQ(fs::open_file_path("/D/F", &f.e, &h, nullptr), outcome::ok);
    char buffer[10];
    EXPECT_EQ(fs::read_range(h, 0, buffer, 4), outcome::ok);
    EXPECT_EQ(fs::read_range(h, 5, buffer, 5), outcome::ok);
    EXPECT_EQ(fs::read_range(h, 3, buffer, 2), outcome::failed);
    EXPECT_EQ(fs::read_range(h, 4, buffer, 1), outcome::failed);
    EXPECT_EQ(fs::read_range(h, 0, buffer, 10), outcome::failed);
    fs::close_file(h);

    // A listing that fails, and one short of memory to keep its entries.
    mfs::fail(mfs::op::list_directory, "/E", outcome::failed);
    std::vector<listed_entry> entries;
    EXPECT_EQ(list("/E", &entries), outcome::failed);
    fs::directory_handle d;
    fs::directory_state st;
    ASSERT_EQ(fs::open_directory("/D", nullptr, &d, &st), outcome::ok);
    EXPECT_EQ(fs::list_directory(d, refuse_entry, nullptr), outcome::short_of_resources);
    fs::close_directory(d);

    // A fault for a number of times only.
    mfs::fail(mfs::op::list_directory, "/D", outcome::short_of_resources, 2);
    EXPECT_EQ(list("/D", &entries), outcome::short_of_resources);
    EXPECT_EQ(list("/D", &entries), outcome::short_of_resources);
    EXPECT_EQ(list("/D", &entries), outcome::ok);

    // The nth open of anything, counted from reset.
    unsigned before = mfs::opens();
    // The number is absolute, so the opens made so far are added. Each list call opens one
    // directory, which puts the failure on the second of the three below.
    mfs::fail_nth_open(before + 2);
    EXPECT_EQ(list("/D", &entries), outcome::ok);
    EXPECT_EQ(list("/D", &entries), outcome::short_of_resources);
    EXPECT_EQ(list("/D", &entries), outcome::ok);
    // The refused open is counted too.
    EXPECT_EQ(mfs::opens(), before + 3);
}

TEST_F(memory_fs_test, handles_beyond_the_limit_are_refused_and_the_budget_says_so)
{
    mfs::add_file_at("/D/F", "x");
    // With no limit set, the budget gives -1 for the descriptors.
    EXPECT_EQ(fs::resource_budget().descriptors, -1);
    mfs::limit_handles(3);
    std::vector<fs::file_handle> held(3);
    for (size_t i = 0; i < held.size(); i++) {
        // The budget is what is left, not the limit: 3, 2 and 1 before the three opens, then 0.
        EXPECT_EQ(fs::resource_budget().descriptors, (long)(3 - i));
        ASSERT_EQ(fs::open_file_path("/D/F", nullptr, &held[i], nullptr), outcome::ok);
    }
    fs::file_handle more;
    fs::directory_handle dir;
    fs::directory_state st;
    EXPECT_EQ(fs::open_file_path("/D/F", nullptr, &more, nullptr), outcome::short_of_resources);
    // Files and directories draw on the same limit.
    EXPECT_EQ(fs::open_directory("/D", nullptr, &dir, &st), outcome::short_of_resources);
    EXPECT_EQ(fs::resource_budget().descriptors, 0);
    fs::close_file(held[0]);
    // One file closed makes room for exactly one handle, here a directory.
    EXPECT_EQ(fs::open_directory("/D", nullptr, &dir, &st), outcome::ok);
    fs::close_directory(dir);
    for (size_t i = 1; i < held.size(); i++)
        fs::close_file(held[i]);
    // Refused opens do not raise the peak, which stays at the limit of 3.
    EXPECT_EQ(mfs::most_open(), 3);
}

// The change that makes a listing made ahead stale: the directory changes
// after its entries were taken and before they are delivered. Its stamp
// tells; a new listing has the change.
TEST_F(memory_fs_test, a_directory_changed_while_its_listing_waits)
{
    mfs::add_file_at("/D/A", "a");
    // With when::after the hook runs once the entries are taken, so B misses the first listing and
    // is found by the second.
    mfs::on(mfs::op::list_directory, "/D", [] { mfs::add_file("/D/B", "b"); }, mfs::when::after);
    std::vector<listed_entry> stale, fresh;
    fs::directory_state at_first, at_second;
    ASSERT_EQ(list("/D", &stale, &at_first), outcome::ok);
    ASSERT_EQ(list("/D", &fresh, &at_second), outcome::ok);
    EXPECT_EQ(stale.size(), 1u);
    EXPECT_EQ(fresh.size(), 2u) << "the hook ran once, between the two";
    EXPECT_NE(at_first.stamp[0], at_second.stamp[0]);
    EXPECT_TRUE(at_first.stamped);

    // Without stamps a caller has to look at the stamped flag first, as there is no stamp to
    // compare.
    mfs::give_stamps(false);
    EXPECT_FALSE(state_of("/D").stamped);
}

TEST_F(memory_fs_test, hooks_run_before_or_after_the_operation_acts)
{
    mfs::add_file_at("/D/F", "abc");
    listed_entry l = entry_named("/D", "F");
    std::string bytes;
    // The open itself succeeds, because the file still matches its listing then; it is the read of
    // 3 bytes from a file cut to 1 that fails.
    mfs::on(mfs::op::open_file, "/D/F", [] { mfs::resize("/D/F", 1); }, mfs::when::after);
    EXPECT_EQ(open_listed("/D", l, &bytes, 3), outcome::failed) << "opened, then cut";
    // Restores the size the first hook took away, and the entry is listed anew to describe the
    // file as it now stands.
    mfs::resize("/D/F", 3);
    l = entry_named("/D", "F");
    // With no time given the hook runs before the operation, so the open already finds the name
    // gone.
    mfs::on(mfs::op::open_file, "/D/F", [] { mfs::remove("/D/F"); });
    EXPECT_EQ(open_listed("/D", l, &bytes, 3), outcome::absent) << "gone before the open";
}

// Readers wait at a gate until it is released; the test counts them in
// without looking at the clock.
TEST_F(memory_fs_test, gates_hold_operations_until_released)
{
    const int readers = 4;
    for (int i = 0; i < readers; i++)
        mfs::add_file_at("/D/F" + std::to_string(i), std::string(100, (char)('a' + i)));
    // The gate is set before any thread starts; set later, the read of F2 could slip past it.
    auto gate = mfs::hold(mfs::op::read_range, "/D/F2");
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    // The vector has its full size from the start and each thread writes only its own element, so
    // no lock is needed.
    std::vector<long> waits(readers);
    for (int i = 0; i < readers; i++)
        threads.emplace_back([i, &done, &waits] {
            fs::file_handle f;
            std::string path = "/D/F" + std::to_string(i);
            ASSERT_EQ(fs::open_file_path(path.c_str(), nullptr, &f, nullptr), outcome::ok);
            char buffer[100];
            EXPECT_EQ(fs::read_range(f, 0, buffer, sizeof buffer), outcome::ok);
            EXPECT_EQ(buffer[99], 'a' + i);
            fs::close_file(f);
            // The count belongs to the calling thread, so it has to be asked for inside the
            // thread. The held reader sees 1, a reader that met no gate 0.
            EXPECT_TRUE(fs::thread_waits(&waits[i]));
            done++;
        });
    // Waiting for the arrival makes sure the reader of F2 is at the gate before the checks that it
    // is held.
    ASSERT_TRUE(gate->wait_for_arrivals(1));
    // The other readers are joined while F2 is still held. These joins return only if a gate holds
    // up its own path and nothing else.
    for (int i = 0; i < readers; i++)
        if (i != 2)
            threads[i].join();
    EXPECT_EQ(done.load(), readers - 1) << "the read of F2 waits";
    EXPECT_EQ(gate->arrivals(), 1u);
    // The release must come before the join of thread 2, which would otherwise wait forever.
    gate->release();
    threads[2].join();
    EXPECT_EQ(done.load(), readers);
    EXPECT_EQ(waits[2], 1);
    EXPECT_EQ(waits[0], 0);
    EXPECT_EQ(mfs::bytes_read(), 100u * readers);
}

TEST_F(memory_fs_test, many_threads_read_and_change_the_tree_at_once)
{
    const int threads = 8, files = 200;
    // File i holds i bytes of value i, so a read that got another file's bytes or size is noticed.
    // F0 is empty, and its read of no bytes must be ok for the total to reach 200.
    for (int i = 0; i < files; i++)
        mfs::add_file_at("/D/F" + std::to_string(i), std::string((size_t)i, (char)i));
    std::vector<std::thread> pool;
    std::atomic<int> read_ok{0};
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &read_ok] {
            // Each thread takes every eighth file from its own number on, thread 1 files 1, 9, 17
            // and so on, so no file is read twice.
            for (int i = t; i < files; i += threads) {
                std::string path = "/D/F" + std::to_string(i);
                fs::file_handle f;
                file_size_t size = 0;
                if (fs::open_file_path(path.c_str(), nullptr, &f, &size) != outcome::ok)
                    continue;
                std::string bytes(size, '\0');
                if (fs::read_range(f, 0, &bytes[0], size) == outcome::ok &&
                    bytes == std::string((size_t)i, (char)i))
                    read_ok++;
                fs::close_file(f);
                // Adds to the directory while other threads open files in it.
                mfs::add_file(path + ".NEW", "x");
            }
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(read_ok.load(), files);
    std::vector<listed_entry> entries;
    EXPECT_EQ(list("/D", &entries), outcome::ok);
    // The 200 first files and one .NEW beside each, 400 in all, show that no addition was lost.
    EXPECT_EQ(entries.size(), 2u * files);
}

}  // namespace
