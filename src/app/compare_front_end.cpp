// folvane-compare: the options, each operand read (a saved report) or
// scanned (a tree, by the same walk as folvane's, its report read as it is
// written, never stored), the damage check, the comparison and its output.
#include "app/compare_front_end.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/front_end.h"
#include "compare/difference_output.h"
#include "compare/report_reader.h"
#include "compare/tree_compare.h"
#include "platform/platform.h"
#include "report/output.h"

namespace {

const char usage[] =
    "Usage:  folvane-compare [--all] [--json] [--ignore KINDS] OLD NEW\n"
    "        folvane-compare [--json] REPORT\n"
    "\n"
    "    OLD, NEW  a directory or a path ending in a mask, as folvane takes it,\n"
    "              scanned now; anything else is a saved Folvane report (- is\n"
    "              standard input)\n"
    "    REPORT    alone: check that its figures add up, line by line\n"
    "    --all     list every difference, also those a pattern explains\n"
    "    --json    JSON Lines: one object per difference, then a summary\n"
    "    --ignore  time, attributes, case (comma-separated): not a difference\n"
    "    --version print the version\n"
    "\n"
    "Exit status: 0 the trees match (the report is intact), 1 they differ (it is\n"
    "damaged), 2 an operand cannot be read or the command line is wrong.\n";

// The version of the Folvane release this program belongs to.
const char version[] = "folvane-compare (Folvane) " FOLVANE_VERSION "\n";

struct command_line {
    bool all, json, help, version;
    compare_options ignore;
    const char *operands[2];
    int operand_count;
    std::string error;
};

bool parse_ignore(const char *kinds, compare_options *ignore)
{
    std::string k = kinds;
    size_t at = 0;
    while (at <= k.size()) {
        size_t end = k.find(',', at);
        if (end == std::string::npos)
            end = k.size();
        std::string kind = k.substr(at, end - at);
        if (kind == "time")
            ignore->ignore_time = true;
        else if (kind == "attributes")
            ignore->ignore_attributes = true;
        else if (kind == "case")
            ignore->ignore_case = true;
        else
            return false;
        at = end + 1;
    }
    return true;
}

command_line parse_command_line(int argc, char **argv)
{
    command_line c = {};
    bool operands_only = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (operands_only || a.size() < 2 || a[0] != '-') {
            if (c.operand_count == 2) {
                c.error = "more than two operands";
                return c;
            }
            c.operands[c.operand_count++] = argv[i];
        } else if (a == "--") {
            operands_only = true;
        } else if (a == "--all") {
            c.all = true;
        } else if (a == "--json") {
            c.json = true;
        } else if (a == "--help" || a == "-h" || a == "-?") {
            c.help = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "--ignore" || a.compare(0, 9, "--ignore=") == 0) {
            const char *kinds = a.size() > 8 ? argv[i] + 9 : (i + 1 < argc ? argv[++i] : "");
            if (!parse_ignore(kinds, &c.ignore)) {
                c.error = std::string("--ignore takes time, attributes, case; not \"") + kinds + "\"";
                return c;
            }
        } else {
            c.error = "unknown option " + a;
            return c;
        }
    }
    if (!c.help && !c.version && c.operand_count == 0)
        c.error = "no operand";
    else if (c.operand_count == 2 && strcmp(c.operands[0], "-") == 0 &&
             strcmp(c.operands[1], "-") == 0)
        c.error = "standard input (-) can be only one of the operands";
    return c;
}

// The scan's report in pieces, on their way from the scan to the thread
// that reads them, so that the scan does not wait while its lines are read.
// At most PIECES_QUEUED bytes wait at any time.
struct piece_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> pieces;
    size_t bytes = 0;
    bool ended = false;
};
const size_t PIECES_QUEUED = 4u << 20;

int queue_piece(void *context, const char *data, size_t length)
{
    piece_queue *q = (piece_queue *)context;
    std::unique_lock<std::mutex> hold(q->lock);
    q->changed.wait(hold, [q] { return q->bytes < PIECES_QUEUED; });
    q->pieces.emplace_back(data, length);
    q->bytes += length;
    q->changed.notify_all();
    return 1;
}

void read_pieces(piece_queue *q, report_reader *reader)
{
    for (;;) {
        std::string piece;
        {
            std::unique_lock<std::mutex> hold(q->lock);
            q->changed.wait(hold, [q] { return !q->pieces.empty() || q->ended; });
            if (q->pieces.empty())
                return;
            piece.swap(q->pieces.front());
            q->pieces.pop_front();
            q->bytes -= piece.size();
            q->changed.notify_all();
        }
        reader_feed(reader, piece.data(), piece.size());
    }
}

