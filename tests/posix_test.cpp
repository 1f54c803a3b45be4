// The program itself on the file system of this machine: each case builds a
// small tree, runs the binary with TZ=UTC and reads its report.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "support/contents.h"
#include "support/spawn.h"
#include "support/report_reader.h"
#include "support/whole_run.h"

namespace {

using namespace support;

using support::read_file;
using support::write_file;

struct result {
    int status;   // exit status, 128 + signal, or -2: could not drop privileges
    std::string out, err;
};

// Runs the program in `cwd` with `args` and TZ=UTC. With `as_nobody` the
// child drops to the unprivileged user first.
result run(const std::vector<std::string> &args, const std::string &cwd, bool as_nobody = false,
           const char *stdout_path = nullptr)
{
    support::spawn_options o;
    o.cwd = cwd;
    o.as_nobody = as_nobody;
    o.stdout_path = stdout_path;
    o.time_limit_seconds = 30;   // a run that hangs is a failure, not a stuck test
    support::spawn_result r = support::spawn(FOLVANE_BINARY, args, o);
    return {r.status, r.out, r.err};
}

// Sets a file's modification time, read as UTC.
void set_time(const std::string &path, int year, int month, int day, int hour, int minute)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    time_t when = timegm(&t);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class posix : public ::testing::Test {
protected:
    std::string root;   // canonical, without a trailing slash

    void SetUp() override { root = support::make_temp_root("posix"); }
    void TearDown() override { support::remove_tree(root); }

    std::string path(const std::string &relative) const { return root + "/" + relative; }

    static std::string banner() { return support::program_banner(FOLVANE_BINARY); }
};

const std::string usage =
    "\n\nUsage:  folvane [-L] [-N] file [... file]\n\n"
    "    -L  -  Print the CRC numbers in lower case\n"
    "    -N  -  Do not parse subdirectories\n\n";

TEST_F(posix, usage_message_names_dash_options)
{
    result r = run({"-h", "x"}, root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, banner()), usage);
    result unknown = run({"--x", "/x"}, root);
    EXPECT_EQ(after_banner(unknown.out, banner()).substr(0, 25), "\n\nUnrecognized flag:  --x");
}

// What each command line ends with: its exit status, standard error, and
// what the report holds after the banner.
struct command_case {
    std::vector<std::string> args;
    int status;
    std::string err;      // exactly
    std::string report;   // the whole report after the banner; "scan": directory
                          // blocks and a summary
};

