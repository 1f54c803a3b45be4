// Two trees compared: directories paired by path, files by name within
// them, and each pair classified; the moves and whole directories
// (tree_moves.cpp) and the patterns (tree_patterns.cpp) in their turn.
#include "compare/tree_compare.h"

#include <string.h>

#include <algorithm>

#include "compare/tree_shared.h"
#include "report/format.h"

namespace tree_shared {

// Takes a length because directory paths lie back to back in the tree's names and are not ended by
// a null. Each byte is folded on its own, so the result is as long as the input.
std::string folded(const char *s, size_t n)
{
    std::string out(s, n);
    for (char &c : out)
        c = fold(c);
    return out;
}

// The argument's number and a colon come first, so the same path below two arguments gives two
// keys: "S/DEEP/" is "0:S/DEEP/" under the first and "1:S/DEEP/" under the second. Both sides must
// build their keys with the same `fold_names`, or lookups would miss.
std::string directory_key(const report_tree &t, const tree_directory &d, bool fold_names)
{
    std::string key = std::to_string(d.argument) + ':';
    const char *p = directory_path(t, d);
    key += fold_names ? folded(p, d.path_length) : std::string(p, d.path_length);
    return key;
}

// Only the sign of the result counts. Bytes are compared unsigned, which is also how ordered_files
// sorts; pair_files walks two sorted lists with this function and would step past matching names
// if the two orders differed.
int compare_names(const char *x, const char *y, bool fold_names)
{
    if (!fold_names)
        return strcmp(x, y);
    for (;; x++, y++) {
        char p = fold(*x), q = fold(*y);
        if (p != q)
            return (unsigned char)p < (unsigned char)q ? -1 : 1;
        // The bytes are equal here, so a null in one name is the end of both.
        if (!p)
            return 0;
    }
}

// An index of -1 says that this side has no file or directory; directory_of and order_differences
// test for it. Fields not set below start at zero, so the minutes and aspects of a one-sided
// difference are 0.
difference make_difference(difference_class kind, int64_t o, int64_t n)
{
    difference d = {};
    d.kind = kind;
    d.old_index = o;
    d.new_index = n;
    d.pattern = -1;
    return d;
}

// The aspects in which two files with the same contents differ. Inside a
// moved directory the paths are compared below the two ends of the move.
unsigned aspects_of(const side &o, const tree_file &a, const side &n, const tree_file &b,
                    const compare_options &options, bool fold_names)
{
    unsigned aspects = 0;
    if (!options.ignore_time && (a.date != b.date || a.time != b.time))
        aspects |= ASPECT_TIME;
    if (!options.ignore_attributes && a.letters != b.letters)
        aspects |= ASPECT_ATTRIBUTES;
    // Names matched exactly unless without case.
    if (!options.ignore_case && fold_names) {
        const report_tree &ot = *o.tree, &nt = *n.tree;
        const tree_directory &ad = ot.directories[a.directory], &bd = nt.directories[b.directory];
        // `strip` is how many leading bytes of the path to leave out, 0 unless the directory was
        // paired through a move. With "A/DEEP/" stripped by 2 and "LONG/DEEP/" by 5, both leave
        // "DEEP/" and no case difference is seen. The lengths left are compared before memcmp, so
        // it stays inside both paths.
        uint32_t as = o.strip[a.directory], bs = n.strip[b.directory];
        if (strcmp(file_name(ot, a), file_name(nt, b)) != 0 ||
            ad.path_length - as != bd.path_length - bs ||
            memcmp(directory_path(ot, ad) + as, directory_path(nt, bd) + bs,
                   ad.path_length - as) != 0)
            aspects |= ASPECT_CASE;
    }
    return aspects;
}

// Tells which vector a difference's indexes point into: directories for these classes, files for
// the others. A new class that holds directory indexes must be added here, or directory_of would
// use them as file indexes.
bool is_directory_class(difference_class kind)
{
    return kind == DIRECTORY_ONLY_OLD || kind == DIRECTORY_ONLY_NEW || kind == DIRECTORY_MOVED ||
           kind == DIRECTORY_NOT_READ;
}

// The directory of one side of a difference, or -1.
int64_t directory_of(const report_tree &t, const difference &d, int64_t index)
{
    if (index < 0)
        return -1;
    // A directory class already holds the directory's index; for the others the listed file names
    // its directory.
    return is_directory_class(d.kind) ? index : (int64_t)t.files[(size_t)index].directory;
}

}  // namespace tree_shared

