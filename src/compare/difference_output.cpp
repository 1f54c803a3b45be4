/*
 * Turns a finished comparison of two report trees, or the check of one, into text: lines for
 * people, or one JSON object a line for programs. Each difference holds indexes into the trees, so
 * whoever formats one must hand over the same old and new tree the comparison was made from. The
 * formatters build and return strings, and the write functions send them to the given stream, the
 * differences first and the totals last. Text for people has its characters replaced by
 * shown_text, while JSON gets names escaped, with their raw bytes beside them where they are not
 * UTF-8. Nothing is kept between calls.
 */
#include "compare/difference_output.h"

#include <string.h>

#include "platform/text.h"
#include "report/format.h"

namespace {

// The length of the valid UTF-8 sequence at s[i] (of n bytes), or 0: no
// overlong form, no surrogate, nothing above U+10FFFF.
size_t utf8_length(const unsigned char *s, size_t i, size_t n)
{
    // Read without a check, so the caller must pass i below n.
    unsigned char c = s[i];
    size_t length;
    uint32_t code, lowest;
    if (c < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms and F5 and up only codes past U+10FFFF, so they
    // are refused here, as is a continuation byte (80 to BF) standing first.
    if (c >= 0xC2 && c <= 0xDF)
        length = 2, lowest = 0x80, code = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, lowest = 0x800, code = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, lowest = 0x10000, code = c & 0x07u;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid; without this test the loop below would
    // read past it.
    if (i + length > n)
        return 0;
    for (size_t k = 1; k < length; k++) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, the
        // euro sign.
        code = code << 6 | (s[i + k] & 0x3Fu);
    }
    // The first byte alone does not rule these out: E0 80 80 gives 0, below 0x800; ED A0 80 gives
    // the surrogate D800; F4 90 80 80 gives 0x110000.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Steps from sequence to sequence and stops at the first bad one. Empty text is valid. json_field
// asks this to decide whether the raw bytes must go along.
bool valid_utf8(const std::string &text)
{
    const unsigned char *s = (const unsigned char *)text.data();
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_length(s, i, text.size());
        if (!length)
            return false;
        i += length;
    }
    return true;
}

// Indexed by a difference's kind, so both tables must keep the order of the kinds. These names are
// the values of "class" and the keys of "counts" in the JSON, so a changed spelling breaks
// programs that read it.
const char *const class_names[CLASS_COUNT] = {
    "only_old",        "only_new",          "contents_changed", "size_only",
    "same_contents",   "became_unreadable", "moved",            "directory_only_old",
    "directory_only_new", "directory_moved", "directory_unreadable",
};

// How each class is counted in the people's summary.
const char *const class_counted[CLASS_COUNT] = {
    "only in OLD",      "only in NEW",      "contents changed", "size only",
    "same contents",    "unreadable",       "moved or renamed", "directories only in OLD",
    "directories only in NEW", "directories moved", "directories unreadable",
};

// The date and the time as the listing line shows them.
std::string date_text(uint16_t date)
{
    // One byte more than the date for the terminator, since the return reads the buffer as a C
    // string.
    char s[DATE_LENGTH + 1];
    format_date(s, date);
    return s;
}

std::string time_text(uint16_t time)
{
    char s[TIME_LENGTH + 1];
    format_time(s, time);
    return s;
}

// The letters, or "none".
std::string letters_shown(uint8_t letters)
{
    return letters ? letters_text(letters) : "none";
}

// "1 file", "2 files": `count` grouped, with `one` or `many` after it.
std::string counted(uint64_t count, const char *one, const char *many)
{
    // Only exactly 1 takes the singular, so zero reads "0 files".
    return grouped(count) + " " + (count == 1 ? one : many);
}

std::string when(const tree_file &f)
{
    return date_text(f.date) + " " + time_text(f.time);
}

// What one entry is: size, time, letters, CRC.
std::string entry_text(const tree_file &f)
{
    // Letters are left out when there are none, and a file that was not read shows ERROR in place
    // of a CRC, as its CRC field would say nothing about the contents.
    std::string s = counted(f.size, "byte", "bytes") + ", " + when(f);
    if (f.letters)
        s += ", " + letters_text(f.letters);
    s += f.read ? ", CRC " + crc_text(f.crc) : ", ERROR";
    return s;
}

// Names each aspect set in the difference, old side first, joined with "; ". It gives an empty
// string when no aspect is set, so the MOVED line tests `aspects` before putting brackets around
// it.
std::string aspects_text(const tree_file &a, const tree_file &b, const difference &d,
                         const report_tree &ot, const report_tree &nt)
{
    std::string s;
    // The separator goes in front of a part only when something is already there, so any
    // combination of aspects joins cleanly.
    auto add = [&](const std::string &part) { s += (s.empty() ? "" : "; ") + part; };
    if (d.aspects & ASPECT_TIME)
        add("time " + when(a) + " -> " + when(b) + " (" + shift_text(d.minutes) + ")");
    if (d.aspects & ASPECT_ATTRIBUTES)
        add("attributes " + letters_shown(a.letters) + " -> " + letters_shown(b.letters));
    // Each path must be built with the tree its file belongs to: `a` with the old one, `b` with
    // the new one.
    if (d.aspects & ASPECT_CASE)
        add("case " + file_path(ot, a) + " -> " + file_path(nt, b));
    return s;
}

// The word at the start of a line for people. human_line pads it to 13 characters, so a longer
// label would push its path out of the column.
const char *label_of(const difference &d)
{
    switch (d.kind) {
    case ONLY_OLD: return "only in OLD";
    case ONLY_NEW: return "only in NEW";
    case CONTENTS_CHANGED: return "changed";
    case SIZE_ONLY: return "size";
    case SAME_CONTENTS:
        // A file can differ in several aspects but gets one label, the first of time, attributes
        // and case; aspects_text then names them all.
        return (d.aspects & ASPECT_TIME) ? "time" : (d.aspects & ASPECT_ATTRIBUTES) ? "attributes"
                                                                                   : "case";
    case BECAME_UNREADABLE: return "unreadable";
    case MOVED: return "moved";
    case DIRECTORY_ONLY_OLD: return "only in OLD";
    case DIRECTORY_ONLY_NEW: return "only in NEW";
    case DIRECTORY_MOVED: return "moved";
    case DIRECTORY_NOT_READ: return "unreadable";
    default: return "?";
    }
}

// The line for people: label, path, what differs.
std::string human_line(const report_tree &ot, const report_tree &nt, const difference &d)
{
    // For the directory kinds the indexes point into `directories`, not `files`, so no file is
    // looked up for them. This relies on every directory kind being numbered from
    // DIRECTORY_ONLY_OLD up. A side without an index stays null, and the cases below use only the
    // sides their kind must have.
    const tree_file *a = d.old_index >= 0 && d.kind < DIRECTORY_ONLY_OLD
                             ? &ot.files[(size_t)d.old_index] : nullptr;
    const tree_file *b = d.new_index >= 0 && d.kind < DIRECTORY_ONLY_OLD
                             ? &nt.files[(size_t)d.new_index] : nullptr;
    std::string what;
    switch (d.kind) {
    case ONLY_OLD:
        what = file_path(ot, *a) + "  (" + entry_text(*a) + ")";
        break;
    case ONLY_NEW:
        what = file_path(nt, *b) + "  (" + entry_text(*b) + ")";
        break;
    case CONTENTS_CHANGED:
        // Size and time are added only where they differ. Changed attributes or case are not told
        // on this line; json_line has them under "differs".
        what = file_path(nt, *b) + "  CRC " + crc_text(a->crc) + " -> " + crc_text(b->crc);
        if (a->size != b->size)
            what += ", size " + grouped(a->size) + " -> " + grouped(b->size);
        if (d.aspects & ASPECT_TIME)
            what += ", time " + when(*a) + " -> " + when(*b);
        break;
    case SIZE_ONLY:
        what = file_path(nt, *b) + "  size " + grouped(a->size) + " -> " + grouped(b->size) +
               ", CRC the same";
        break;
    case SAME_CONTENTS:
        what = file_path(nt, *b) + "  " + aspects_text(*a, *b, d, ot, nt) + ", contents identical";
        break;
    case BECAME_UNREADABLE:
        // Both sides unread is tested first, because only then is there no CRC to give; otherwise
        // the side that could be read shows its own.
        what = file_path(nt, *b) + "  " +
               (!a->read && !b->read ? std::string("ERROR in OLD and in NEW: contents not compared")
                : !b->read            ? "ERROR in NEW (OLD: CRC " + crc_text(a->crc) + ")"
                                      : "ERROR in OLD (NEW: CRC " + crc_text(b->crc) + ")");
        break;
    case MOVED:
        what = file_path(ot, *a) + " -> " + file_path(nt, *b);
        if (d.aspects)
            what += "  (" + aspects_text(*a, *b, d, ot, nt) + ")";
        // Two different paths can become the same text once shown_text has replaced characters,
        // and the line would then seem to move a file onto itself, so the reason is added.
        if (shown_text(file_path(ot, *a)) == shown_text(file_path(nt, *b)))
            what += "  (the names differ in control characters, shown as '?')";
        break;
    case DIRECTORY_ONLY_OLD:
    case DIRECTORY_ONLY_NEW: {
        // The two kinds share one layout; the kind picks the tree and the index that belongs to
        // it, and the two must not be mixed.
        const report_tree &t = d.kind == DIRECTORY_ONLY_OLD ? ot : nt;
        int64_t i = d.kind == DIRECTORY_ONLY_OLD ? d.old_index : d.new_index;
        const tree_directory &dir = t.directories[(size_t)i];
        what = directory_display(t, dir) + "  (directory: ";
        if (dir.state == DIRECTORY_UNREADABLE)
            what += "cannot be read, ";
        what += counted(d.files, "file", "files") + ", " + counted(d.bytes, "byte", "bytes");
        // Files counted as moved left an old directory or arrived in a new one, hence "away" or
        // "here".
        if (d.moved_files)
            what += ", " + grouped(d.moved_files) + " moved " +
                    (d.kind == DIRECTORY_ONLY_OLD ? "away" : "here");
        what += ")";
        break;
    }
    case DIRECTORY_MOVED:
        // With no differences inside, the moved directory is said to hold the same files;
        // otherwise their number is given.
        what = directory_display(ot, ot.directories[(size_t)d.old_index]) + " -> " +
               directory_display(nt, nt.directories[(size_t)d.new_index]) +
               (d.inside ? "  (directory, " + counted(d.inside, "difference", "differences") +
                               " inside)"
                         : std::string("  (directory, the same files)"));
        if (shown_text(directory_display(ot, ot.directories[(size_t)d.old_index])) ==
            shown_text(directory_display(nt, nt.directories[(size_t)d.new_index])))
            what += "  (the names differ in control characters, shown as '?')";
        break;
    case DIRECTORY_NOT_READ: {
        const tree_directory &x = ot.directories[(size_t)d.old_index];
        const tree_directory &y = nt.directories[(size_t)d.new_index];
        // Both sides are tested before OLD alone, so NEW is what remains.
        const char *side = x.state == DIRECTORY_UNREADABLE && y.state == DIRECTORY_UNREADABLE
                               ? "OLD and NEW"
                           : x.state == DIRECTORY_UNREADABLE ? "OLD"
                                                             : "NEW";
        what = directory_display(nt, y) + "  directory cannot be read in " + side +
               ": not compared";
        break;
    }
    default:
        break;
    }
    // Left-aligned in 13 columns: "only in OLD" has 11 characters and gets two spaces, "time" gets
    // nine. An unknown kind gives "?" with nothing after it.
    char label[32];
    snprintf(label, sizeof label, "%-13s", label_of(d));
    return label + what;
}

// The file must come from tree `t`, which its path is built with. Numbers are written without
// grouping, since commas would break the JSON, and an unread file has null for its CRC, so no
// reader takes a leftover number for one.
std::string json_entry(const report_tree &t, const tree_file &f)
{
    return "{" + json_field("path", file_path(t, f)) + ",\"line\":" + std::to_string(f.line) +
           ",\"size\":" + std::to_string(f.size) + ",\"date\":\"" + date_text(f.date) +
           "\",\"time\":" + json_string(time_text(f.time)) + ",\"attributes\":\"" +
           letters_text(f.letters) + "\",\"crc\":" +
           (f.read ? "\"" + crc_text(f.crc) + "\"" : "null") + "}";
}

// Any state other than unreadable or no match is written as "listed".
std::string json_directory(const report_tree &t, const tree_directory &d)
{
    const char *state = d.state == DIRECTORY_UNREADABLE ? "unreadable"
                        : d.state == DIRECTORY_NO_MATCH ? "no_match"
                                                        : "listed";
    return "{" + json_field("path", directory_display(t, d)) + ",\"line\":" +
           std::to_string(d.line) + ",\"state\":\"" + state + "\"}";
}

// Members appear only where they apply: a difference on one side has just "old" or just "new",
// told by an index below 0 on the other.
std::string json_line(const report_tree &ot, const report_tree &nt, const comparison &c,
                      const difference &d)
{
    // The same numbering rule as in human_line decides whether the indexes mean directories or
    // files.
    bool directory = d.kind >= DIRECTORY_ONLY_OLD;
    std::string s = std::string("{\"class\":\"") + class_names[d.kind] + "\"";
    if (d.old_index >= 0)
        s += ",\"old\":" + (directory ? json_directory(ot, ot.directories[(size_t)d.old_index])
                                      : json_entry(ot, ot.files[(size_t)d.old_index]));
    if (d.new_index >= 0)
        s += ",\"new\":" + (directory ? json_directory(nt, nt.directories[(size_t)d.new_index])
                                      : json_entry(nt, nt.files[(size_t)d.new_index]));
    // These four kinds have a file on both sides, so both indexes can be used without a test.
    if (d.kind == SAME_CONTENTS || d.kind == CONTENTS_CHANGED || d.kind == SIZE_ONLY ||
        d.kind == MOVED) {
        // What differs: the contents (CRC) and the size first, then the
        // aspects.
        const tree_file &a = ot.files[(size_t)d.old_index], &b = nt.files[(size_t)d.new_index];
        // Each name is added with a comma before it, and substr(1) drops the first comma; an empty
        // list is kept apart, as substr(1) on an empty string throws.
        std::string list;
        // CRCs are compared only when both files were read; otherwise a difference between the
        // fields would mean nothing.
        if (a.read && b.read && a.crc != b.crc)
            list += ",\"crc\"";
        if (a.size != b.size)
            list += ",\"size\"";
        // Name k belongs to bit k of `aspects`, so this order must match the ASPECT_ bits: a value
        // of 5 has bits 0 and 2 and gives "time" and "case".
        const char *names[3] = {"\"time\"", "\"attributes\"", "\"case\""};
        for (int k = 0; k < 3; k++)
            if (d.aspects & (1u << k))
                list += "," + std::string(names[k]);
        s += ",\"differs\":[" + (list.empty() ? list : list.substr(1)) + "]";
        if (d.aspects & ASPECT_TIME)
            s += ",\"minutes\":" + std::to_string(d.minutes);
    }
    if (d.kind == DIRECTORY_ONLY_OLD || d.kind == DIRECTORY_ONLY_NEW)
        s += ",\"files\":" + std::to_string(d.files) + ",\"bytes\":" + std::to_string(d.bytes) +
             ",\"moved_files\":" + std::to_string(d.moved_files);
    if (d.kind == DIRECTORY_MOVED)
        s += ",\"inside\":" + std::to_string(d.inside);
    // An index below 0 means the difference belongs to no pattern; any other must be an index into
    // the patterns of this same comparison.
    if (d.pattern >= 0)
        s += ",\"pattern\":" + json_string(pattern_what(c.patterns[(size_t)d.pattern]));
    return s + "}";
}

std::string operand_text(const operand_name &name, const report_tree &t)
{
    return std::string(name.role) + " " + shown_text(name.text) + " (" +
           (name.live ? "tree" : "report") + ": " +
           counted(t.directories.size(), "directory", "directories") + ", " +
           counted(t.files.size(), "file", "files") + ")";
}

}  // namespace