// In `root`: the file `a.txt` and the empty directory `empty`.
TEST_F(posix, command_lines_end_with_the_status_they_deserve)
{
    write_file(path("a.txt"), "a");
    mkdir(path("empty").c_str(), 0755);
    const std::string unrecognised = "\n\nUnrecognized flag:  ";
    const command_case cases[] = {
        // Wrong usage: status 2, one line on standard error, the usage.
        {{"-x", "a.txt"}, 2, "folvane: -x: unrecognized flag\n", unrecognised + "-x" + usage},
        {{}, 2, "folvane: no file argument given\n", usage},
        {{"-L", "-N"}, 2, "folvane: no file argument given\n", usage},
        {{"--"}, 2, "folvane: no file argument given\n", usage},
        {{"-"}, 2, "folvane: -: unrecognized flag\n", unrecognised + "-" + usage},
        {{"--x", "a.txt"}, 2, "folvane: --x: unrecognized flag\n", unrecognised + "--x" + usage},
        {{""}, 2, "folvane: an empty file argument names no file\n", usage},
        {{"a.txt", ""}, 2, "folvane: an empty file argument names no file\n", usage},
        // Asked for: the usage, status 0.
        {{"--help"}, 0, "", usage},
        {{"-?", "a.txt"}, 0, "", usage},
        {{"-N", "--help", "-x"}, 0, "", usage},
        // `--` ends the options: `-N` after it is a file that is not there,
        // and nothing after it is an unrecognised flag.
        {{"-N", "--", "-N"}, 1, "folvane: -N: no matching file found\n", "scan"},
        {{"--", "-q", "a.txt"}, 1, "folvane: -q: no matching file found\n", "scan"},
        // Everything scanned and read.
        {{"-N", "a.txt"}, 0, "", "scan"},
        {{"-N", "a.txt", "--"}, 0, "", "scan"},
        // An argument that matched nothing: a line of its own each.
        {{"-N", "no-such-dir/"}, 1, "folvane: no-such-dir/: no such directory\n", "scan"},
        {{"no-such-file"}, 1, "folvane: no-such-file: no matching file found\n", "scan"},
        {{"empty"}, 1, "folvane: empty: no matching file found\n", "scan"},
        {{"-N", "*.c", "a.txt", "x/*.c"}, 1,
         "folvane: *.c: no matching file found\nfolvane: x/*.c: no such directory\n", "scan"},
    };
    for (const command_case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        result r = run(c.args, root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string report = after_banner(r.out, banner());
        if (c.report == "scan") {
            EXPECT_EQ(report.find("Usage:"), std::string::npos) << report;
            EXPECT_EQ(check_report(report, false), "");
        } else {
            EXPECT_EQ(report, c.report);
        }
    }
}

// What could not be read is said once; an argument that matched nothing is
// said too, unless its own directory could not be read (then whether it
// matched is not known).
TEST_F(posix, unread_directories_and_unmatched_arguments_are_told_apart)
{
    mkdir(path("t").c_str(), 0755);
    mkdir(path("t/closed").c_str(), 0755);
    write_file(path("t/closed/x.c"), "never listed");
    write_file(path("t/a.txt"), "a");
    chmod(path("t/closed").c_str(), 0000);
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"t/*.c"}, "t/*.c: no matching file found\n1 directory could not be read\n"},
        {{"t/closed"}, "1 directory could not be read\n"},
        {{"t/closed/*.c", "t/*.txt"}, "2 directories could not be read\n"},
    };
    // Each line without the program's name (as started) before it.
    auto unnamed = [](const std::string &err) {
        std::string s;
        for (size_t at = 0; at < err.size();) {
            size_t end = err.find('\n', at);
            std::string line = err.substr(at, end == std::string::npos ? end : end - at + 1);
            size_t colon = line.find(": ");
            s += colon == std::string::npos ? line : line.substr(colon + 2);
            at = end == std::string::npos ? err.size() : end + 1;
        }
        return s;
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.args[0]);
        result r = run(c.args, root, geteuid() == 0);
        if (r.status == -2) {
            chmod(path("t/closed").c_str(), 0755);
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(unnamed(r.err), c.err);
    }
    chmod(path("t/closed").c_str(), 0755);
}

