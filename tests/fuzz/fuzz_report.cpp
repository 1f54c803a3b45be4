// The report reader over any bytes, as a saved report and as the raw report
// of a live scan: no crash, no hang; every problem and every listed file has
// a line within the text; the same bytes read whole and in pieces (cut where
// the first byte says) give the same tree; a block not checked is a
// problem; and a report that reads without a problem matches itself.
#include <stdint.h>

#include <string>

#include "compare/report_reader.h"
#include "compare/tree_compare.h"
#include "fuzz_check.h"

namespace {

report_tree read_in_pieces(const uint8_t *data, size_t size, size_t piece, bool raw)
{
    report_tree tree;
    report_reader r;
    reader_begin(&r, &tree, raw);
    for (size_t at = 0; at < size; at += piece)
        reader_feed(&r, (const char *)data + at, size - at < piece ? size - at : piece);
    reader_end(&r);
    return tree;
}

std::string summary(const report_tree &t)
{
    std::string s = std::to_string(t.lines) + " lines " + std::to_string(t.files.size()) +
                    " files " + std::to_string(t.directories.size()) + " directories\n";
    for (const report_problem &p : t.problems)
        s += std::to_string(p.line) + "-" + std::to_string(p.through) + ": " + p.text + "\n";
    return s;
}

void check(const uint8_t *data, size_t size, bool raw)
{
    report_tree whole = read_in_pieces(data, size, size ? size : 1, raw);
    size_t piece = size ? 1 + data[0] % 23 : 1;
    report_tree cut = read_in_pieces(data, size, piece, raw);
    FUZZ_CHECK(summary(whole) == summary(cut), summary(whole) + "--- in pieces of " +
                                                   std::to_string(piece) + "\n" + summary(cut));
    FUZZ_CHECK(whole.names == cut.names, "names differ");
    FUZZ_CHECK(!whole.problems.empty() || !whole.directories.empty(), "no report, no problem");
    for (const report_problem &p : whole.problems)
        FUZZ_CHECK(p.line <= p.through && p.through <= whole.lines, summary(whole));
    for (const tree_file &f : whole.files) {
        FUZZ_CHECK(f.line >= 1 && f.line <= whole.lines, summary(whole));
        FUZZ_CHECK(f.name_at + f.name_length < whole.names.size(), summary(whole));
        FUZZ_CHECK(f.directory < whole.directories.size(), summary(whole));
    }
    for (const tree_directory &d : whole.directories)
        FUZZ_CHECK(!d.unchecked || has_problems(whole, PROBLEM_UNCHECKED), summary(whole));
    if (whole.problems.empty()) {
        comparison c;
        compare_trees(whole, whole, compare_options{false, false, false}, &c);
        FUZZ_CHECK(c.differences.empty() && c.values_differ.empty(), summary(whole));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(data, size, false);
    check(data, size, true);
    return 0;
}