// Scans `argument` as folvane does (the same front end, walk and values)
// into `tree`: its report is read as it is written, never stored. Returns
// folvane's status.
int scan_live(const char *argument, report_tree *tree)
{
    report_reader reader;
    reader_begin(&reader, tree, true);
    piece_queue queue;
    std::thread reading(read_pieces, &queue, &reader);
    std::unique_ptr<report_sink> report(new report_sink);
    sink_open(report.get(), queue_piece, &queue);
    report->raw_names = true;   // the real names, for their values and for matching
    char program[] = "folvane";
    char *args[] = {program, const_cast<char *>(argument), nullptr};
    int status = run_folvane_into(report.get(), 2, args);
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.ended = true;
        queue.changed.notify_all();
    }
    reading.join();
    reader_end(&reader);
    return status;
}

enum operand_kind { REPORT, TREE, NOTHING };

// Whether `text` names a directory, as the scan would take it.
bool is_directory(const std::string &text)
{
    char canonical[TEXT_BUFFER];
    return canonical_directory(text.c_str(), canonical) == 1;
}

// One operand as the command line names it, and what it is.
struct operand {
    const char *text;
    operand_kind kind;
    FILE *file;         // a saved report, open (stdin for "-"); null when it
    int error;          // cannot be opened, for this reason
    std::string why;    // NOTHING: what is missing
};

// A directory, or a path whose last part holds a wildcard in a directory
// that exists, is a tree argument; "-" (standard input) and everything else
// that exists (a file, a pipe, /dev/stdin) is a saved report, opened here
// once (a pipe by its name is not opened twice); a path that names nothing
// is a mistake (a misspelt report or directory), never a search for that
// name in every directory. Directories are asked of the back end, files of
// the C library, as on every system the program is built for.
operand classify(const char *text)
{
    operand o = {text, REPORT, nullptr, 0, std::string()};
    if (strcmp(text, "-") == 0) {
        o.file = stdin;
        return o;
    }
    if (is_directory(text)) {
        o.kind = TREE;
        return o;
    }
    o.file = fopen(text, "rb");
    o.error = errno;
    if (o.file)
        return o;
    const char *last = text;
    for (const char *c = text; *c; c++)
        if (*c == platform.separator || (platform.alt_separator && *c == platform.alt_separator) ||
            (platform.drive_prefix && c == text + 1 && *c == ':'))
            last = c + 1;
    if (strpbrk(last, "*?")) {
        std::string directory = last == text ? "." : std::string(text, (size_t)(last - text));
        o.kind = is_directory(directory) ? TREE : NOTHING;
        o.why = "no such directory: " + directory;
    } else if (o.error == ENOENT || o.error == ENOTDIR) {
        o.kind = NOTHING;
        o.why = "no such file or directory";
    }
    return o;   // otherwise reading it says why it cannot be read
}

// Reads the saved report `o` into `tree`, in order, so that a pipe is read
// as well as a file, and closes it. Returns 0, or 2 with a line on standard
// error when it cannot be read or does not begin as a report does (its
// first bytes are read before anything is taken).
int read_saved_report(const operand &o, report_tree *tree)
{
    FILE *file = o.file;
    if (!file) {
        fprintf(stderr, "folvane-compare: %s: cannot be read (%s)\n", o.text, strerror(o.error));
        return 2;
    }
    bool standard_input = file == stdin;
    report_reader reader;
    reader_begin(&reader, tree);
    // Room for what a file of this size holds (a listing line takes 67
    // bytes or more), reserved, not touched, so that nothing is copied as
    // the lists grow.
    if (!standard_input && fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        if (size > 0) {
            tree->files.reserve((size_t)size / 60 + 16);
            tree->names.reserve((size_t)size / 4 + 64);
        }
        rewind(file);
    }
    const size_t head = 4096;
    std::vector<char> buffer(1 << 20);
    size_t held = 0;
    bool checked = false;
    const char *problem = nullptr;
    for (;;) {
        size_t want = (checked ? buffer.size() : head) - held;
        size_t n = fread(buffer.data() + held, 1, want, file);
        if (n < want && ferror(file)) {
            problem = strerror(errno);
            break;
        }
        bool at_end = n < want;
        held += n;
        if (!checked && (at_end || held == head)) {
            if (held == 0) {
                problem = "empty: not a Folvane report";
                break;
            }
            if (!looks_like_report(buffer.data(), held)) {
                problem = "not a Folvane report (it does not begin as one)";
                break;
            }
            checked = true;
        }
        if (checked && held > 0) {
            reader_feed(&reader, buffer.data(), held);
            held = 0;
        }
        if (at_end)
            break;
    }
    if (!standard_input)
        fclose(file);
    if (problem) {
        fprintf(stderr, "folvane-compare: %s: %s\n", o.text, problem);
        return 2;
    }
    reader_end(&reader);
    if (tree->directories.empty()) {
        fprintf(stderr, "folvane-compare: %s: not a Folvane report (no directory block)\n", o.text);
        return 2;
    }
    return 0;
}

