// A report's figures, checked by folvane-compare's reader: the sums and the
// directory values are computed in one place, the program's.
#include "report_reader.h"

#include "compare/report_reader.h"

namespace support {

std::string check_figures(const std::string &text, const parsed_report &report,
                          const std::vector<bool> *inexact, const std::vector<bool> *folded)
{
    if (report.usage)
        return "";
    report_tree tree;
    report_reader reader;
    reader_begin(&reader, &tree);
    reader_feed(&reader, text.data(), text.size());
    reader_end(&reader);
    // A directory value the reader could not give back from a block whose
    // names hold lower-case letters shown folded, and nothing else of it.
    auto folded_value = [&](const report_problem &p) {
        if (!folded || p.kind != PROBLEM_DAMAGE ||
            p.text.find("\"CRC unique to the directory\" says") == std::string::npos ||
            p.text.find("footer") != std::string::npos)
            return false;
        for (size_t i = 0; i < tree.directories.size() && i < folded->size(); i++)
            if ((*folded)[i] &&
                p.text.find(" (line " + std::to_string(tree.directories[i].line) + "): ") !=
                    std::string::npos)
                return true;
        return false;
    };
    for (const report_problem &p : tree.problems)
        if (p.kind != PROBLEM_UNCHECKED && !folded_value(p))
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
