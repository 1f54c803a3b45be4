// A report's figures, checked by folvane-compare's reader: the sums and the
// directory values are computed in one place, the program's.
#include "report_reader.h"

#include "compare/report_reader.h"

namespace support {

std::string check_figures(const std::string &text, const parsed_report &report,
                          const std::vector<bool> *inexact)
{
    if (report.usage)
        return "";
    report_tree tree;
    report_reader reader;
    reader_begin(&reader, &tree);
    reader_feed(&reader, text.data(), text.size());
    reader_end(&reader);
    for (const report_problem &p : tree.problems)
        if (p.kind != PROBLEM_UNCHECKED)
            return "line " + std::to_string(p.line) + ": " + p.text;
    size_t lines = 0;
    for (const directory_block &b : report.blocks)
        lines += b.files.size();
    if (tree.directories.size() != report.blocks.size() || tree.files.size() != lines)
        return "the program's reader finds " + std::to_string(tree.directories.size()) +
               " blocks and " + std::to_string(tree.files.size()) + " listing lines; the report holds " +
               std::to_string(report.blocks.size()) + " and " + std::to_string(lines);
    if (!tree.summary)
        return "the program's reader finds no run summary";
    // A block the reader could not check is one whose names the report
    // does not show exactly, and only such a one.
    for (size_t i = 0; i < tree.directories.size(); i++)
        if (tree.directories[i].unchecked && inexact && !(i < inexact->size() && (*inexact)[i]))
            for (const report_problem &p : tree.problems)
                if (p.kind == PROBLEM_UNCHECKED && p.line == tree.directories[i].line)
                    return "line " + std::to_string(p.line) + ": " + p.text +
                           " (its names are shown exactly)";
    return "";
}

std::string check_report(const std::string &text, bool crlf, parsed_report *out)
{
    parsed_report r;
    std::string error = parse_report(text, crlf, &r);
    if (error.empty())
        error = check_figures(text, r);
    if (out)
        *out = r;
    return error;
}

}  // namespace support