namespace {

using namespace tree_shared;

// Must run on both sides before any pairing. In the pair vectors and `moved_in`, -1 means none
// yet, since 0 is a valid index.
void index_side(side *s, bool fold_names)
{
    const report_tree &t = *s->tree;
    s->first_file.assign(t.directories.size(), 0);
    s->pair.assign(t.directories.size(), -1);
    s->file_pair.assign(t.files.size(), -1);
    s->file_done.assign(t.files.size(), 0);
    s->moved_in.assign(t.directories.size(), -1);
    s->strip.assign(t.directories.size(), 0);
    uint32_t at = 0;
    for (size_t d = 0; d < t.directories.size(); d++) {
        // The files of a block stand together in tree->files, in the order of the blocks, so a
        // running sum finds each start: blocks of 3, 0 and 5 files start at 0, 3 and 3. An empty
        // block shares its start with the next one and is told apart only by its count.
        s->first_file[d] = at;
        at += t.directories[d].files;
        // A key can hold several directories, such as two whose paths differ only in case when
        // names are folded, so each key keeps a list in report order.
        s->by_key[directory_key(t, t.directories[d], fold_names)].push_back((uint32_t)d);
    }
}

// Pairs every NEW directory with the OLD one of the same path: the same
// text first, else the same text without case.
void pair_directories(side *o, side *n, bool fold_names)
{
    const report_tree &nt = *n->tree;
    for (size_t d = 0; d < nt.directories.size(); d++) {
        auto it = o->by_key.find(directory_key(nt, nt.directories[d], fold_names));
        if (it == o->by_key.end())
            continue;
        int64_t chosen = -1;
        const char *np = directory_path(nt, nt.directories[d]);
        // An OLD directory already taken is passed over, which keeps the pairing one to one. The
        // lengths are compared first so that memcmp reads no further than either path.
        for (uint32_t c : it->second)
            if (o->pair[c] < 0 && o->tree->directories[c].path_length == nt.directories[d].path_length &&
                memcmp(directory_path(*o->tree, o->tree->directories[c]), np,
                       nt.directories[d].path_length) == 0) {
                chosen = c;
                break;
            }
        // No free directory has the very same text, so the first free one under the key is taken.
        // This matters only with folded keys; otherwise every candidate has the same text and the
        // loop above would have found it.
        if (chosen < 0)
            for (uint32_t c : it->second)
                if (o->pair[c] < 0) {
                    chosen = c;
                    break;
                }
        if (chosen >= 0) {
            o->pair[(size_t)chosen] = (int64_t)d;
            n->pair[d] = chosen;
        }
    }
}

// The files of one directory, ordered by name without case (when names are
// matched so), then by name.
std::vector<uint32_t> ordered_files(const side &s, size_t d, bool fold_names)
{
    const report_tree &t = *s.tree;
    // The vector holds indexes into the tree's files, not positions in the directory, so they can
    // be used directly in `file_pair`.
    std::vector<uint32_t> v(t.directories[d].files);
    for (uint32_t i = 0; i < v.size(); i++)
        v[i] = s.first_file[d] + i;
    auto less = [&](uint32_t a, uint32_t b) {
        const char *x = file_name(t, t.files[a]), *y = file_name(t, t.files[b]);
        if (fold_names) {
            for (;; x++, y++) {
                char p = fold(*x), q = fold(*y);
                if (p != q)
                    return (unsigned char)p < (unsigned char)q;
                if (!p)
                    break;
            }
            x = file_name(t, t.files[a]);
            y = file_name(t, t.files[b]);
        }
        // Names equal without case are put in order by their bytes, so they stand next to each
        // other as one run and their order does not depend on the report's.
        return strcmp(x, y) < 0;
    };
    // A listing already in order is only checked, not sorted. Equal neighbours count as in order,
    // as `less` is false for them.
    bool sorted = true;
    for (size_t i = 1; i < v.size() && sorted; i++)
        sorted = !less(v[i], v[i - 1]);
    if (!sorted)
        std::sort(v.begin(), v.end(), less);
    return v;
}

// Pairs the files of two directories of the same path by name: within a
// run of names equal without case, the same names first.
void pair_files(side *o, side *n, size_t od, size_t nd, bool fold_names)
{
    std::vector<uint32_t> a = ordered_files(*o, od, fold_names);
    std::vector<uint32_t> b = ordered_files(*n, nd, fold_names);
    const report_tree &ot = *o->tree, &nt = *n->tree;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        int c = compare_names(file_name(ot, ot.files[a[i]]), file_name(nt, nt.files[b[j]]),
                              fold_names);
        // The OLD name comes before every NEW name still left, so it has no partner here. Its
        // `file_pair` stays -1, and compare_trees later looks for it among the moves.
        if (c < 0) {
            i++;
        } else if (c > 0) {
            j++;
        } else if (!fold_names) {
            // Names are unique in a directory where case counts.
            o->file_pair[a[i]] = (int32_t)b[j];
            n->file_pair[b[j]] = (int32_t)a[i];
            i++;
            j++;
        } else {
            // The run of names equal without case on both sides.
            size_t ie = i, je = j;
            // Each run holds at least one file, since its first name equals itself, so `i` and `j`
            // always move on below.
            while (ie < a.size() && compare_names(file_name(ot, ot.files[a[ie]]),
                                                  file_name(ot, ot.files[a[i]]), fold_names) == 0)
                ie++;
            while (je < b.size() && compare_names(file_name(nt, nt.files[b[je]]),
                                                  file_name(nt, nt.files[b[j]]), fold_names) == 0)
                je++;
            // Exact names are paired before the rest so that a change of case does not take
            // another file's partner. With README and readme in OLD and Readme and readme in NEW,
            // readme finds readme here, and the loop after this one pairs README with Readme.
            for (size_t x = i; x < ie; x++)
                for (size_t y = j; y < je; y++)
                    if (n->file_pair[b[y]] < 0 &&
                        strcmp(file_name(ot, ot.files[a[x]]), file_name(nt, nt.files[b[y]])) == 0) {
                        o->file_pair[a[x]] = b[y];
                        n->file_pair[b[y]] = a[x];
                        break;
                    }
            // `y` never has to go back: a file once paired stays paired. When NEW has no free name
            // left in the run, the remaining OLD files stay unpaired.
            size_t y = j;
            for (size_t x = i; x < ie; x++) {
                if (o->file_pair[a[x]] >= 0)
                    continue;
                while (y < je && n->file_pair[b[y]] >= 0)
                    y++;
                if (y == je)
                    break;
                o->file_pair[a[x]] = b[y];
                n->file_pair[b[y]] = a[x];
            }
            i = ie;
            j = je;
        }
    }
}