TEST_F(posix, version_is_one_line_without_the_banner)
{
    result r = run({"--version"}, root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The banner names the same version.
    size_t at = banner().find("Version ");
    ASSERT_NE(at, std::string::npos);
    std::string number = banner().substr(at + 8, banner().find(' ', at + 8) - at - 8);
    EXPECT_EQ(r.out.substr(0, 8 + number.size()), "folvane " + number) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

TEST_F(posix, whole_run_matches_the_dos_values)
{
    mkdir(path("T").c_str(), 0755);
    mkdir(path("T/S").c_str(), 0755);
    write_file(path("T/A.TXT"), "abc");
    write_file(path("T/S/B.TXT"), "123456789");
    set_time(path("T/A.TXT"), 1997, 10, 13, 9, 5);
    set_time(path("T/S/B.TXT"), 1997, 10, 14, 13, 7);
    chmod(path("T/S/B.TXT").c_str(), 0444);

    result r = run({"*.txt"}, path("T"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, banner()), whole_run_report(root + "/T/", root + "/T/S/"));
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// The listing line of `name` in `report`, or "" when it is not listed.
std::string line_of(const std::string &report, const std::string &name)
{
    for (const std::string &line : listing_lines(report))
        if (line.compare(4, name.size() + 1, name + " ") == 0)
            return line;
    return "";
}

TEST_F(posix, entries_map_to_dos_attributes)
{
    const std::string d = path("D");
    mkdir(d.c_str(), 0755);
    write_file(d + "/plain", "plain text");
    write_file(d + "/.hidden", "h");
    write_file(d + "/locked", "r");
    chmod((d + "/locked").c_str(), 0444);
    write_file(d + "/target.bin", std::string(1000, 'T'));
    symlink("target.bin", (d + "/to_file").c_str());
    symlink("nowhere", (d + "/dangling").c_str());
    mkdir((d + "/sub").c_str(), 0755);
    write_file(d + "/sub/inner", "i");
    symlink("sub", (d + "/to_dir").c_str());
    symlink(".", (d + "/loop").c_str());
    mkfifo((d + "/fifo").c_str(), 0644);
    write_file(d + "/line\nbreak\x1b[2J", "x");
    for (const char *name : {"b", "B", "a", "_"})
        write_file(d + "/" + name, name);

    result r = run({"-L", d}, "/");
    // The dangling link is the one entry not read.
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "folvane: 1 file could not be read\n");
    std::string report = after_banner(r.out, banner());

    auto letters = [&](const std::string &name) {
        std::string line = line_of(report, name);
        return line.size() < 54 ? std::string("<missing>") : line.substr(51, 3);
    };
    EXPECT_EQ(letters("plain"), "   ");
    EXPECT_EQ(letters(".hidden"), " H ");
    EXPECT_EQ(letters("locked"), "  R");
    std::string linked = line_of(report, "to_file");
    EXPECT_EQ(linked.substr(18, 11), "      1,000");
    EXPECT_EQ(linked.substr(58), crc_hex(std::string(1000, 'T'), true)) << report;
    std::string dangling = line_of(report, "dangling");
    EXPECT_EQ(dangling.substr(dangling.size() - 5), "ERROR") << report;
    EXPECT_EQ(dangling.substr(18, 11), "          7");   // the link itself
    EXPECT_NE(line_of(report, "line?break?[2J"), "") << report;
    EXPECT_EQ(line_of(report, "fifo"), "");
    EXPECT_EQ(line_of(report, "to_dir"), "");
    EXPECT_EQ(line_of(report, "loop"), "");
    // Lower-case hex, as asked.
    EXPECT_EQ(line_of(report, "plain").substr(58), crc_hex("plain text", true));

    // Directories: D and sub once each; neither link to a directory entered.
    std::vector<std::string> headers;
    for (const std::string &line : report_lines(report))
        if (!line.empty() && line[0] == '/')
            headers.push_back(line);
    EXPECT_EQ(headers, (std::vector<std::string>{d + "/", d + "/sub/"}));

    // Sorted by name, byte by byte.
    std::vector<std::string> order;
    for (const std::string &line : listing_lines(report)) {
        std::string name = line.substr(4, line.find(' ', 4) - 4);
        if (name.size() == 1)
            order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "b"}));
}

TEST_F(posix, unreadable_directory_and_file)
{
    const std::string d = path("D");
    mkdir(d.c_str(), 0755);
    mkdir((d + "/closed").c_str(), 0755);
    write_file(d + "/closed/inside", "never listed");
    mkdir((d + "/closed/below").c_str(), 0755);
    write_file(d + "/secret", "s");
    write_file(d + "/open", "o");
    chmod((d + "/closed").c_str(), 0000);
    chmod((d + "/secret").c_str(), 0000);

    result r = run({d}, "/", geteuid() == 0);
    if (r.status == -2)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    // Said once, after the report: status 1 and the counts (the program's
    // name is the one it was started by).
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string counts = ": 1 file and 1 directory could not be read\n";
    ASSERT_GE(r.err.size(), counts.size());
    EXPECT_EQ(r.err.substr(r.err.size() - counts.size()), counts) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::string report = after_banner(r.out, banner());
    EXPECT_NE(report.find("\n\n" + d + "/closed/\n\n    Directory cannot be read.\n\n"
                          "    CRC unique to the directory:   "),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("below"), std::string::npos);
    std::string secret = line_of(report, "secret");
    EXPECT_EQ(secret.substr(secret.size() - 5), "ERROR") << report;
    EXPECT_EQ(line_of(report, "open").substr(58), crc_hex("o"));
    EXPECT_NE(report.find("Total Files:                              2\n"), std::string::npos);
}

