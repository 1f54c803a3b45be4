// The program with files read ahead on several threads: the report is the
// same, byte for byte, for every number of threads (FOLVANE_THREADS), on
// trees that stress the walk; and the progress line on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/contents.h"
#include "support/report_reader.h"
#include "support/spawn.h"

namespace {

using namespace support;

const std::string binary = FOLVANE_BINARY;

#ifndef FOLVANE_STRESS_SCALE
#define FOLVANE_STRESS_SCALE 1
#endif

class threads : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override { root = make_temp_root("threads"); }
    void TearDown() override { remove_tree(root); }

    std::string path(const std::string &relative) const { return root + "/" + relative; }
};

// A file of `size` bytes, zeros but for a few written bytes, made without
// writing them all.
void sparse_file(const std::string &name, off_t size)
{
    int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (off_t at : {(off_t)0, size / 3, size - 1})
        if (at >= 0 && at < size)
            ASSERT_EQ(pwrite(fd, "x", 1, at), 1);
    close(fd);
}

TEST_F(threads, every_number_of_threads_gives_the_same_report)
{
    const int scale = FOLVANE_STRESS_SCALE;
    // Names of every kind, files around the piece size (32 MiB), a deep
    // chain, many siblings and one large directory.
    mkdir(path("t").c_str(), 0755);
    mkdir(path("t/odd").c_str(), 0755);
    for (const char *name : {"a", "B", ".hidden", "line\nbreak", "\xc3\xa9t\xc3\xa9", "space d",
                             "tab\there", "~", "z.txt"})
        write_file(path("t/odd/") + name, pattern_bytes(strlen(name) * 100, (unsigned char)name[0]));
    chmod(path("t/odd/a").c_str(), 0444);
    mkdir(path("t/pieces").c_str(), 0755);
    const off_t piece = 32 << 20;
    for (off_t size : {piece - 1, piece, piece + 1, 2 * piece + 4097, (off_t)(5 << 20)})
        sparse_file(path("t/pieces/") + std::to_string(size), size);
    // Around the largest file a worker's ring reads (16 KiB).
    mkdir(path("t/ring").c_str(), 0755);
    for (size_t size : {0, 1, 16383, 16384, 16385, 40000})
        write_file(path("t/ring/") + std::to_string(size), pattern_bytes(size, (unsigned)size));
    std::string deep = path("t/deep");
    for (int level = 0; level < 300 / scale; level++) {
        mkdir(deep.c_str(), 0755);
        write_file(deep + "/f", pattern_bytes((size_t)level, (unsigned)level));
        deep += "/d";
    }
    mkdir(path("t/siblings").c_str(), 0755);
    for (int i = 0; i < 2000 / scale; i++) {
        std::string dir = path("t/siblings/") + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        if (i % 3 == 0)
            write_file(dir + "/x", pattern_bytes((size_t)i, (unsigned)i));
    }
    mkdir(path("t/wide").c_str(), 0755);
    for (int i = 0; i < 20000 / scale; i++)
        write_file(path("t/wide/") + std::to_string(i), pattern_bytes((size_t)(i % 3000), (unsigned)i));

    std::string first;
    // Small files go through each worker's ring where the system has
    // io_uring; with FOLVANE_IO_URING=0 the workers read them one by one.
    const std::vector<std::vector<std::string>> settings = {
        {"FOLVANE_THREADS=1"},  {"FOLVANE_THREADS=2"}, {"FOLVANE_THREADS=3"},
        {"FOLVANE_THREADS=8"},  {"FOLVANE_THREADS=64"}, {"FOLVANE_THREADS="},
        {"FOLVANE_THREADS=8", "FOLVANE_IO_URING=0"}};
    for (const std::vector<std::string> &environment : settings) {
        SCOPED_TRACE(environment.back());
        spawn_options o;
        o.environment = environment;
        spawn_result r = spawn(binary, {path("t")}, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (first.empty()) {
            first = r.out;
            std::string banner = program_banner(binary);
            EXPECT_EQ(check_report(after_banner(first, banner), false), "");
            EXPECT_EQ(listing_lines(first).size(),
                      9u + 5u + 6u + 300u / scale + (2000u / scale + 2) / 3 + 20000u / scale);
        } else {
            EXPECT_TRUE(r.out == first) << "the report differs from the one of one thread";
        }
    }
}

// The CPUs this process may run on.
int cpus_allowed()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Each row: FOLVANE_THREADS, the CPUs the program may use ("": all of this
// process's), whether examining an entry sleeps (as on a cold disk) or
// keeps the CPU (as a thread taken off its CPU), and the least and most
// threads the program may create: the walk's own thread and the workers.
struct cpu_case {
    const char *threads, *cpus;
    bool sleeps;
    int least_threads, most_threads;
};

TEST_F(threads, threads_follow_the_cpus_and_a_slow_cpu_is_not_a_cold_disk)
{
    // Every entry takes 100 microseconds to examine. Spent on the CPU, that
    // is a thread kept from running, not a disk to wait for: the files are
    // read as on a warm disk, with a thread for each CPU the program may
    // use (its affinity; a quota on CPU time counts alike) at most. Spent
    // asleep, the read-ahead for a cold disk starts, with 8 threads a CPU.
    // (On one CPU the walk's thread lists every directory itself and so
    // finds out; with more, a worker lists them ahead of it.)
    mkdir(path("t").c_str(), 0755);
    for (int d = 0; d < 6; d++) {
        std::string dir = path("t/d" + std::to_string(d));
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 40; f++)
            write_file(dir + "/f" + std::to_string(f), pattern_bytes((size_t)(f * 37), (unsigned)(d * 100 + f)));
    }
    spawn_options plain;
    plain.environment = {"FOLVANE_THREADS=1"};
    spawn_result one = spawn(binary, {path("t")}, plain);
    ASSERT_EQ(one.status, 0) << one.err;
    const int all = cpus_allowed();
    const cpu_case cases[] = {
        {"", "", false, 1, 1 + all}, {"", "1", false, 1, 2}, {"", "1", true, 3, 1 + 8},
        {"1", "", false, 1, 2},      {"8", "1", false, 8, 9}, {"8", "", true, 8, 9},
    };
    const std::string count_file = path("threads");
    for (const cpu_case &c : cases) {
        SCOPED_TRACE(std::string("FOLVANE_THREADS=") + c.threads + ", CPUs " + c.cpus +
                     (c.sleeps ? ", sleeps" : ", on the CPU"));
        spawn_options o;
        o.environment = {"LD_PRELOAD=" + std::string(FOLVANE_FAULT_SHIM),
                         "ASAN_OPTIONS=verify_asan_link_order=0",
                         std::string("FOLVANE_THREADS=") + c.threads,
                         std::string("FOLVANE_CPUS=") + c.cpus,
                         "FOLVANE_THREADS_FILE=" + count_file,
                         "FOLVANE_SLOW_STAT_MARKER=" + path("t/"),
                         "FOLVANE_SLOW_STAT_MICROSECONDS=100"};
        if (c.sleeps)
            o.environment.push_back("FOLVANE_SLOW_STAT_SLEEPS=1");
        unlink(count_file.c_str());
        spawn_result r = spawn(binary, {path("t")}, o);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == one.out) << "the report differs from the one of one thread";
        std::string count = read_file(count_file);
        ASSERT_FALSE(count.empty()) << "the shim did not count the threads";
        int created = std::stoi(count);
        EXPECT_GE(created, c.least_threads);
        EXPECT_LE(created, c.most_threads);
    }
}