// True when two paired directories' values differ though their paths and
// every line agree byte for byte: what differs is hidden behind '?'.
bool values_differ(const side &o, const side &n, size_t d, size_t e)
{
    // Needs the pairs that pair_files has just set for these two directories.
    const tree_directory &a = o.tree->directories[d], &b = n.tree->directories[e];
    if (!a.has_identity || !b.has_identity || a.identity == b.identity ||
        a.files != b.files || a.path_length != b.path_length ||
        memcmp(directory_path(*o.tree, a), directory_path(*n.tree, b), a.path_length) != 0)
        return false;
    // The file counts are equal and no NEW file is paired twice, so if every OLD file has a
    // partner that agrees, no NEW file is left over.
    for (uint32_t f = o.first_file[d]; f < o.first_file[d] + a.files; f++) {
        int32_t g = o.file_pair[f];
        if (g < 0)
            return false;
        const tree_file &x = o.tree->files[f], &y = n.tree->files[(size_t)g];
        if (x.size != y.size || x.crc != y.crc || x.read != y.read || x.date != y.date ||
            x.time != y.time || x.letters != y.letters ||
            strcmp(file_name(*o.tree, x), file_name(*n.tree, y)) != 0)
            return false;
    }
    return true;
}

void classify_pair(const side &o, const side &n, uint32_t a, uint32_t b,
                   const compare_options &options, bool fold_names, comparison *out)
{
    const tree_file &x = o.tree->files[a], &y = n.tree->files[b];
    difference d = make_difference(SAME_CONTENTS, a, b);
    // The shift is NEW less OLD, so it is positive when the file became later. It is kept even
    // when the options ignore times; only the aspect is left out then.
    if (x.date != y.date || x.time != y.time)
        d.minutes = (int32_t)(packed_minutes(y.date, y.time) - packed_minutes(x.date, x.time));
    // The order of these tests matters. A CRC means something only when the file was read, so that
    // is asked first. Sizes are looked at only when the CRCs agree, so a file with both changed is
    // CONTENTS_CHANGED, not SIZE_ONLY.
    if (!x.read || !y.read)
        d.kind = BECAME_UNREADABLE;
    else if (x.crc != y.crc)
        d.kind = CONTENTS_CHANGED;
    else if (x.size != y.size)
        d.kind = SIZE_ONLY;
    d.aspects = aspects_of(o, x, n, y, options, fold_names);
    // An ignored time or attribute sets no aspect, so a pair that differs only in what the options
    // ignore is dropped here like an unchanged one.
    if (d.kind == SAME_CONTENTS && d.aspects == 0)
        return;
    out->differences.push_back(d);
}