TEST_F(posix, sizes_past_four_gigabytes_do_not_wrap)
{
    const std::string d = path("D");
    mkdir(d.c_str(), 0755);
    const off_t size = (off_t)4294967296LL + 1;
    int fd = open((d + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    write_file(d + "/small", "abc");

    result r = run({d}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report = after_banner(r.out, banner());
    std::vector<char> zeros(1 << 20, 0);
    uint32_t crc = 0;
    for (off_t done = 0; done < size; done += (off_t)zeros.size()) {
        size_t n = (size_t)std::min<off_t>((off_t)zeros.size(), size - done);
        crc = crc32_update(zeros.data(), n, crc);
    }
    std::string line = line_of(report, "sparse");
    EXPECT_EQ(line.substr(18, 12), "4294,967,297") << report;
    EXPECT_EQ(line.substr(line.size() - 8), hex8(crc));
    EXPECT_NE(report.find("    Bytes in the directory:     4294,967,300\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Total Bytes:                    4294,967,300\n"), std::string::npos);
}

TEST_F(posix, dot_and_dot_dot_are_shown_canonical)
{
    mkdir(path("A").c_str(), 0755);
    mkdir(path("A/B").c_str(), 0755);
    write_file(path("A/B/f"), "f");
    symlink("A/B", path("link").c_str());
    const struct {
        std::vector<std::string> args;
        std::string cwd;
        std::string header;
    } cases[] = {
        {{"-n", "."}, path("A/B"), root + "/A/B/"},
        {{"-n", ".."}, path("A/B"), root + "/A/"},
        {{"-n", "./../B/"}, path("A/B"), root + "/A/B/"},
        {{"-n", "link"}, root, root + "/A/B/"},
        {{"-n", "link/f"}, root, root + "/A/B/"},
        {{"-n", root + "//A/./B/*.*"}, "/", root + "/A/B/"},
        {{"-n", "/"}, root, "/"},
    };
    for (const auto &c : cases) {
        result r = run(c.args, c.cwd);
        std::string report = after_banner(r.out, banner());
        EXPECT_EQ(report.substr(0, c.header.size() + 4), "\n\n" + c.header + "\n\n") << c.args[1];
    }
}

TEST_F(posix, reading_leaves_access_times_alone)
{
    // Times two days old: a file system mounted relatime would update such
    // an access time on any plain read. One file is read with read(), the
    // other is large enough to be mapped.
    const struct {
        const char *name;
        size_t size;
    } files[] = {{"small", 1000}, {"large", 3u << 20}};
    time_t old = time(nullptr) - 2 * 24 * 3600;
    for (const auto &f : files) {
        write_file(path(f.name), std::string(f.size, 'a'));
        struct timespec times[2] = {{old, 0}, {old - 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(f.name).c_str(), times, 0), 0);
    }
    result r = run({root}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &f : files) {
        EXPECT_EQ(line_of(r.out, f.name).substr(58), crc_hex(std::string(f.size, 'a'))) << f.name;
        struct stat st;
        ASSERT_EQ(stat(path(f.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_atime, old) << f.name;
    }
}

TEST_F(posix, relative_arguments_without_a_current_directory_are_refused)
{
    // A current directory that was removed, and one whose path is longer
    // than the system's limit. Neither may turn "." into the root. The test
    // goes there itself, step by step, and the program starts in it.
    mkdir(path("other").c_str(), 0755);
    write_file(path("other/o.txt"), "o");
    const std::string long_name(200, 'x');
    const struct {
        const char *what;
        int error;
    } cases[] = {{"removed", ENOENT}, {"too long", ENAMETOOLONG}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chdir(root.c_str()), 0);
        if (c.error == ENOENT) {
            mkdir("gone", 0755);
            ASSERT_EQ(chdir("gone"), 0);
            ASSERT_EQ(rmdir("../gone"), 0);
        } else {
            for (int i = 0; i < 22; i++) {
                mkdir(long_name.c_str(), 0755);
                ASSERT_EQ(chdir(long_name.c_str()), 0);
            }
            write_file("here.txt", "h");
        }
        result r = run({"-N", ".", "here.txt", path("other")}, ".");
        ASSERT_EQ(chdir("/"), 0);
        EXPECT_EQ(r.status, 2) << r.err;
        // One line on standard error for each argument not scanned.
        const std::string why = std::string("the current directory cannot be read (") +
                                strerror(c.error) + ")\n";
        EXPECT_EQ(r.err, "folvane: .: not scanned, " + why + "folvane: here.txt: not scanned, " + why);
        // The absolute argument is scanned as usual, and nothing else.
        std::vector<std::string> headers;
        for (const std::string &line : report_lines(after_banner(r.out, banner())))
            if (!line.empty() && line[0] == '/')
                headers.push_back(line);
        EXPECT_EQ(headers, std::vector<std::string>{path("other") + "/"});
        EXPECT_EQ(line_of(r.out, "o.txt").substr(58), crc_hex("o"));
    }
}

TEST_F(posix, arguments_past_the_path_limit_head_their_block_with_the_current_directory)
{
    // A text that cannot be resolved is shown as given, joined to the
    // current directory: its header can never pass for a summary line.
    const std::string forged = "Total Files:" + std::string(20, ' ') + "\b\b\b\b\b" +
                               std::string(PATH_MAX, 'y');
    result r = run({"-N", forged}, root);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "folvane: 1 directory could not be read\n");
    std::string report = after_banner(r.out, banner());
    const std::string shown = root + "/Total Files:" + std::string(20, ' ') + "?????" +
                              std::string(PATH_MAX, 'y');
    const std::string block = "\n\n" + shown + "\n\n    Directory cannot be read.\n";
    EXPECT_EQ(report.substr(0, block.size()), block) << report.substr(0, 200);
    EXPECT_EQ(values_after(report, "Total Files:").size(), 1u);
}

TEST_F(posix, masks_may_be_as_long_as_a_path)
{
    mkdir(path("d").c_str(), 0755);
    for (const char *name : {"a", "b.c", ".hidden"})
        write_file(path("d/") + name, name);
    const std::string stars(300, '*');
    const struct {
        std::string mask;
        size_t listed;
    } cases[] = {
        {stars, 3},
        {stars + ".c", 1},
        {"a" + std::string(300, '?'), 1},
    };
    for (const auto &c : cases) {
        result r = run({"-N", path("d/") + c.mask}, "/");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listing_lines(r.out).size(), c.listed) << c.mask.substr(0, 10);
    }
}

TEST_F(posix, times_beyond_any_calendar_show_the_nearest_end)
{
    // tmpfs keeps times that the C library cannot convert.
    struct stat st;
    if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode))
        GTEST_SKIP() << "no /dev/shm here";
    const std::string d = "/dev/shm/folvane-times-" + std::to_string(getpid());
    mkdir(d.c_str(), 0755);
    const struct {
        const char *name;
        time_t when;
        const char *shown;
    } cases[] = {
        {"far_future", (time_t)1 << 62, "12-31-2107  11:59p"},
        {"far_past", -((time_t)1 << 62), "01-01-1980  12:00a"},
        {"year_2200", (time_t)7258118400LL, "12-31-2107  11:59p"},
        {"year_1970", 0, "01-01-1980  12:00a"},
        {"year_2100", (time_t)4102444800LL, "01-01-2100  12:00a"},
    };
    for (const auto &c : cases) {
        write_file(d + "/" + c.name, "t");
        struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
        utimensat(AT_FDCWD, (d + "/" + c.name).c_str(), times, 0);
    }
    result r = run({"-N", d}, "/");
    for (const auto &c : cases)
        unlink((d + "/" + c.name).c_str());
    rmdir(d.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &c : cases) {
        EXPECT_EQ(line_of(r.out, c.name).substr(31, 18), c.shown) << c.name;
    }
}