// Says in a few words what the files of a pattern have in common; the text for people and the JSON
// both use it.
std::string pattern_what(const pattern &p)
{
    // Zero minutes stands for times that changed without one common shift, so no shift is named.
    if (p.aspect == ASPECT_TIME)
        return p.minutes == 0 ? "time changed" : "time " + shift_text(p.minutes);
    if (p.aspect == ASPECT_CASE)
        return "name case only";
    // Any other aspect is taken as attributes. With A gone and R new the pieces join to
    // "attributes A gone, R new"; the comma comes only when both parts are there.
    std::string what = "attributes";
    if (p.letters_gone)
        what += " " + letters_text(p.letters_gone) + " gone";
    if (p.letters_new)
        what += std::string(p.letters_gone ? "," : "") + " " + letters_text(p.letters_new) + " new";
    return what;
}

// Offers a likely cause from the pattern's numbers alone, so it is a hint to the reader and
// changes neither the match nor any count.
std::string pattern_reason(const pattern &p)
{
    if (p.aspect == ASPECT_TIME) {
        // The direction of a shift does not matter to its cause: -60 and 60 give the same reason.
        int32_t m = p.minutes < 0 ? -p.minutes : p.minutes;
        // Without a common shift, the sign of `later` tells which side's times are later on the
        // whole, and zero favours neither.
        if (p.minutes == 0)
            return p.later > 0   ? "NEW's times are later: a copy that did not keep the times"
                   : p.later < 0 ? "OLD's times are later: files restored or touched with "
                                   "earlier times"
                                 : "times set anew";
        // Tested before the time zones, as any other shift that is not zero counts as one: 60 or
        // 30 may also be daylight saving, 120 is a time zone only.
        if (m == 1)
            return "times rounded to the minute differently (FAT keeps even seconds)";
        // Daylight saving moves clocks by an hour (by half an hour on Lord
        // Howe Island).
        return m == 60 || m == 30 ? "a time-zone or daylight-saving difference"
                                  : "a time-zone difference";
    }
    if (p.aspect == ASPECT_CASE)
        return p.dos_names ? "MS-DOS shows names in upper case"
                           : "a system that ignores case kept another spelling";
    // This and the next test want R as the only letter changed. R and S gone together match
    // neither and reach the test for S.
    if (p.letters_gone == LETTER_R && !p.letters_new)
        return "a copy that did not keep the read-only flag";
    if (p.letters_new == LETTER_R && !p.letters_gone)
        return "files made read-only (a copy from read-only media, or chmod)";
    if ((p.letters_gone | p.letters_new) & LETTER_S)
        return "a system without system files (POSIX) on one side";
    return "a system that keeps these flags another way";
}