// Arguments count from 0 but are shown from 1: argument 1 gives "#2 ". A run with a single
// argument gets no prefix.
std::string argument_prefix(const report_tree &t, uint32_t argument)
{
    if (t.tops.size() <= 1 && argument == 0)
        return "";
    return "#" + std::to_string(argument + 1) + " ";
}

// The files of every pair of directories paired by name, or a
// DIRECTORY_NOT_READ difference when either cannot be read.
void pair_directory_contents(side *o, side *n, bool fold_names, comparison *out)
{
    const report_tree &ot = *o->tree, &nt = *n->tree;
    for (size_t d = 0; d < ot.directories.size(); d++) {
        if (o->pair[d] < 0)
            continue;
        size_t e = (size_t)o->pair[d];
        const tree_directory &a = ot.directories[d], &b = nt.directories[e];
        if (a.state == DIRECTORY_UNREADABLE || b.state == DIRECTORY_UNREADABLE) {
            out->differences.push_back(make_difference(DIRECTORY_NOT_READ, (int64_t)d, (int64_t)e));
            // Marking the files of both directories as done keeps them out of `gone` and `added`
            // in compare_trees; without it an unreadable directory would make its partner's files
            // look removed or added.
            for (uint32_t f = o->first_file[d]; f < o->first_file[d] + a.files; f++)
                o->file_done[f] = 1;
            for (uint32_t f = n->first_file[e]; f < n->first_file[e] + b.files; f++)
                n->file_done[f] = 1;
            continue;
        }
        pair_files(o, n, d, e, fold_names);
        if (values_differ(*o, *n, d, e))
            out->values_differ.push_back({(uint32_t)d, (uint32_t)e});
    }
}

