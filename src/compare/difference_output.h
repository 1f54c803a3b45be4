// A comparison written out: for people, in the report's style (one aligned
// line per difference, one line per pattern, a summary at the end), or as
// JSON Lines for scripts (one object per difference, one summary object).
#ifndef FOLVANE_COMPARE_DIFFERENCE_OUTPUT_H
#define FOLVANE_COMPARE_DIFFERENCE_OUTPUT_H

#include <stdio.h>

#include <string>

#include "compare/report_tree.h"
#include "compare/tree_compare.h"

// How an operand is named in the output.
struct operand_name {
    const char *role;     // "OLD", "NEW", "REPORT"
    std::string text;     // as given on the command line
    bool live;            // a tree scanned now, not a saved report
};

// The problems found in a report, each with its line: before anything else.
void write_problems(FILE *out, const operand_name &name, const report_tree &tree, bool json);

// Every difference (those shown by a pattern only with `all`), the
// patterns, and the summary. `complete` is false when something could not
// be compared (a damaged operand): the summary never says the trees match.
void write_comparison(FILE *out, const operand_name &old_name, const report_tree &old_tree,
                      const operand_name &new_name, const report_tree &new_tree,
                      const comparison &c, const compare_options &options, bool all,
                      bool complete, bool json);

// The summary of a report checked alone.
void write_check_summary(FILE *out, const operand_name &name, const report_tree &tree,
                         bool json);

// What a pattern's files share ("time +1:00") and its likely reason ("a
// time-zone or daylight-saving difference").
std::string pattern_what(const pattern &p);
std::string pattern_reason(const pattern &p);

// `value` with commas between groups of three digits.
std::string grouped(uint64_t value);

// `text` as a JSON string, quotes included, always valid UTF-8: control
// characters as \u00XX, a byte outside a valid UTF-8 sequence (overlong
// forms and surrogates among them) as U+FFFD.
std::string json_string(const std::string &text);

// `"key":` and `text` as a JSON string; when `text` is not valid UTF-8,
// `,"key_bytes":` and its bytes in hexadecimal follow, so that every name
// is given whole and two names never read the same.
std::string json_field(const char *key, const std::string &text);

// `text` with control characters (0x01-0x1F, 0x7F) shown as '?', as
// folvane shows names: nothing read from a report or a name reaches the
// terminal as a control sequence.
std::string shown_text(const std::string &text);

#endif
