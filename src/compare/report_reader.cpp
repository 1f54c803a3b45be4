// A report read line by line: where each line stands in its block, the
// listing lines taken into the tree, the footers, the identity lines and
// the run summary; the public calls of the reader.
#include "compare/report_reader.h"

#include <stdio.h>
#include <string.h>

#include "compare/report_shared.h"
#include "report/labels.h"
#include "report/output.h"

namespace report_shared {

// Adds a problem that covers one line: the number is stored twice, as the first and the last line
// of its run. unreadable_line moves the last one forward when the run goes on.
void problem(report_reader *r, uint32_t line, problem_kind kind, const std::string &what)
{
    r->tree->problems.push_back(report_problem{line, kind, what, line});
}

}  // namespace report_shared

namespace {

using namespace report_shared;
using namespace report_labels;

std::string shown(text t)
{
    return std::string(t.s, t.n);
}

void start_block(report_reader *r, text t)
{
    // Copied, since t points into the fed data, r->carry or r->decoded, and those change while the
    // block's later lines are read.
    r->header.assign(t.s, t.n);
    r->block_line = r->tree->lines;
    r->footer_line = 0;
    r->block_files = 0;
    r->block_bytes = 0;
    r->block_crc = 0;
    r->identity_sum = 0;
    r->block_question = false;
    r->footer_seen[0] = r->footer_seen[1] = r->footer_seen[2] = false;
    r->block_sums.clear();
    r->block_glued.clear();
    tree_directory d = {};
    d.line = r->block_line;
    d.state = DIRECTORY_LISTED;
    // take_listing files each name under the last directory, so this entry must exist before the
    // block's first listing line is taken.
    r->tree->directories.push_back(d);
    // folded starts true in reader_begin; one lower-case letter in a header or in a listed name
    // clears it for the whole tree.
    if (has_lower(t.s, t.n))
        r->tree->folded = false;
    r->state = LISTING;
}

void take_listing(report_reader *r, const listing &l)
{
    report_tree *t = r->tree;
    tree_file f;
    f.directory = (uint32_t)(t->directories.size() - 1);
    // An offset, taken before the append below: it stays right when the string grows and moves its
    // buffer, as a pointer would not. The narrowed length loses nothing, because parse_listing
    // refuses names over UINT16_MAX bytes.
    f.name_at = (uint32_t)t->names.size();
    f.name_length = (uint16_t)l.name.n;
    f.line = t->lines;
    f.size = l.size;
    f.crc = l.crc;
    f.date = l.date;
    f.time = l.time;
    f.letters = l.letters;
    f.read = l.read;
    t->names.append(l.name.s, l.name.n);
    t->names.push_back('\0');
    t->files.push_back(f);
    // Non-zero when the digits glued to a name can be split in more than one way. After a name of
    // 14 letters, "12345,678,901" may give the size 3, 4 or 5 leading digits, so readings has bits
    // 3, 4 and 5 set and fewest is 3. l.size is then 345678901, and the whole run is kept without
    // commas, "12345678901", so that another split can be tried.
    if (l.readings) {
        std::string digits;
        for (size_t i = 0; i < l.run_length; i++)
            if (l.run[i] != ',')
                digits += l.run[i];
        r->block_glued.push_back(report_reader::glued_size{
            (uint32_t)(t->files.size() - 1), l.readings, l.fewest, digits});
    }

    if (has_lower(l.name.s, l.name.n)) {
        t->folded = false;
        r->case_unknown = false;
    }
    if (!r->raw_names && memchr(l.name.s, '?', l.name.n))
        r->block_question = true;
    // The file's addition to the directory value, from the line's texts.
    uint32_t identity = identity_of_line(file_name(*t, f), l.size, l.date_text, l.time_text,
                                         l.letters_text, l.read, l.crc);
    r->identity_sum += identity;
    // The spaces counted here may belong to the name or to the padding after it; the count is
    // capped at 255 to fit its byte.
    r->block_sums.push_back(report_reader::line_sum{
        f.line, l.crc, (uint32_t)(t->files.size() - 1), identity,
        (uint8_t)(l.spaces < 255 ? l.spaces : 255), l.read});
    r->block_files++;
    r->block_bytes += l.size;
    // A line with ERROR in place of a CRC still counts as a file and adds its size, but has no CRC
    // to add.
    if (l.read)
        r->block_crc += l.crc;
}

// Names a line that is not a line of a report; a run of such lines in the
// same place is one problem, from its first line through its last.
void unreadable_line(report_reader *r, text t, const char *where)
{
    std::vector<report_problem> &problems = r->tree->problems;
    if (!problems.empty() && problems.back().kind == PROBLEM_UNREADABLE &&
        problems.back().through == r->previous_line &&
        problems.back().text.compare(0, strlen(where), where) == 0) {
        problems.back().through = r->tree->lines;
        return;
    }
    std::string s = shown(t);
    if (s.size() > 60)
        s = s.substr(0, 60) + "...";
    problem(r, r->tree->lines, PROBLEM_UNREADABLE, std::string(where) + ": \"" + s + "\"");
}

// Runs once the first three summary lines are in. Each figure is checked by itself, so a report
// with several wrong totals gets a problem for each.
void check_summary(report_reader *r)
{
    uint32_t line = r->summary_line;
    if (r->summary_files != r->run_files)
        problem(r, line, PROBLEM_DAMAGE,
                "Total Files says " + std::to_string(r->summary_files) + "; the blocks list " +
                    std::to_string(r->run_files));
    if (!footer_bytes_agree(r->summary_bytes, r->run_bytes))
        problem(r, line + 1, PROBLEM_DAMAGE,
                "Total Bytes says " + std::to_string(r->summary_bytes) +
                    "; the blocks add up to " + std::to_string(r->run_bytes));
    if (r->summary_crc != r->run_crc)
        problem(r, line + 2, PROBLEM_DAMAGE,
                "Total Files CRC says " + crc_text(r->summary_crc) +
                    "; the blocks add up to " + crc_text(r->run_crc));
}

// The summary's lines, in order.
void take_summary_line(report_reader *r, text t)
{
    uint64_t v;
    uint32_t h;
    // summary_seen is the number of summary lines accepted so far, and so picks the one expected
    // next. A line that does not fit leaves it as it is, and the following line is tried against
    // the same label.
    switch (r->summary_seen) {
    case 0:
        if (BEGINS(t, SUMMARY_FILES) && parse_grouped_field(t, sizeof SUMMARY_FILES - 1, &v)) {
            r->summary_files = v;
            r->summary_line = r->tree->lines;
            r->summary_seen = 1;
            return;
        }
        break;
    case 1:
        if (BEGINS(t, SUMMARY_BYTES) && parse_grouped_field(t, sizeof SUMMARY_BYTES - 1, &v)) {
            r->summary_bytes = v;
            r->summary_seen = 2;
            return;
        }
        break;
    case 2:
        // The exact length must be tested before parse_hex8, which reads eight bytes without
        // knowing where the line ends.
        if (BEGINS(t, SUMMARY_CRC) && t.n == sizeof SUMMARY_CRC - 1 + 8 &&
            parse_hex8(t.s + sizeof SUMMARY_CRC - 1, &h)) {
            r->summary_crc = h;
            r->summary_seen = 3;
            check_summary(r);
            return;
        }
        break;
    case 3:
        if (BEGINS(t, SUMMARY_TREE) && t.n == sizeof SUMMARY_TREE - 1 + 8 &&
            parse_hex8(t.s + sizeof SUMMARY_TREE - 1, &h)) {
            if (h != r->run_tree)
                problem(r, r->tree->lines, PROBLEM_DAMAGE,
                        "\"CRC unique to the directory tree\" says " + crc_text(h) +
                            "; the directories' values add up to " + crc_text(r->run_tree));
            // Set even when the value above disagrees: the summary is complete, though damaged. A
            // report cut off before this point is named by reader_end.
            r->tree->summary = true;
            r->state = FINISHED;
            return;
        }
        break;
    }
    unreadable_line(r, t, "not a line of the run summary");
}

// Takes the three footer lines in whatever order they come, noting each in footer_seen. Another
// line returns false and changes nothing, so the caller can go on to try it as something else.
// Once one is taken the state is FOOTER, where listing lines are no longer accepted.
bool take_footer_line(report_reader *r, text t)
{
    uint64_t v;
    uint32_t h;
    if (BEGINS(t, FILES_LABEL) && parse_grouped_field(t, sizeof FILES_LABEL - 1, &v)) {
        r->footer_files = v;
        r->footer_seen[0] = true;
        r->footer_line = r->tree->lines;
    } else if (BEGINS(t, BYTES_LABEL) && parse_grouped_field(t, sizeof BYTES_LABEL - 1, &v)) {
        r->footer_bytes = v;
        r->footer_seen[1] = true;
        // With no Files line before it, the footer's start is reckoned back to where that line
        // would stand: a Bytes line at 20 gives 19, a total CRC line at 20 gives 18.
        if (!r->footer_line)
            r->footer_line = r->tree->lines - 1;
    } else if (BEGINS(t, TOTAL_LABEL) && t.n == sizeof TOTAL_LABEL - 1 + 8 &&
               parse_hex8(t.s + sizeof TOTAL_LABEL - 1, &h)) {
        r->footer_crc = h;
        r->footer_seen[2] = true;
        if (!r->footer_line)
            r->footer_line = r->tree->lines - 2;
    } else {
        return false;
    }
    r->state = FOOTER;
    return true;
}

bool take_identity_line(report_reader *r, text t)
{
    uint32_t h;
    if (!(BEGINS(t, IDENTITY_LABEL) && t.n == sizeof IDENTITY_LABEL - 1 + 8 &&
          parse_hex8(t.s + sizeof IDENTITY_LABEL - 1, &h)))
        return false;
    finish_block(r, true, h, r->tree->lines);
    return true;
}

void take_header(report_reader *r, text t)
{
    // A header while a block is still open means that block had no identity line. It must be
    // finished first, because start_block clears its totals.
    if (r->state == LISTING || r->state == STATUS || r->state == FOOTER)
        finish_block(r, false, 0, r->tree->lines);
    // The first header settles the separator and the kind of path for the whole report. This has
    // to come before start_block, which adds a directory and so ends the empty state.
    if (r->tree->directories.empty()) {
        r->separator = t.s[0] == '/' ? '/' : '\\';
        r->tree->drive_texts = t.s[0] != '/';
        r->case_unknown = r->tree->drive_texts && !r->raw_names;
    }
    start_block(r, t);
}

// A line of a raw report with its names decoded into r->decoded. Returns
// where the first name ends in it (the name of a listing line), or 0.
size_t decode_raw(report_reader *r, text t)
{
    std::string &d = r->decoded;
    d.clear();
    size_t first_end = 0;
    for (size_t i = 0; i < t.n; i++) {
        unsigned char c = (unsigned char)t.s[i];
        // An escape that is the last byte of the line has nothing to escape and is kept as it
        // stands. Otherwise the byte after it is either RAW_END, which adds nothing to the text,
        // or a byte with bit 0x40 flipped: 0x41 gives 0x01.
        if (c != RAW_ESCAPE || i + 1 == t.n) {
            d += (char)c;
        } else if (t.s[++i] == RAW_END) {
            // Measured in the decoded text, as parse_listing needs it; later end marks in the line
            // are ignored.
            if (!first_end)
                first_end = d.size();
        } else {
            d += (char)(t.s[i] ^ 0x40);
        }
    }
    return first_end;
}

void take_line(report_reader *r, text t)
{
    report_tree *tree = r->tree;
    // Counted before a line can be skipped, so empty lines and the banner count too and problems
    // give true line numbers.
    tree->lines++;
    if (t.n > 0 && t.s[t.n - 1] == '\r')
        t.n--;
    if (t.n == 0)
        return;   // empty lines only separate
    size_t name_end = 0;
    if (r->raw_names && memchr(t.s, RAW_ESCAPE, t.n)) {
        name_end = decode_raw(r, t);
        t = text{r->decoded.data(), r->decoded.size()};
    }
    // These two move on non-empty lines alone, which is what lets unreadable_line join a run
    // across empty ones.
    r->previous_line = r->this_line;
    r->this_line = tree->lines;
    if (r->in_prelude) {
        if (!is_header(t))
            return;   // the banner
        r->in_prelude = false;
    }
    switch (r->state) {
    case LISTING: {
        listing l;
        if (parse_listing(t, &l, name_end)) {
            take_listing(r, l);
            return;
        }
        // The status lines count as such just while the block has no files; after a listing line
        // the same text is unreadable. STATUS then leaves room for an identity line or the next
        // header.
        if (BEGINS(t, NO_MATCH_LINE) && t.n == sizeof NO_MATCH_LINE - 1 && r->block_files == 0) {
            tree->directories.back().state = DIRECTORY_NO_MATCH;
            r->state = STATUS;
            return;
        }
        if (BEGINS(t, UNREADABLE_LINE) && t.n == sizeof UNREADABLE_LINE - 1 &&
            r->block_files == 0) {
            tree->directories.back().state = DIRECTORY_UNREADABLE;
            r->state = STATUS;
            return;
        }
        if (take_footer_line(r, t) || take_identity_line(r, t))
            return;
        break;
    }
    case FOOTER:
        if (take_footer_line(r, t) || take_identity_line(r, t))
            return;
        break;
    case STATUS:
        if (take_identity_line(r, t))
            return;
        break;
    case SUMMARY:
        take_summary_line(r, t);
        return;
    case OUTSIDE:
        // The line that opens the summary is also its first line, so it is handed on at once
        // rather than dropped.
        if (BEGINS(t, SUMMARY_FILES)) {
            r->state = SUMMARY;
            take_summary_line(r, t);
            return;
        }
        break;
    case FINISHED:
        unreadable_line(r, t, "a line after the run summary");
        return;
    }
    // Reached by lines that the current state did not take. A header opens a new block here, but
    // not once the summary has begun, as those states return above.
    if (is_header(t) && r->state != SUMMARY) {
        take_header(r, t);
        return;
    }
    unreadable_line(r, t, r->state == OUTSIDE ? "not a directory header nor the run summary"
                                              : "not a line of a directory block");
}

}  // namespace