// Orders the differences by argument, then path; what is only in NEW below
// a moved directory goes where it would stand in OLD, with the rest of
// that directory.
void order_differences(const side &o, const side &n, const std::vector<directory_move> &moves,
                       comparison *out)
{
    struct place {
        uint32_t argument;
        std::string path;
        size_t index;
    };
    std::vector<place> order;
    order.reserve(out->differences.size());
    for (size_t i = 0; i < out->differences.size(); i++) {
        const difference &d = out->differences[i];
        // A difference with both sides is placed by its OLD path; the NEW path is used only when
        // there is no OLD one.
        bool old_side = d.old_index >= 0;
        const report_tree &t = old_side ? *o.tree : *n.tree;
        int64_t index = old_side ? d.old_index : d.new_index;
        size_t di = (size_t)directory_of(t, d, index);
        const tree_directory &dir = t.directories[di];
        place p = {dir.argument, "", i};
        int32_t m = old_side ? -1 : n.moved_in[di];
        // The moved directory's NEW path is replaced by its OLD one. If "A/" became "B/", a file
        // new in "B/X/" has a strip of 2, so its path becomes "A/" and "X/" joined, and it sorts
        // among the files of "A/X/".
        if (m >= 0) {
            const tree_directory &top = o.tree->directories[moves[(size_t)m].old_top];
            p.path.assign(directory_path(*o.tree, top), top.path_length);
            p.path.append(directory_path(t, dir) + n.strip[di], dir.path_length - n.strip[di]);
        } else {
            p.path.assign(directory_path(t, dir), dir.path_length);
        }
        // A directory's path ends before any file name, so the directory itself sorts ahead of the
        // files and directories below it.
        if (!is_directory_class(d.kind))
            p.path += file_name(t, t.files[(size_t)index]);
        order.push_back(std::move(p));
    }
    // Stable, so differences with equal places keep the order in which compare_trees added them.
    std::stable_sort(order.begin(), order.end(), [](const place &a, const place &b) {
        return a.argument != b.argument ? a.argument < b.argument : a.path < b.path;
    });
    std::vector<difference> sorted;
    sorted.reserve(order.size());
    for (const place &p : order)
        sorted.push_back(out->differences[p.index]);
    out->differences.swap(sorted);
}

}  // namespace

int64_t packed_minutes(uint16_t date, uint16_t time)
{
    int64_t y = date_year(date), m = date_month(date), d = date_day(date);
    int64_t days;
    if (m >= 1 && m <= 12 && d >= 1) {
        // Days from 1 March of year 0 (a civil calendar without gaps).
        int64_t yy = m <= 2 ? y - 1 : y;
        // Months count from March as 0 to February as 11, with January and February given to the
        // year before, so a leap day falls at the year's end and moves no other month. (153 * mp +
        // 2) / 5 is the days before the month: 0 for March, 31 for April, 61 for May.
        int64_t mp = (m + 9) % 12;
        days = yy * 365 + yy / 4 - yy / 100 + yy / 400 + (153 * mp + 2) / 5 + d - 1;
    } else {
        // 372 is twelve months of 31 days.
        days = y * 372 + m * 31 + d;   // not a date; still ordered
    }
    // The top five bits are the hour and the next six the minute; the low five are ignored. 0x6B40
    // gives 13 and 26, so 806 minutes are added.
    return days * 1440 + (time >> 11) * 60 + ((time >> 5) & 63);
}

std::string file_path(const report_tree &t, const tree_file &f)
{
    const tree_directory &d = t.directories[f.directory];
    return argument_prefix(t, d.argument) + std::string(directory_path(t, d), d.path_length) +
           file_name(t, f);
}

std::string directory_display(const report_tree &t, const tree_directory &d)
{
    // The argument's top directory has an empty path, so the text of the argument's top is shown
    // in its place.
    if (d.path_length == 0)
        return argument_prefix(t, d.argument) + t.tops[d.argument];
    return argument_prefix(t, d.argument) + std::string(directory_path(t, d), d.path_length);
}