TEST_F(threads, progress_line_on_a_terminal_while_the_report_goes_to_a_file)
{
    // A read held at a gate keeps the run going for a while; the scan waits
    // on a worker, and the progress line shows what is done.
    mkdir(path("d").c_str(), 0755);
    for (int i = 0; i < 50; i++)
        write_file(path("d/f") + std::to_string(i), pattern_bytes(1000, (unsigned)i));
    write_file(path("d/zGATEMARK-held"), pattern_bytes(5000, 7));
    const std::string gate = path("gate");
    spawn_options o;
    o.environment = {"LD_PRELOAD=" + std::string(FOLVANE_FAULT_SHIM),
                     "ASAN_OPTIONS=verify_asan_link_order=0", "FOLVANE_THREADS=2",
                     "FOLVANE_GATE_MARKER=GATEMARK", "FOLVANE_GATE_FILE=" + gate,
                     "FOLVANE_IO_URING=0",    // the gate holds read calls, not the ring's
                     "TERM=xterm"};
    o.stderr_terminal = true;
    o.time_limit_seconds = 120;
    // The gate opens once the line has come, or after a minute.
    bool shown = false;
    o.while_running_stderr = [&](output_reader &terminal) {
        shown = terminal.read_until("\rfolvane: 50 files, ", 60);
        write_file(gate, "");
    };
    spawn_result r = spawn(binary, {path("d")}, o);
    EXPECT_TRUE(shown) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // The report is whole and holds nothing of the progress line.
    EXPECT_EQ(check_report(after_banner(r.out, program_banner(binary)), false), "");
    EXPECT_EQ(r.out.find("folvane: "), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // The line: written in place, counting the files done, naming the
    // directory, and cleared at the end.
    EXPECT_NE(r.err.find("\rfolvane: 50 files, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path("d") + "/"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() >= 4 ? r.err.size() - 4 : 0), "\r\x1b[K") << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;

    // Standard error not a terminal: nothing on it.
    write_file(gate, "");   // open from the start
    o.stderr_terminal = false;
    spawn_result quiet = spawn(binary, {path("d")}, o);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, r.out);
}

// A run held at a gate: `count` small files in d/, then one whose read
// waits until the file `gate` exists. The options start the program as the
// progress tests do; `shown` says what its line must hold to open the gate.
struct held_run {
    std::string gate;
    spawn_options o;
};

held_run hold_run(const std::string &root, unsigned count)
{
    mkdir((root + "/d").c_str(), 0755);
    for (unsigned i = 0; i < count; i++)
        write_file(root + "/d/f" + std::to_string(i), pattern_bytes(60, i));
    write_file(root + "/d/zGATEMARK-held", pattern_bytes(5000, 7));
    held_run h;
    h.gate = root + "/gate";
    h.o.environment = {"LD_PRELOAD=" + std::string(FOLVANE_FAULT_SHIM),
                       "ASAN_OPTIONS=verify_asan_link_order=0", "FOLVANE_THREADS=2",
                       "FOLVANE_GATE_MARKER=GATEMARK", "FOLVANE_GATE_FILE=" + h.gate,
                       "FOLVANE_IO_URING=0"};
    h.o.stderr_terminal = true;
    h.o.time_limit_seconds = 300;   // only a hang comes near it
    return h;
}

// Where the progress line is drawn, and how.
struct progress_case {
    const char *what;
    std::vector<std::string> environment;
    output_kind output;
    bool shown;
    bool escapes;   // rubbed out with ESC[K; otherwise with spaces, no escape code
};

TEST_F(threads, progress_line_is_drawn_where_it_reads_well)
{
    const progress_case cases[] = {
        {"report to a file", {"TERM=xterm"}, TO_FILE, true, true},
        {"a dumb terminal", {"TERM=dumb"}, TO_FILE, true, false},
        {"no TERM", {"TERM="}, TO_FILE, true, false},
        {"switched off", {"TERM=xterm", "FOLVANE_PROGRESS=0"}, TO_FILE, false, false},
        {"report to a pipe (a pager may draw)", {"TERM=xterm"}, TO_PIPE, false, false},
        {"report to a pipe, switched on", {"TERM=xterm", "FOLVANE_PROGRESS=1"}, TO_PIPE, true, true},
        {"report on the terminal, switched on", {"FOLVANE_PROGRESS=1"}, TO_TERMINAL, false, false},
    };
    held_run h = hold_run(root, 1200);
    for (const progress_case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(h.gate.c_str());
        spawn_options o = h.o;
        o.environment.insert(o.environment.end(), c.environment.begin(), c.environment.end());
        o.output = c.output;
        // Where a line is due the gate opens once it has come (or after a
        // minute); where none is, after two seconds: eight times the line
        // would have been drawn. A loaded machine can make that case pass
        // when it should not, never fail when it should pass.
        bool seen = false;
        o.while_running_stderr = [&](output_reader &terminal) {
            seen = terminal.read_until("\rfolvane: 1,200 files, ", c.shown ? 60 : 2);
            write_file(h.gate, "");
        };
        spawn_result r = spawn(binary, {path("d")}, o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(check_report(after_banner(r.out, program_banner(binary)), false), "");
        EXPECT_EQ(seen, c.shown) << r.err;
        if (!c.shown) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path("d") + "/"), std::string::npos) << r.err;
        if (c.escapes) {
            EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K") << r.err;
        } else {
            // Rubbed out with spaces: the end is "\r", spaces as wide as
            // the widest line drawn, "\r".
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
            size_t last = r.err.find_last_of('\r', r.err.size() - 2);
            ASSERT_NE(last, std::string::npos);
            std::string rubbed = r.err.substr(last + 1, r.err.size() - last - 2);
            EXPECT_EQ(r.err.back(), '\r');
            EXPECT_EQ(rubbed, std::string(rubbed.size(), ' ')) << r.err;
            EXPECT_GE(rubbed.size(), std::string("folvane: 1,200 files, ").size());
        }
    }
}

TEST_F(threads, progress_counts_read_as_words)
{
    // One file: "1 file", never "1 files".
    held_run h = hold_run(root, 1);
    h.o.environment.push_back("TERM=xterm");
    bool seen = false;
    h.o.while_running_stderr = [&](output_reader &terminal) {
        seen = terminal.read_until("\rfolvane: 1 file, ", 60);
        write_file(h.gate, "");
    };
    spawn_result r = spawn(binary, {path("d")}, h.o);
    EXPECT_TRUE(seen) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(threads, progress_line_is_cut_to_the_terminal_by_characters)
{
    // A directory name of two-column characters, far wider than the
    // terminal of 80 columns: the line is cut before the 80th column,
    // between two characters.
    std::string wide;
    for (int i = 0; i < 40; i++)
        wide += "\xe5\xad\x97";   // U+5B57, two columns
    mkdir(path(wide).c_str(), 0755);
    held_run h = hold_run(path(wide), 3);
    h.o.environment.push_back("TERM=xterm");
    std::string line;
    h.o.while_running_stderr = [&](output_reader &terminal) {
        if (terminal.read_until("\x1b[K", 60))
            line = terminal.output();
        write_file(h.gate, "");
    };
    spawn_result r = spawn(binary, {path(wide + "/d")}, h.o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_NE(line, "") << r.err;
    line = line.substr(line.find('\r') + 1);
    line = line.substr(0, line.find("\x1b[K"));
    // Ends with a whole character, and takes at most 79 columns.
    size_t tail = line.find("\xe5\xad\x97");
    ASSERT_NE(tail, std::string::npos) << line;
    EXPECT_EQ((line.size() - tail) % 3, 0u) << line;
    size_t characters = tail + (line.size() - tail) / 3 * 2;
    EXPECT_LE(characters, 79u) << line;
    EXPECT_GE(characters, 78u) << line;
}

TEST_F(threads, progress_line_is_cleared_by_the_signals_that_end_the_run)
{
    // The report holds more than one buffer before the gate, so part of it
    // is written when the signal comes: it ends with a whole line.
    held_run h = hold_run(root, 1200);
    h.o.environment.push_back("TERM=xterm");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        unlink(h.gate.c_str());
        spawn_options o = h.o;
        int pid = 0;
        o.child_pid = &pid;
        const std::string report = path("report");
        write_file(report, "");
        o.stdout_path = report.c_str();
        bool seen = false, written = false;
        o.while_running_stderr = [&](output_reader &terminal) {
            seen = terminal.read_until("\rfolvane: 1,200 files, ", 60);
            struct stat st;
            for (int i = 0; i < 6000 && !written; i++) {   // a minute at most
                written = stat(report.c_str(), &st) == 0 && st.st_size > 0;
                if (!written)
                    usleep(10000);
            }
            kill(pid, signal_number);
            write_file(h.gate, "");
        };
        spawn_result r = spawn(binary, {path("d")}, o);
        EXPECT_TRUE(seen) << r.err;
        EXPECT_EQ(r.status, 128 + signal_number);
        EXPECT_EQ(r.err.substr(r.err.size() >= 4 ? r.err.size() - 4 : 0), "\r\x1b[K") << r.err;
        std::string out = read_file(report);
        ASSERT_TRUE(written);
        EXPECT_EQ(out.back(), '\n') << out.substr(out.size() - 100);
    }
}

TEST_F(threads, progress_line_goes_on_after_a_refused_argument)
{
    // The current directory removed: the relative argument `x` is refused
    // with a line on standard error, and the line comes back for the
    // absolute one scanned after it.
    held_run h = hold_run(root, 1200);
    h.o.environment.push_back("TERM=xterm");
    ASSERT_EQ(chdir(root.c_str()), 0);
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir("../gone"), 0);
    h.o.cwd = ".";
    bool seen = false;
    h.o.while_running_stderr = [&](output_reader &terminal) {
        seen = terminal.read_until("\rfolvane: 1,200 files, ", 60);
        write_file(h.gate, "");
    };
    spawn_result r = spawn(binary, {"x", path("d")}, h.o);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(seen) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    size_t refused = r.err.find("folvane: x: not scanned");
    ASSERT_NE(refused, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\rfolvane: 1,200 files, ", refused), std::string::npos) << r.err;
}

TEST_F(threads, paused_terminal_never_holds_up_the_walk)
{
    // The terminal's output held from the start: the line cannot be
    // written, and the run ends as it would without it. The gate opens
    // after two seconds, long enough for the line to be due eight times;
    // a walk that waited for the terminal would wait for ever.
    held_run h = hold_run(root, 200);
    for (int i = 0; i < 100; i++) {
        mkdir(path("d/s" + std::to_string(i)).c_str(), 0755);
        write_file(path("d/s" + std::to_string(i) + "/f"), pattern_bytes(10, (unsigned)i));
    }
    h.o.environment.push_back("TERM=xterm");
    h.o.stderr_paused = true;
    h.o.while_running_stderr = [&](output_reader &) {
        sleep(2);
        write_file(h.gate, "");
    };
    spawn_result r = spawn(binary, {path("d")}, h.o);
    ASSERT_FALSE(r.timed_out) << "the walk waited for the paused terminal";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(check_report(after_banner(r.out, program_banner(binary)), false), "");
}

}  // namespace