// Puts a comma before each digit that has a multiple of three digits from it to the end: 1234567
// gets them at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test i > 0 keeps 123456
// from starting with one.
std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Returns the text with its quotes around it, and always valid UTF-8 whatever bytes come in.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    const unsigned char *s = (const unsigned char *)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        size_t length = utf8_length(s, i, n);
        // Quotes, backslashes and control characters are valid UTF-8 of one byte, so they must be
        // caught before the last branch, which copies valid sequences unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04X", c);
            out += e;
        } else if (length == 0) {
            // Only one byte is passed over, so each bad byte gets its own replacement: a text
            // ending in the cut-off E2 82 ends in two of them.
            out += "\xEF\xBF\xBD";   // U+FFFD; the bytes are in a _bytes field
        } else {
            out.append((const char *)s + i, length);
            // The loop's own i++ steps over the last byte of the sequence.
            i += length - 1;
        }
    }
    return out + "\"";
}

// Writes one member, or two when the text is not UTF-8: bytes 61 FF under "path" also give
// "path_bytes":"61ff". Callers can put it between commas either way. The key is written as it is,
// so it must need no escaping.
std::string json_field(const char *key, const std::string &text)
{
    std::string s = std::string("\"") + key + "\":" + json_string(text);
    if (!valid_utf8(text)) {
        static const char digits[] = "0123456789abcdef";
        s += std::string(",\"") + key + "_bytes\":\"";
        // Taken as unsigned, since a negative char would give a negative index into the digits.
        for (unsigned char c : text) {
            s += digits[c >> 4];
            s += digits[c & 15];
        }
        s += '"';
    }
    return s;
}