// Reads or scans one operand. Returns 0, or 2 with a line on standard
// error when it cannot be read at all.
int load_operand(const operand &o, operand_name *name, report_tree *tree)
{
    name->text = o.text;
    name->live = o.kind == TREE;
    if (o.kind == NOTHING) {
        fprintf(stderr, "folvane-compare: %s: %s\n", o.text, o.why.c_str());
        return 2;
    }
    if (o.kind == REPORT)
        return read_saved_report(o, tree);
    if (o.text[0] == '-') {
        fprintf(stderr, "folvane-compare: %s: folvane would take it as an option (write ./%s)\n",
                o.text, o.text);
        return 2;
    }
    return scan_live(o.text, tree) == 2 ? 2 : 0;   // folvane said why
}

// One operand to load, on whichever thread runs load_beside.
struct loading {
    const operand *o;
    operand_name *name;
    report_tree *tree;
    int status;
};

void load_beside(void *p)
{
    loading *l = (loading *)p;
    l->status = load_operand(*l->o, l->name, l->tree);
}

int check_report(const command_line &c)
{
    operand_name name = {"REPORT", c.operands[0], false};
    report_tree tree;
    operand o = classify(c.operands[0]);
    if (o.kind == TREE) {
        fprintf(stderr, "folvane-compare: %s: a tree, not a saved report (to compare a tree, "
                        "name two operands)\n", c.operands[0]);
        return 2;
    }
    if (load_operand(o, &name, &tree) != 0)
        return 2;
    write_problems(stdout, name, tree, c.json);
    write_check_summary(stdout, name, tree, c.json);
    return tree.problems.empty() ? 0 : 1;
}

int compare(const command_line &c)
{
    operand_name old_name = {"OLD", "", false}, new_name = {"NEW", "", false};
    report_tree old_tree, new_tree;
    // OLD is read or scanned on a thread of its own while NEW is: two
    // trees are scanned at once, each run with its own report sink and
    // engine. Where the system gives no such thread, one after the other.
    // Otherwise NEW is not looked at once OLD could not be read.
    operand old_operand = classify(c.operands[0]), new_operand = classify(c.operands[1]);
    bool side_by_side = old_operand.kind == REPORT ||
                        (old_operand.kind == TREE && new_operand.kind == TREE);
    loading old_load = {&old_operand, &old_name, &old_tree, 0};
    platform_task *beside = side_by_side ? platform_start(load_beside, &old_load) : nullptr;
    if (!beside)
        load_beside(&old_load);
    int new_status =
        beside || old_load.status == 0 ? load_operand(new_operand, &new_name, &new_tree) : 0;
    if (beside)
        platform_join(beside);
    if (old_load.status != 0 || new_status != 0)
        return 2;
    // What is wrong with an operand comes before anything else.
    write_problems(stdout, old_name, old_tree, c.json);
    write_problems(stdout, new_name, new_tree, c.json);
    bool complete = old_tree.problems.empty() && new_tree.problems.empty();
    if (!complete && !c.json)
        fprintf(stdout, "\n");
    comparison result;
    compare_trees(old_tree, new_tree, c.ignore, &result);
    write_comparison(stdout, old_name, old_tree, new_name, new_tree, result, c.ignore, c.all,
                     complete, c.json);
    return result.differences.empty() && result.values_differ.empty() && complete ? 0 : 1;
}

}  // namespace

int run_compare(int argc, char **argv)
{
    command_line c = parse_command_line(argc, argv);
    if (c.help || c.version) {
        fputs(c.help ? usage : version, stdout);
        return fflush(stdout) == 0 ? 0 : 2;
    }
    if (!c.error.empty()) {
        fprintf(stderr, "folvane-compare: %s (--help shows the usage)\n", c.error.c_str());
        return 2;
    }
    int status = c.operand_count == 1 ? check_report(c) : compare(c);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "folvane-compare: cannot write the output\n");
        return 2;
    }
    return status;
}