// Pairs directories, then the files within them, then looks for moves among what is left; each
// step works only on what the steps before it left unpaired or not done, so their order decides
// how a file is classed. Whatever `out` held is lost.
void compare_trees(const report_tree &old_tree, const report_tree &new_tree,
                   const compare_options &options, comparison *out)
{
    *out = comparison();
    // One side with drive texts is enough to match names without case on both, because the two
    // must be keyed and sorted alike.
    bool fold_names = old_tree.drive_texts || new_tree.drive_texts || options.ignore_case;
    out->fold_names = fold_names;
    side o, n;
    o.tree = &old_tree;
    n.tree = &new_tree;
    index_side(&o, fold_names);
    index_side(&n, fold_names);

    // Directories by path, then directories moved with most of their files
    // (those below them then paired by their paths below the two ends).
    pair_directories(&o, &n, fold_names);
    std::vector<int64_t> otop = one_sided_tops(o, n, fold_names);
    std::vector<int64_t> ntop = one_sided_tops(n, o, fold_names);
    std::vector<directory_move> moves = match_moved_directories(o, n, otop, ntop, fold_names);
    if (!moves.empty()) {
        pair_moved_directories(&o, &n, otop, ntop, moves, fold_names);
        // The pairs made for moved directories change which directories are still one-sided, so
        // both lists are worked out again before they are used below.
        otop = one_sided_tops(o, n, fold_names);
        ntop = one_sided_tops(n, o, fold_names);
    }

    pair_directory_contents(&o, &n, fold_names, out);
    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (o.file_pair[f] >= 0)
            classify_pair(o, n, (uint32_t)f, (uint32_t)o.file_pair[f], options, fold_names, out);

    // Files in directories marked -2 are settled here, before `gone` and `added` are gathered, so
    // they are neither tried as moves nor listed singly.
    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (otop[old_tree.files[f].directory] == -2)
            o.file_done[f] = 1;
    for (size_t f = 0; f < new_tree.files.size(); f++)
        if (ntop[new_tree.files[f].directory] == -2)
            n.file_done[f] = 1;
    one_sided_directories(otop, ntop, out);

    std::vector<uint32_t> gone, added;
    // Both tests are needed: a file in an unreadable directory has no pair but is done.
    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (o.file_pair[f] < 0 && !o.file_done[f])
            gone.push_back((uint32_t)f);
    for (size_t f = 0; f < new_tree.files.size(); f++)
        if (n.file_pair[f] < 0 && !n.file_done[f])
            added.push_back((uint32_t)f);
    find_moves(&o, &n, gone, added, options, fold_names, out);
    // `file_done` is read again because find_moves may have settled some of these files. A file
    // whose directory has an entry of 0 or more gets no difference of its own.
    for (uint32_t f : gone)
        if (!o.file_done[f] && otop[old_tree.files[f].directory] < 0)
            out->differences.push_back(make_difference(ONLY_OLD, f, -1));
    for (uint32_t f : added)
        if (!n.file_done[f] && ntop[new_tree.files[f].directory] < 0)
            out->differences.push_back(make_difference(ONLY_NEW, -1, f));
    count_one_sided(o, otop, true, out);
    count_one_sided(n, ntop, false, out);
    add_moved_directories(o, n, moves, out);
    // Comes after the last step that adds one-sided files or moved directories, so that all of
    // them are put in order together, and before the patterns, which then see the differences in
    // their final order.
    order_differences(o, n, moves, out);

    find_patterns(old_tree, new_tree, out);
    for (const difference &d : out->differences) {
        out->counts[d.kind]++;
        // Aspects are counted only for files whose contents are the same, and one file counts
        // under each aspect it has: a change of both time and attributes adds to two counts.
        if (d.kind == SAME_CONTENTS)
            for (int a = 0; a < 3; a++)
                if (d.aspects & (1u << a))
                    out->aspect_counts[a]++;
    }
}
