// The engine (src/engine/) in this process, as a scan drives it through
// platform.h: each run has an engine of its own, so two runs on two threads
// at once give what one run alone gives, and a run leaves no thread behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checksum/crc32.h"
#include "platform/platform.h"

namespace {

const unsigned FILES = ATTR_HIDDEN | ATTR_SYSTEM;
const unsigned DIRECTORIES = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

struct walked {
    std::string path;
    int read;
    uint32_t crc;
    bool operator==(const walked &o) const
    {
        return path == o.path && read == o.read && crc == o.crc;
    }
};

// Walks `dir` (ending with '/') as the scan does: its files in order, each
// checksummed, then its subdirectories, each walked the same way.
void walk(const std::string &dir, const find_record *listed, std::vector<walked> *out)
{
    find_record r;
    if (find_first(dir.c_str(), "*.*", FILES, listed, &r) == FIND_OK) {
        do {
            walked w = {dir + r.name, 0, 0};
            w.read = file_crc_ahead(w.path.c_str(), &r, &w.crc);
            out->push_back(w);
        } while (find_next(&r) == FIND_OK);
    }
    find_close(&r);
    if (find_first(dir.c_str(), "*.*", DIRECTORIES, listed, &r) == FIND_OK) {
        do {
            if (r.attrib & ATTR_DIRECTORY)
                walk(dir + r.name + "/", &r, out);
        } while (find_next(&r) == FIND_OK);
    }
    find_close(&r);
}

// One run over the tree `top`.
std::vector<walked> run(const std::string &top)
{
    scan_plan plan = {"*.*", FILES, DIRECTORIES, true};
    find_plan(&plan);
    std::vector<walked> out;
    walk(top, nullptr, &out);
    find_end();
    return out;
}

// The threads of this process now.
int threads_now()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0)
            return atoi(line.c_str() + 8);
    return -1;
}

uint32_t crc_of_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string s = bytes.str();
    return crc32_update(s.data(), s.size(), 0);
}

void write_file(const std::string &path, size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)((i * 131 + seed * 17 + (i >> 12)) & 0xFF);
    std::ofstream(path, std::ios::binary) << s;
}

class engine_runs : public ::testing::Test {
protected:
    std::string top;
    size_t files = 0;

    void SetUp() override
    {
        char pattern[] = "/tmp/folvane-engine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = std::string(pattern) + "/";
        // Small files in many directories, and one file of two pieces.
        for (int a = 0; a < 4; a++) {
            std::string dir = top + "a" + std::to_string(a) + "/";
            mkdir(dir.c_str(), 0755);
            for (int b = 0; b < 5; b++) {
                std::string sub = dir + "b" + std::to_string(b) + "/";
                mkdir(sub.c_str(), 0755);
                for (int f = 0; f < 12; f++, files++)
                    write_file(sub + "f" + std::to_string(f), (size_t)(f * 977 % 20000), a * 100 + b * 12 + f);
            }
        }
        write_file(top + "big", (33u << 20) + 5, 7);
        files++;
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + top + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // Every file of the tree, read, with the CRC of its contents.
    void expect_whole(const std::vector<walked> &got)
    {
        ASSERT_EQ(got.size(), files);
        for (const walked &w : got) {
            EXPECT_EQ(w.read, 1) << w.path;
            EXPECT_EQ(w.crc, crc_of_file(w.path)) << w.path;
        }
    }
};

TEST_F(engine_runs, two_runs_at_once_each_give_the_walk_of_one_run_alone)
{
    // A thread started and ended first: a sanitizer starts a thread of its
    // own once the process has more than one, and it is then counted in
    // `before` too.
    std::thread([] {}).join();
    for (const char *threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("FOLVANE_THREADS=") + threads);
        setenv("FOLVANE_THREADS", threads, 1);
        const int before = threads_now();
        std::vector<walked> alone = run(top);
        expect_whole(alone);
        std::vector<walked> first, second;
        std::thread one([&] { first = run(top); });
        std::thread two([&] { second = run(top); });
        one.join();
        two.join();
        EXPECT_TRUE(first == alone);
        EXPECT_TRUE(second == alone);
        // Each run joined its workers when it ended.
        EXPECT_EQ(threads_now(), before);
    }
    unsetenv("FOLVANE_THREADS");
}

}  // namespace