TEST_F(posix, names_are_padded_by_the_columns_they_take)
{
    // The size column starts in the same terminal column whatever the
    // name's characters: UTF-8 sequences take one column, East Asian wide
    // characters two, combining marks none, stray bytes one each.
    const struct {
        const char *name;
        unsigned columns;
    } cases[] = {
        {"plain.txt", 9},
        {"\xc3\xa9t\xc3\xa9.txt", 7},                  // été.txt
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 8},           // 日本.txt
        {"e\xcc\x81.txt", 5},                          // e + combining acute
        {"\xf0\x9f\x93\x81.txt", 6},                   // an emoji
        {"bad\xff\xfe.txt", 9},                        // not UTF-8
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d", 12},
    };
    mkdir(path("d").c_str(), 0755);
    for (const auto &c : cases)
        write_file(path("d/") + c.name, "x");
    result r = run({"-N", path("d")}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = line_of(r.out, c.name);
        ASSERT_NE(line, "");
        const size_t name_bytes = strlen(c.name);
        // Padding to 14 columns, then the size right-aligned in 11.
        EXPECT_EQ(line.substr(4 + name_bytes, 14 - c.columns + 11),
                  std::string(14 - c.columns, ' ') + "          1");
        // So the line takes its 66 columns on a terminal.
        EXPECT_EQ(line.size() - name_bytes + c.columns, 66u);
    }
}

TEST_F(posix, report_that_cannot_be_written_fails)
{
    write_file(path("f"), "f");
    result r = run({root}, "/", false, "/dev/full");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("folvane: cannot write the report: "), std::string::npos) << r.err;
}

}  // namespace