// Works byte by byte and keeps the length. It is for people's output only: different names can
// come out the same, so the result must not serve to compare or find files.
std::string shown_text(const std::string &text)
{
    std::string s = text;
    for (char &c : s)
        c = shown_char(c);
    return s;
}

const char *problem_kind_text(problem_kind kind)
{
    return kind == PROBLEM_DAMAGE ? "damaged" : kind == PROBLEM_UNCHECKED ? "not checked"
                                                                          : "unreadable";
}

// Writes one line for each problem of an operand. JSON gets the names and texts whole through
// json_field; people get them through shown_text.
void write_problems(FILE *out, const operand_name &name, const report_tree &tree, bool json)
{
    std::string operand = shown_text(name.text);
    for (const report_problem &p : tree.problems) {
        // The JSON spells the unchecked kind "not_checked", so this wording cannot be used for it
        // there.
        const char *kind = problem_kind_text(p.kind);
        std::string text = shown_text(p.text);
        if (json)
            fprintf(out, "{\"class\":\"problem\",\"operand\":\"%s\",%s,\"line\":%u,"
                         "\"through\":%u,\"kind\":\"%s\",%s}\n",
                    name.role, json_field("file", name.text).c_str(), p.line, p.through,
                    p.kind == PROBLEM_UNCHECKED ? "not_checked" : kind,
                    json_field("text", p.text).c_str());
        else if (p.through > p.line)
            fprintf(out, "%s %s, lines %s-%s: %s: %s (the first of them)\n", name.role,
                    operand.c_str(), grouped(p.line).c_str(), grouped(p.through).c_str(), kind,
                    text.c_str());
        else
            fprintf(out, "%s %s, line %s: %s: %s\n", name.role, operand.c_str(),
                    grouped(p.line).c_str(), kind, text.c_str());
    }
}