std::string crc_text(uint32_t crc)
{
    static const char digits[] = "0123456789ABCDEF";
    char s[9];
    // Filled from the last digit back, so leading zeros stay: 0x1F gives "0000001F".
    for (int i = 7; i >= 0; i--, crc >>= 4)
        s[i] = digits[crc & 15];
    s[8] = '\0';
    return s;
}

std::string letters_text(uint8_t letters)
{
    std::string s;
    if (letters & LETTER_S)
        s += 'S';
    if (letters & LETTER_H)
        s += 'H';
    if (letters & LETTER_R)
        s += 'R';
    return s;
}

std::string shift_text(int32_t minutes)
{
    char s[32];
    char sign = minutes < 0 ? '-' : '+';
    // Widened before the sign is changed, since the negative of INT32_MIN does not fit in 32 bits.
    unsigned m = (unsigned)(minutes < 0 ? -(int64_t)minutes : minutes);
    // From one day up the days are split off: 1500 gives "+1d 1:00", while -90 gives "-1:30".
    if (m >= 1440)
        snprintf(s, sizeof s, "%c%ud %u:%02u", sign, m / 1440, m % 1440 / 60, m % 60);
    else
        snprintf(s, sizeof s, "%c%u:%02u", sign, m / 60, m % 60);
    return s;
}

