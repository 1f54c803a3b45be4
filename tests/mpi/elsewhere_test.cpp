// Opening a file another node listed (fs::open_file_elsewhere): the full
// check where the device is this node's, size, time and type where the
// shared file system shows another device.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/elsewhere.h"

namespace {

// Makes a real file in a temporary directory, records what stat says of it as a listing would, and
// then opens it with that entry altered. Adding to the device number stands for a listing made on
// another node, and the other shifts stand for a file that changed. The file and its directory go
// when the object does, so each case starts with a fresh pair.
struct scratch_file {
    std::string dir, path;
    fs::entry listed = {};
    scratch_file()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char text[] = "/tmp/folvane-elsewhere-XXXXXX";
        dir = mkdtemp(text);
        path = dir + "/file";
        FILE *f = fopen(path.c_str(), "wb");
        fputs("contents", f);
        fclose(f);
        struct stat st;
        // Taken after fclose, when the 8 bytes are written out and the size is final.
        stat(path.c_str(), &st);
        listed.attrib = ATTR_ARCHIVE;
        listed.size = (file_size_t)st.st_size;
        listed.id = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, true};
        listed.written = (uint64_t)st.st_mtime;
    }
    ~scratch_file()
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

// The shifts are added to the entry as listed; 0 leaves a field true to the file.
struct elsewhere_case {
    const char *what;
    bool other_device;     // the listing node gave another device number
    int inode_shift, size_shift, time_shift;
    fs::outcome want;
};

const elsewhere_case cases[] = {
    {"the same node, as listed", false, 0, 0, 0, fs::outcome::ok},
    {"the same node, another inode", false, 1, 0, 0, fs::outcome::not_listed},
    {"another device, as listed", true, 0, 0, 0, fs::outcome::ok},
    {"another device and inode, as listed", true, 7, 0, 0, fs::outcome::ok},
    {"another device, another size", true, 0, 1, 0, fs::outcome::not_listed},
    {"another device, another time", true, 0, 0, 1, fs::outcome::not_listed},
};

TEST(open_file_elsewhere, checks_what_the_listing_node_saw)
{
    for (const elsewhere_case &c : cases) {
        scratch_file s;
        fs::entry listed = s.listed;
        listed.id.volume += c.other_device ? 1 : 0;
        listed.id.file += c.inode_shift;
        listed.size += c.size_shift;
        listed.written += c.time_shift;
        fs::file_handle f = {fs::NO_HANDLE};
        EXPECT_EQ(fs::open_file_elsewhere(s.path.c_str(), listed, &f), c.want) << c.what;
        if (f.value != fs::NO_HANDLE && c.want == fs::outcome::ok)
            fs::close_file(f);
    }
}

TEST(open_file_elsewhere, refuses_a_directory_in_the_file_s_place)
{
    scratch_file s;
    fs::entry listed = s.listed;
    // The changed device number leads to the check without inodes, where a directory must still be
    // refused.
    listed.id.volume += 1;
    unlink(s.path.c_str());
    mkdir(s.path.c_str(), 0755);
    fs::file_handle f = {fs::NO_HANDLE};
    EXPECT_NE(fs::open_file_elsewhere(s.path.c_str(), listed, &f), fs::outcome::ok);
    // Clears the path, so that the destructor's rmdir finds its directory empty.
    rmdir(s.path.c_str());
}

}  // namespace