// Writes the differences, then directory values that differ, then the summary. `all` matters only
// to people's output; JSON always carries every difference.
void write_comparison(FILE *out, const operand_name &old_name, const report_tree &old_tree,
                      const operand_name &new_name, const report_tree &new_tree,
                      const comparison &c, const compare_options &options, bool all,
                      bool complete, bool json)
{
    // Counts what was written above the patterns, so that a blank line is put between only when
    // there is something to separate.
    uint32_t listed = 0;
    for (const difference &d : c.differences) {
        if (json) {
            // One object on each line, so a program can read the output line by line.
            fprintf(out, "%s\n", json_line(old_tree, new_tree, c, d).c_str());
        } else if (d.pattern < 0 || all) {
            // Reached for a difference without a pattern, or for every one with `all`; those
            // passed over still count in the total. The finished line goes through shown_text as a
            // whole, so no name in it needs that earlier.
            fprintf(out, "%s\n", shown_text(human_line(old_tree, new_tree, d)).c_str());
            listed++;
        }
    }
    // Each pair holds an index into the old tree's directories and one into the new tree's.
    for (const auto &v : c.values_differ) {
        const tree_directory &a = old_tree.directories[v.first];
        const tree_directory &b = new_tree.directories[v.second];
        if (json)
            fprintf(out, "{\"class\":\"directory_values_differ\",\"old\":%s,\"new\":%s,"
                         "\"old_value\":\"%s\",\"new_value\":\"%s\"}\n",
                    json_directory(old_tree, a).c_str(), json_directory(new_tree, b).c_str(),
                    crc_text(a.identity).c_str(), crc_text(b.identity).c_str());
        else
            fprintf(out, "%-13s%s  CRC unique to the directory %s -> %s, every line the same: "
                         "names that differ where '?' is shown\n",
                    "values", shown_text(directory_display(new_tree, b)).c_str(),
                    crc_text(a.identity).c_str(), crc_text(b.identity).c_str());
        listed++;
    }
    // Differing directory values count as differences too, so they alone keep the trees from
    // matching.
    size_t total = c.differences.size() + c.values_differ.size();
    // Builds a list such as "time, case" for the closing sentence; the JSON summary does not carry
    // it.
    std::string ignored;
    if (options.ignore_time)
        ignored += std::string(ignored.empty() ? "" : ", ") + "time";
    if (options.ignore_attributes)
        ignored += std::string(ignored.empty() ? "" : ", ") + "attributes";
    if (options.ignore_case)
        ignored += std::string(ignored.empty() ? "" : ", ") + "case";
    // Finding no difference is not enough: an operand with lines that could not be compared leaves
    // the answer open.
    bool match = total == 0 && complete;
    if (json) {
        std::string s = "{\"class\":\"summary\",\"match\":" + std::string(match ? "true" : "false") +
                        ",\"complete\":" + (complete ? "true" : "false") +
                        ",\"differences\":" + std::to_string(total) + ",\"counts\":{";
        // Every class is written, zero or not, so a reader finds the same keys each time.
        for (int k = 0; k < CLASS_COUNT; k++)
            s += std::string(k ? "," : "") + "\"" + class_names[k] + "\":" +
                 std::to_string(c.counts[k]);
        s += ",\"directory_values_differ\":" + std::to_string(c.values_differ.size()) +
             "},\"patterns\":[";
        bool first = true;
        for (const pattern &p : c.patterns) {
            // One file alone makes no pattern; the text output below leaves it out by the same
            // rule.
            if (p.count < 2)
                continue;
            s += std::string(first ? "" : ",") + "{\"what\":" + json_string(pattern_what(p)) +
                 ",\"count\":" + std::to_string(p.count) + ",\"reason\":" + json_string(pattern_reason(p)) +
                 "}";
            // Cleared only after a pattern was written; otherwise a skipped first one would leave
            // a comma at the start of the list.
            first = false;
        }
        s += "],\"old\":{" + json_field("operand", old_name.text) + ",\"files\":" +
             std::to_string(old_tree.files.size()) + "},\"new\":{" +
             json_field("operand", new_name.text) + ",\"files\":" + std::to_string(new_tree.files.size()) +
             "}}";
        fprintf(out, "%s\n", s.c_str());
        return;
    }
    bool any_pattern = false;
    for (const pattern &p : c.patterns) {
        if (p.count < 2)
            continue;
        if (!any_pattern && listed)
            fprintf(out, "\n");
        any_pattern = true;
        fprintf(out, "%s %s: %s, contents identical: %s%s\n", grouped(p.count).c_str(),
                p.count == 1 ? "file" : "files", pattern_what(p).c_str(), pattern_reason(p).c_str(),
                all ? "" : " (--all lists them)");
    }
    fprintf(out, "\n%s\n%s\n", operand_text(old_name, old_tree).c_str(),
            operand_text(new_name, new_tree).c_str());
    // An ignored aspect is named even on a match, as in "The trees match (time, case ignored).",
    // since they may still differ in it.
    if (match) {
        fprintf(out, "The trees match%s%s%s.\n", ignored.empty() ? "" : " (", ignored.c_str(),
                ignored.empty() ? "" : " ignored)");
        return;
    }
    std::string counts;
    if (!c.values_differ.empty())
        counts = grouped(c.values_differ.size()) +
                 (c.values_differ.size() == 1 ? " directory value" : " directory values");
    for (int k = 0; k < CLASS_COUNT; k++) {
        if (!c.counts[k])
            continue;
        // This class is broken down by aspect instead of giving its own count, which only the JSON
        // shows.
        if (k == SAME_CONTENTS) {
            const char *aspect[3] = {"with another time", "with other attributes",
                                     "with a name in another case"};
            for (int a = 0; a < 3; a++)
                if (c.aspect_counts[a])
                    counts += (counts.empty() ? "" : ", ") + grouped(c.aspect_counts[a]) + " " +
                              aspect[a];
            continue;
        }
        std::string name = class_counted[k];
        // The 11 is the length of "directories": a count of 1 turns "directories moved" into
        // "directory moved". The file classes read the same for one or many.
        if (c.counts[k] == 1 && name.compare(0, 11, "directories") == 0)
            name = "directory" + name.substr(11);
        counts += (counts.empty() ? "" : ", ") + grouped(c.counts[k]) + " " + name;
    }
    // "contents identical" is added only when every difference is of the SAME_CONTENTS class; a
    // single differing directory value is enough to leave it out.
    if (total)
        fprintf(out, "The trees differ: %s %s (%s%s)%s%s%s.\n", grouped(total).c_str(),
                total == 1 ? "difference" : "differences", counts.c_str(),
                c.counts[SAME_CONTENTS] == total ? ", contents identical" : "",
                ignored.empty() ? "" : "; ", ignored.c_str(), ignored.empty() ? "" : " ignored");
    // Can follow the sentence above or stand alone: with no differences but an incomplete operand,
    // neither a match nor a difference is claimed.
    if (!complete)
        fprintf(out, "Not everything could be compared: %s.\n",
                "an operand holds damaged, unreadable or unchecked lines (listed first)");
}