bool has_problems(const report_tree &tree, problem_kind kind)
{
    for (const report_problem &p : tree.problems)
        if (p.kind == kind)
            return true;
    return false;
}

// Must come before reader_feed and reader_end. The reader keeps the pointer to the tree, so the
// tree has to live until reader_end returns. Block totals are not cleared here, as start_block
// does that at each header.
void reader_begin(report_reader *r, report_tree *tree, bool raw_names)
{
    *tree = report_tree();
    tree->folded = true;
    tree->raw_names = raw_names;
    r->raw_names = raw_names;
    r->tree = tree;
    r->carry.clear();
    r->state = OUTSIDE;
    r->separator = '/';
    r->in_prelude = true;
    r->case_unknown = false;
    r->previous_line = r->this_line = 0;
    r->header.clear();
    r->block_sums.clear();
    r->run_files = r->run_crc = r->run_tree = 0;
    r->run_bytes = 0;
    r->summary_files = r->summary_bytes = 0;
    r->summary_crc = r->summary_line = 0;
    r->summary_seen = 0;
}

void reader_feed(report_reader *r, const char *data, size_t length)
{
    const char *end = data + length;
    // The last piece ended inside a line. Its rest is joined on before the line is read, so a
    // piece may end anywhere, even between '\r' and '\n'. A piece with no line end at all just
    // makes the carry longer.
    if (!r->carry.empty()) {
        const char *nl = (const char *)memchr(data, '\n', length);
        if (!nl) {
            r->carry.append(data, length);
            return;
        }
        r->carry.append(data, (size_t)(nl - data));
        take_line(r, text{r->carry.data(), r->carry.size()});
        // Cleared after the call, not before, because the text passed to take_line points into the
        // carry.
        r->carry.clear();
        data = nl + 1;
    }
    while (data < end) {
        const char *nl = (const char *)memchr(data, '\n', (size_t)(end - data));
        if (!nl) {
            r->carry.assign(data, (size_t)(end - data));
            return;
        }
        take_line(r, text{data, (size_t)(nl - data)});
        data = nl + 1;
    }
}

