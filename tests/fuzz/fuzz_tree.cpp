// Whole runs over any in-memory tree: names of any byte the volume can
// hold (1 to 12 of them, a few longer), any attributes, dates, times and
// sizes, depths past the path limit. Each report parses line by line, its
// figures add up, every line shows the entry it stands for with the CRC of
// its contents, and the tree value is the same whatever order the tree was
// built in.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "fuzz_check.h"
#include "report/format.h"
#include "support/memory_volume.h"
#include "support/report_reader.h"

namespace mv = memory_volume;
using namespace support;

namespace {

const unsigned TEXT_LIMIT = 255;   // the DOS limit on a directory text or a full path

struct entry {
    std::string name;
    bool directory;
    uint8_t attrib;
    uint16_t date, time;
    std::string contents;
    std::vector<size_t> children;   // indexes, in the order the volume holds them
};

struct reader {
    const uint8_t *data;
    size_t size, at;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return (uint16_t)(byte() | (byte() << 8)); }
    bool done() const { return at >= size; }
};

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

std::string folded(const std::string &s)
{
    std::string f = s;
    for (char &c : f)
        c = upper(c);
    return f;
}

std::string shown(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// Entry 0 is the top directory C:\R.
std::vector<entry> decode(const uint8_t *data, size_t size)
{
    reader r{data, size, 0};
    std::vector<entry> tree(1);
    tree[0].name = "R";
    tree[0].directory = true;
    std::vector<size_t> directories = {0};
    while (!r.done() && tree.size() < 80) {
        uint8_t op = r.byte();
        entry e;
        e.directory = (op & 0x80) != 0;
        size_t parent = directories[r.byte() % directories.size()];
        e.attrib = r.byte();
        e.date = r.word();
        e.time = r.word();
        unsigned length = op & 0x0F;
        if (length == 0)
            length = 1;
        if (op & 0x40)
            length += 8 * (op & 0x30 ? 1 : 0) + (op & 0x30);   // a few up to 68
        for (unsigned i = 0; i < length; i++) {
            char c = (char)r.byte();
            // The volume splits paths at backslashes and ends names at NUL.
            if (c == '\\' || c == '\0')
                c = '_';
            e.name += c;
        }
        if (e.name == "." || e.name == "..")
            continue;
        if (!e.directory) {
            size_t bytes = r.word() % 6000;
            uint8_t seed = r.byte();
            e.contents.resize(bytes);
            for (size_t i = 0; i < bytes; i++)
                e.contents[i] = (char)(seed + i * 7 + (i >> 9));
        }
        // One entry per name in a directory, letters matching either case.
        bool taken = false;
        for (size_t c : tree[parent].children)
            taken = taken || folded(tree[c].name) == folded(e.name);
        if (taken)
            continue;
        tree.push_back(e);
        tree[parent].children.push_back(tree.size() - 1);
        if (e.directory)
            directories.push_back(tree.size() - 1);
    }
    return tree;
}

// Builds the tree on a fresh volume, each directory's children in the
// order `order` gives them.
void build(const std::vector<entry> &tree, bool reversed)
{
    mv::reset();
    mv::add_drive('C');
    std::vector<std::pair<size_t, std::string>> pending = {{0, "C:\\R"}};
    FUZZ_CHECK(mv::make_directory("C:\\R"), "top");
    while (!pending.empty()) {
        auto [index, path] = pending.back();
        pending.pop_back();
        std::vector<size_t> children = tree[index].children;
        if (reversed)
            std::reverse(children.begin(), children.end());
        for (size_t c : children) {
            const entry &e = tree[c];
            std::string child = path + "\\" + e.name;
            bool made = e.directory
                            ? mv::make_directory(child.c_str(), e.attrib, e.date, e.time)
                            : mv::add_file(child.c_str(), e.contents, e.attrib, e.date, e.time);
            FUZZ_CHECK(made, child);
            if (e.directory)
                pending.push_back({c, child});
        }
    }
}

bool is_volume_label(const entry &e)
{
    return (e.attrib & 0x08) != 0;
}

// The blocks the walk shows, in order, from the tree alone: the directory,
// depth first, children in the volume's order.
struct expected_block {
    std::string header;
    block_kind kind;
    std::vector<const entry *> files;
};

void expect_walk(const std::vector<entry> &tree, size_t index, const std::string &text,
                 bool reversed, std::vector<expected_block> *out)
{
    expected_block b;
    b.header = text;
    std::vector<size_t> children = tree[index].children;
    if (reversed)
        std::reverse(children.begin(), children.end());
    if (text.size() + 3 > TEXT_LIMIT) {   // no room for "*.*" after it
        b.kind = UNREADABLE;
        out->push_back(b);
        return;
    }
    for (size_t c : children)
        if (!tree[c].directory && !is_volume_label(tree[c]))
            b.files.push_back(&tree[c]);
    b.kind = b.files.empty() ? NO_MATCH : LISTED;
    out->push_back(b);
    for (size_t c : children)
        if (tree[c].directory && !is_volume_label(tree[c]))
            expect_walk(tree, c, text + tree[c].name + "\\", reversed, out);
}

std::string banner;

// Runs over the tree; `identity` receives each directory's value by its path.
parsed_report run_and_check(const std::vector<entry> &tree, bool reversed,
                            std::map<std::string, uint32_t> *identity)
{
    build(tree, reversed);
    mv::clear_output();
    int status = mv::run({"C:\\R"});
    const std::string &out = mv::output();
    FUZZ_CHECK(status == 0, "status");
    FUZZ_CHECK(out.compare(0, banner.size(), banner) == 0, out.substr(0, 200));
    const std::string report_text = out.substr(banner.size());
    std::vector<expected_block> expected;
    expect_walk(tree, 0, "C:\\R\\", reversed, &expected);
    // Every figure by the program's reader, directory values too: a block
    // may go unchecked only where the report cannot show its names or its
    // path exactly (control characters, letters folded, spaces at a name's
    // end that look like the padding), never be called damaged.
    // A block whose names hold lower-case letters may be called damaged:
    // past a few readings of their case the reader takes them as shown.
    std::vector<bool> inexact, lower;
    for (const expected_block &x : expected) {
        bool exact = shown(x.header) == x.header, cased = false;
        for (const entry *e : x.files) {
            exact = exact && shown(folded(e->name)) == e->name && e->name.back() != ' ';
            cased = cased || folded(e->name) != e->name;
        }
        inexact.push_back(!exact);
        lower.push_back(cased);
    }
    parsed_report report;
    std::string error = parse_report(report_text, true, &report);
    if (error.empty())
        error = check_figures(report_text, report, &inexact, &lower);
    FUZZ_CHECK(error.empty(), error + "\n" + report_text);
    FUZZ_CHECK(report.blocks.size() == expected.size(), report_text);
    for (size_t i = 0; i < expected.size(); i++) {
        const directory_block &b = report.blocks[i];
        const expected_block &x = expected[i];
        FUZZ_CHECK(b.header == shown(x.header), b.header + " / " + x.header);
        FUZZ_CHECK(b.kind == x.kind, b.header);
        FUZZ_CHECK(b.files.size() == x.files.size(), b.header);
        (*identity)[x.header] = b.identity;
        for (size_t k = 0; k < x.files.size(); k++) {
            const listed_file &f = b.files[k];
            const entry &e = *x.files[k];
            std::string name = shown(folded(e.name));
            if (name.size() < 14)
                name += std::string(14 - name.size(), ' ');
            FUZZ_CHECK(f.name_field == name, f.line);
            FUZZ_CHECK(f.size == e.contents.size(), f.line);
            entry_fields fields;
            format_entry_fields(&fields, e.date, e.time, e.attrib);
            FUZZ_CHECK(f.date == fields.date && f.time == fields.time, f.line);
            FUZZ_CHECK(f.letters == fields.letters, f.line);
            // A full path past the limit cannot be opened; every other
            // file is read whole.
            bool fits = x.header.size() + e.name.size() <= TEXT_LIMIT;
            FUZZ_CHECK(f.read == fits, f.line);
            if (fits)
                FUZZ_CHECK(f.crc == crc32_update(e.contents.data(), e.contents.size(), 0), f.line);
        }
    }
    return report;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mv::reset();
    mv::add_drive('C');
    banner = mv::banner();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<entry> tree = decode(data, size);
    std::map<std::string, uint32_t> forward_identity, backward_identity;
    parsed_report forward = run_and_check(tree, false, &forward_identity);
    parsed_report backward = run_and_check(tree, true, &backward_identity);

    // The same tree built in another order: the same figures, and each
    // directory the same value.
    FUZZ_CHECK(forward.tree == backward.tree, "tree value depends on the order");
    FUZZ_CHECK(forward.files_crc == backward.files_crc, "files CRC depends on the order");
    FUZZ_CHECK(forward.files == backward.files && forward.bytes == backward.bytes, "totals");
    FUZZ_CHECK(forward_identity == backward_identity, "a directory value depends on the order");
    mv::reset();
    return 0;
}