// The closing line for one report checked by itself, against no second tree.
void write_check_summary(FILE *out, const operand_name &name, const report_tree &tree, bool json)
{
    size_t problems = tree.problems.size(), unchecked = 0;
    for (const tree_directory &d : tree.directories)
        unchecked += d.unchecked;
    // "intact" follows from the number of problems alone; unchecked blocks are told apart from it
    // in "not_checked".
    if (json) {
        fprintf(out, "{\"class\":\"summary\",%s,\"directories\":%zu,\"files\":%zu,"
                     "\"problems\":%zu,\"not_checked\":%zu,\"intact\":%s}\n",
                json_field("report", name.text).c_str(), tree.directories.size(),
                tree.files.size(), problems, unchecked, problems ? "false" : "true");
        return;
    }
    std::string said = problems ? counted(problems, "problem", "problems")
                                : "every footer, directory value and run value agrees with the listing";
    if (unchecked)
        said += " (" + counted(unchecked, "block", "blocks") + " not checked)";
    // A blank line goes first only when there are problems, so the summary stands apart from what
    // was printed before it.
    fprintf(out, "%s%s: %s, %s, %s: %s\n", problems ? "\n" : "", shown_text(name.text).c_str(),
            counted(tree.lines, "line", "lines").c_str(),
            counted(tree.directories.size(), "directory", "directories").c_str(),
            counted(tree.files.size(), "file", "files").c_str(), said.c_str());
}