void reader_end(report_reader *r)
{
    // A last line without a line end is still waiting in the carry and is read like the others.
    if (!r->carry.empty()) {
        take_line(r, text{r->carry.data(), r->carry.size()});
        r->carry.clear();
    }
    report_tree *t = r->tree;
    if (r->state == LISTING || r->state == STATUS || r->state == FOOTER)
        finish_block(r, false, 0, t->lines);
    // Input without a header gets this one problem and not the missing summary as well.
    if (t->directories.empty())
        problem(r, t->lines, PROBLEM_UNREADABLE, "no directory block: not a Folvane report");
    else if (!t->summary)
        problem(r, t->lines, PROBLEM_DAMAGE, "the report ends without its run summary");
}

bool looks_like_report(const char *data, size_t length)
{
    text t = {data, length};
    // Accepts the banner, or two empty lines followed by a directory header, with either kind of
    // line end. The length tests keep the reads within the data; is_header needs no more than two
    // bytes, so the start of a file is enough.
    return BEGINS(t, "\nFolvane\n") || BEGINS(t, "\r\nFolvane\r\n") ||
           (length > 3 && ((data[0] == '\n' && data[1] == '\n' && is_header({data + 2, length - 2})) ||
                           (length > 5 && memcmp(data, "\r\n\r\n", 4) == 0 &&
                            is_header({data + 4, length - 4}))));
}
