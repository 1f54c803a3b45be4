#include "compare/tree_compare.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

namespace {

// A group of at least this many entries that differ the same way is a
// pattern, shown as one line.
const uint32_t PATTERN_MINIMUM = 2;

char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

std::string folded(const char *s, size_t n)
{
    std::string out(s, n);
    for (char &c : out)
        c = fold(c);
    return out;
}

struct side {
    const report_tree *tree;
    std::vector<uint32_t> first_file;        // per directory
    std::vector<int64_t> pair;               // per directory: the other side's, or -1
    std::vector<int32_t> file_pair;          // per file: the other side's, or -1
    std::vector<uint8_t> file_done;          // per file: reported or covered
    std::vector<int32_t> moved_in;           // per directory: the directory move
                                             // it lies in, or -1
    std::vector<uint32_t> strip;             // per directory: the length of that
                                             // move's top path, or 0
    std::unordered_map<std::string, std::vector<uint32_t>> by_key;   // directories
};

std::string directory_key(const report_tree &t, const tree_directory &d, bool fold_names)
{
    std::string key = std::to_string(d.argument) + ':';
    const char *p = directory_path(t, d);
    key += fold_names ? folded(p, d.path_length) : std::string(p, d.path_length);
    return key;
}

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
        s->first_file[d] = at;
        at += t.directories[d].files;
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
        for (uint32_t c : it->second)
            if (o->pair[c] < 0 && o->tree->directories[c].path_length == nt.directories[d].path_length &&
                memcmp(directory_path(*o->tree, o->tree->directories[c]), np,
                       nt.directories[d].path_length) == 0) {
                chosen = c;
                break;
            }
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
        return strcmp(x, y) < 0;
    };
    bool sorted = true;
    for (size_t i = 1; i < v.size() && sorted; i++)
        sorted = !less(v[i], v[i - 1]);
    if (!sorted)
        std::sort(v.begin(), v.end(), less);
    return v;
}

int compare_names(const char *x, const char *y, bool fold_names)
{
    if (!fold_names)
        return strcmp(x, y);
    for (;; x++, y++) {
        char p = fold(*x), q = fold(*y);
        if (p != q)
            return (unsigned char)p < (unsigned char)q ? -1 : 1;
        if (!p)
            return 0;
    }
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
            while (ie < a.size() && compare_names(file_name(ot, ot.files[a[ie]]),
                                                  file_name(ot, ot.files[a[i]]), fold_names) == 0)
                ie++;
            while (je < b.size() && compare_names(file_name(nt, nt.files[b[je]]),
                                                  file_name(nt, nt.files[b[j]]), fold_names) == 0)
                je++;
            for (size_t x = i; x < ie; x++)
                for (size_t y = j; y < je; y++)
                    if (n->file_pair[b[y]] < 0 &&
                        strcmp(file_name(ot, ot.files[a[x]]), file_name(nt, nt.files[b[y]])) == 0) {
                        o->file_pair[a[x]] = b[y];
                        n->file_pair[b[y]] = a[x];
                        break;
                    }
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
    const tree_directory &a = o.tree->directories[d], &b = n.tree->directories[e];
    if (!a.has_identity || !b.has_identity || a.identity == b.identity ||
        a.files != b.files || a.path_length != b.path_length ||
        memcmp(directory_path(*o.tree, a), directory_path(*n.tree, b), a.path_length) != 0)
        return false;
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
        uint32_t as = o.strip[a.directory], bs = n.strip[b.directory];
        if (strcmp(file_name(ot, a), file_name(nt, b)) != 0 ||
            ad.path_length - as != bd.path_length - bs ||
            memcmp(directory_path(ot, ad) + as, directory_path(nt, bd) + bs,
                   ad.path_length - as) != 0)
            aspects |= ASPECT_CASE;
    }
    return aspects;
}

void classify_pair(const side &o, const side &n, uint32_t a, uint32_t b,
                   const compare_options &options, bool fold_names, comparison *out)
{
    const tree_file &x = o.tree->files[a], &y = n.tree->files[b];
    difference d = make_difference(SAME_CONTENTS, a, b);
    if (x.date != y.date || x.time != y.time)
        d.minutes = (int32_t)(packed_minutes(y.date, y.time) - packed_minutes(x.date, x.time));
    if (!x.read || !y.read)
        d.kind = BECAME_UNREADABLE;
    else if (x.crc != y.crc)
        d.kind = CONTENTS_CHANGED;
    else if (x.size != y.size)
        d.kind = SIZE_ONLY;
    d.aspects = aspects_of(o, x, n, y, options, fold_names);
    if (d.kind == SAME_CONTENTS && d.aspects == 0)
        return;
    out->differences.push_back(d);
}

// The parent of a directory path "A/B/" is "A/"; of "A/" it is "".
std::string parent_key(const std::string &key)
{
    size_t colon = key.find(':');
    size_t end = key.size() - 1;   // the path's last '/'
    size_t slash = key.rfind('/', end - 1);
    if (slash == std::string::npos || slash < colon)
        return key.substr(0, colon + 1);
    return key.substr(0, slash + 1);
}

// For each directory of `s` that has no partner: the topmost directory
// above it (or itself) that has none either, or -2 when a directory above
// it cannot be read on one side (what is below is then not compared).
std::vector<int64_t> one_sided_tops(const side &s, const side &other, bool fold_names)
{
    const report_tree &t = *s.tree;
    std::vector<int64_t> top(t.directories.size(), -1);
    for (size_t d = 0; d < t.directories.size(); d++) {
        if (s.pair[d] >= 0)
            continue;
        int64_t highest = (int64_t)d;
        std::string key = directory_key(t, t.directories[d], fold_names);
        while (t.directories[(size_t)highest].path_length > 0) {
            key = parent_key(key);
            auto it = s.by_key.find(key);
            if (it == s.by_key.end())
                break;
            uint32_t p = it->second.front();
            if (s.pair[p] >= 0) {
                const tree_directory &pd = t.directories[p];
                const tree_directory &qd = other.tree->directories[(size_t)s.pair[p]];
                if (pd.state == DIRECTORY_UNREADABLE || qd.state == DIRECTORY_UNREADABLE)
                    highest = -2;
                break;
            }
            highest = p;
        }
        top[d] = highest;
    }
    return top;
}

// `h` with its bits mixed (MurmurHash3's finaliser), so that values
// combined from several fields stay apart.
uint64_t mixed(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// The hash of the `n` bytes of a name at `s`, without case when names are
// matched so.
uint64_t name_hash(const char *s, size_t n, bool fold_names)
{
    return fold_names ? std::hash<std::string>()(folded(s, n))
                      : std::hash<std::string>()(std::string(s, n));
}

// What a file below a one-sided directory is, wherever that directory is:
// its path below it, its size, and its CRC or that it could not be read.
uint64_t file_identity(const report_tree &t, const tree_file &f, uint32_t top_length,
                       bool fold_names)
{
    const tree_directory &d = t.directories[f.directory];
    std::string where(directory_path(t, d) + top_length, d.path_length - top_length);
    where += file_name(t, f);
    uint64_t h = mixed(name_hash(where.data(), where.size(), fold_names) ^ f.size);
    return mixed(h ^ (f.read ? (uint64_t)f.crc << 1 : 1));
}

// An identity held by more one-sided directories of OLD than this does not
// vote: many copies of one file do not tell which directory went where,
// and the votes stay in proportion to the files.
const size_t SHARED_IDENTITY_LIMIT = 8;

struct directory_move {
    uint32_t old_top, new_top;
    uint32_t inside;   // differences below it
};

// Directories moved or renamed: a one-sided directory of OLD and one of NEW
// (neither the top of its argument) of which at least half of the files
// of each, at least one, are the same ones (path below them, size, CRC).
// Each OLD directory goes with the NEW one that shares the most files.
// What differs inside them is compared as inside any directory pair.
std::vector<directory_move> match_moved_directories(const side &o, const side &n,
                                                    const std::vector<int64_t> &otop,
                                                    const std::vector<int64_t> &ntop,
                                                    bool fold_names)
{
    const report_tree &ot = *o.tree, &nt = *n.tree;
    auto is_top = [](const report_tree &t, int64_t d) {
        return d >= 0 && t.directories[(size_t)d].path_length > 0;
    };
    // The identities of each side's files below its one-sided directories,
    // with the directory, sorted: the two lists are then walked together.
    typedef std::pair<uint64_t, uint32_t> held_file;
    auto identities = [&is_top, fold_names](const report_tree &t, const std::vector<int64_t> &top,
                                            std::vector<uint32_t> *files) {
        std::vector<held_file> held;
        files->assign(t.directories.size(), 0);
        for (const tree_file &f : t.files) {
            int64_t d = top[f.directory];
            if (!is_top(t, d))
                continue;
            (*files)[(size_t)d]++;
            held.emplace_back(file_identity(t, f, t.directories[(size_t)d].path_length, fold_names),
                              (uint32_t)d);
        }
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        return held;
    };
    std::vector<uint32_t> old_files, new_files;
    std::vector<held_file> a = identities(ot, otop, &old_files);
    std::vector<held_file> b = identities(nt, ntop, &new_files);
    std::unordered_map<uint64_t, uint32_t> votes;   // OLD top << 32 | NEW top
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i].first != b[j].first) {
            (a[i].first < b[j].first ? i : j)++;
            continue;
        }
        size_t ie = i, je = j;
        while (ie < a.size() && a[ie].first == a[i].first)
            ie++;
        while (je < b.size() && b[je].first == b[j].first)
            je++;
        if (ie - i <= SHARED_IDENTITY_LIMIT)
            for (size_t x = i; x < ie; x++)
                for (size_t y = j; y < je; y++)
                    votes[(uint64_t)a[x].second << 32 | b[y].second]++;
        i = ie;
        j = je;
    }
    struct candidate {
        uint32_t votes, old_top, new_top;
    };
    std::vector<candidate> candidates;
    for (const auto &v : votes) {
        uint32_t a = (uint32_t)(v.first >> 32), b = (uint32_t)v.first;
        if ((uint64_t)v.second * 2 >= old_files[a] && (uint64_t)v.second * 2 >= new_files[b])
            candidates.push_back({v.second, a, b});
    }
    std::sort(candidates.begin(), candidates.end(), [](const candidate &x, const candidate &y) {
        return x.votes != y.votes ? x.votes > y.votes
               : x.old_top != y.old_top ? x.old_top < y.old_top
                                        : x.new_top < y.new_top;
    });
    std::vector<uint8_t> old_taken(ot.directories.size(), 0), new_taken(nt.directories.size(), 0);
    std::vector<directory_move> moves;
    for (const candidate &c : candidates) {
        if (old_taken[c.old_top] || new_taken[c.new_top])
            continue;
        old_taken[c.old_top] = new_taken[c.new_top] = 1;
        moves.push_back({c.old_top, c.new_top, 0});
    }
    std::sort(moves.begin(), moves.end(),
              [](const directory_move &x, const directory_move &y) { return x.old_top < y.old_top; });
    return moves;
}

// Marks the directories below each end of each move, and pairs those of
// the same path below the two ends.
void pair_moved_directories(side *o, side *n, const std::vector<int64_t> &otop,
                            const std::vector<int64_t> &ntop,
                            const std::vector<directory_move> &moves, bool fold_names)
{
    std::vector<int32_t> old_move(otop.size(), -1), new_move(ntop.size(), -1);
    for (size_t m = 0; m < moves.size(); m++) {
        old_move[moves[m].old_top] = (int32_t)m;
        new_move[moves[m].new_top] = (int32_t)m;
    }
    auto mark = [fold_names](side *s, const std::vector<int64_t> &top,
                             const std::vector<int32_t> &move_of, size_t d, std::string *key) {
        const report_tree &t = *s->tree;
        if (top[d] < 0 || move_of[(size_t)top[d]] < 0)
            return false;
        int32_t m = move_of[(size_t)top[d]];
        s->moved_in[d] = m;
        s->strip[d] = t.directories[(size_t)top[d]].path_length;
        const char *p = directory_path(t, t.directories[d]) + s->strip[d];
        size_t length = t.directories[d].path_length - s->strip[d];
        *key = std::to_string(m) + ':' + (fold_names ? folded(p, length) : std::string(p, length));
        return true;
    };
    std::unordered_map<std::string, uint32_t> below;
    std::string key;
    for (size_t d = 0; d < ntop.size(); d++)
        if (mark(n, ntop, new_move, d, &key))
            below.emplace(key, (uint32_t)d);
    for (size_t d = 0; d < otop.size(); d++) {
        if (!mark(o, otop, old_move, d, &key))
            continue;
        auto it = below.find(key);
        if (it != below.end() && n->pair[it->second] < 0) {
            o->pair[d] = it->second;
            n->pair[it->second] = (int64_t)d;
        }
    }
}

struct move_key {
    uint64_t size;
    uint64_t name;     // the name's hash, or 0
    uint32_t crc;
    uint32_t when;     // date << 16 | time, or 0
    bool operator==(const move_key &k) const
    {
        return size == k.size && name == k.name && crc == k.crc && when == k.when;
    }
};
struct move_hash {
    size_t operator()(const move_key &k) const
    {
        return (size_t)mixed(k.size * 0x9E3779B97F4A7C15ull ^ k.name ^ k.crc ^
                             ((uint64_t)k.when << 32));
    }
};

// The files of OLD that one key finds, in the order of their paths; those
// before `next` are taken.
struct move_candidates {
    std::vector<uint32_t> files;
    size_t next = 0;
};

// Files gone from one place and found at another, always with the same
// size and CRC: one MOVED difference each. Sought first at the same time
// under the same name, then at the same time under another name, then at
// another time (a copy that did not keep the times, and files moved in it)
// under the same name, then under another; files of no bytes only under
// their own name. Each pass hashes what is left and takes candidates in
// order, so that a thousand files alike cost no more than a thousand
// unlike ones.
void find_moves(side *o, side *n, const std::vector<uint32_t> &gone,
                const std::vector<uint32_t> &added, const compare_options &options,
                bool fold_names, comparison *out)
{
    const report_tree &ot = *o->tree, &nt = *n->tree;
    auto key_of = [fold_names](const report_tree &t, const tree_file &f, bool with_time,
                               bool by_name) {
        const char *name = file_name(t, f);
        return move_key{f.size, by_name ? name_hash(name, f.name_length, fold_names) | 1 : 0,
                        f.crc, with_time ? (uint32_t)f.date << 16 | f.time : 0};
    };
    for (int pass = 0; pass < 4; pass++) {
        bool with_time = pass < 2, by_name = pass % 2 == 0;
        std::unordered_map<move_key, move_candidates, move_hash> candidates;
        for (uint32_t f : gone) {
            const tree_file &x = ot.files[f];
            if (x.read && !o->file_done[f] && (by_name || x.size > 0))
                candidates[key_of(ot, x, with_time, by_name)].files.push_back(f);
        }
        if (candidates.empty())
            continue;
        for (uint32_t g : added) {
            const tree_file &y = nt.files[g];
            if (!y.read || n->file_done[g] || (!by_name && y.size == 0))
                continue;
            auto it = candidates.find(key_of(nt, y, with_time, by_name));
            if (it == candidates.end())
                continue;
            move_candidates &c = it->second;
            while (c.next < c.files.size() && o->file_done[c.files[c.next]])
                c.next++;
            // Under the same name the hash may, rarely, have found another.
            size_t at = c.next;
            while (by_name && at < c.files.size() &&
                   (o->file_done[c.files[at]] ||
                    compare_names(file_name(ot, ot.files[c.files[at]]), file_name(nt, y),
                                  fold_names) != 0))
                at++;
            if (at == c.files.size())
                continue;
            uint32_t chosen = c.files[at];
            o->file_done[chosen] = 1;
            n->file_done[g] = 1;
            const tree_file &x = ot.files[chosen];
            difference d = make_difference(MOVED, chosen, g);
            d.aspects = aspects_of(*o, x, *n, y, options, fold_names) &
                        (ASPECT_ATTRIBUTES | ASPECT_TIME);
            d.minutes = (int32_t)(packed_minutes(y.date, y.time) - packed_minutes(x.date, x.time));
            out->differences.push_back(d);
        }
    }
}

// Whole directories on one side, one line each with what remains below
// them.
void one_sided_directories(const std::vector<int64_t> &otop, const std::vector<int64_t> &ntop,
                           comparison *out)
{
    for (size_t d = 0; d < otop.size(); d++)
        if (otop[d] == (int64_t)d)
            out->differences.push_back(make_difference(DIRECTORY_ONLY_OLD, (int64_t)d, -1));
    for (size_t d = 0; d < ntop.size(); d++)
        if (ntop[d] == (int64_t)d)
            out->differences.push_back(make_difference(DIRECTORY_ONLY_NEW, -1, (int64_t)d));
}

// Counts the files below each one-sided directory line, and those of them
// that moved (each also a MOVED line).
void count_one_sided(const side &s, const std::vector<int64_t> &top, bool old_side,
                     comparison *out)
{
    std::unordered_map<int64_t, difference *> line;
    for (difference &d : out->differences)
        if (d.kind == (old_side ? DIRECTORY_ONLY_OLD : DIRECTORY_ONLY_NEW))
            line[old_side ? d.old_index : d.new_index] = &d;
    for (size_t f = 0; f < s.tree->files.size(); f++) {
        int64_t t = top[s.tree->files[f].directory];
        if (t < 0)
            continue;
        auto it = line.find(t);
        if (it == line.end())
            continue;
        it->second->files++;
        it->second->bytes += s.tree->files[f].size;
        if (s.file_done[f])
            it->second->moved_files++;
    }
}

// The time shift that a group of entries shares: a multiple of 15 minutes
// up to 26 hours (every offset a time zone has used), one minute either way,
// or 0 for shifts of every other size.
int32_t time_group(int32_t minutes)
{
    int32_t m = minutes < 0 ? -minutes : minutes;
    if ((m % 15 == 0 && m <= 26 * 60) || m == 1)
        return minutes;
    return 0;
}

void find_patterns(const report_tree &ot, const report_tree &nt, comparison *out)
{
    std::vector<pattern> &p = out->patterns;
    auto find_or_add = [&](const pattern &k) {
        for (size_t i = 0; i < p.size(); i++)
            if (p[i].aspect == k.aspect && p[i].minutes == k.minutes &&
                p[i].letters_gone == k.letters_gone && p[i].letters_new == k.letters_new)
                return (int)i;
        p.push_back(k);
        return (int)p.size() - 1;
    };
    // Which group each aspect of each entry falls in.
    std::vector<int> groups(out->differences.size() * 3, -1);
    bool all_later = true, all_earlier = true;
    for (size_t i = 0; i < out->differences.size(); i++) {
        const difference &d = out->differences[i];
        if (d.kind != SAME_CONTENTS)
            continue;
        if (d.aspects & ASPECT_TIME) {
            pattern k = {ASPECT_TIME, time_group(d.minutes), 0, 0, 0, "", ""};
            groups[i * 3] = find_or_add(k);
            p[(size_t)groups[i * 3]].count++;
            if (k.minutes == 0) {
                all_later = all_later && d.minutes > 0;
                all_earlier = all_earlier && d.minutes < 0;
            }
        }
        if (d.aspects & ASPECT_ATTRIBUTES) {
            uint8_t a = ot.files[(size_t)d.old_index].letters;
            uint8_t b = nt.files[(size_t)d.new_index].letters;
            pattern k = {ASPECT_ATTRIBUTES, 0, (uint8_t)(a & ~b), (uint8_t)(b & ~a), 0, "", ""};
            groups[i * 3 + 1] = find_or_add(k);
            p[(size_t)groups[i * 3 + 1]].count++;
        }
        if (d.aspects & ASPECT_CASE) {
            pattern k = {ASPECT_CASE, 0, 0, 0, 0, "", ""};
            groups[i * 3 + 2] = find_or_add(k);
            p[(size_t)groups[i * 3 + 2]].count++;
        }
    }
    for (pattern &k : p) {
        if (k.aspect == ASPECT_TIME) {
            int32_t m = k.minutes < 0 ? -k.minutes : k.minutes;
            if (k.minutes == 0) {
                k.what = "time changed";
                k.reason = all_later ? "NEW's times are later: a copy that did not keep the times"
                           : all_earlier ? "OLD's times are later: files restored or touched "
                                           "with earlier times"
                                         : "times set anew";
            } else if (m == 1) {
                k.what = "time " + shift_text(k.minutes);
                k.reason = "times rounded to the minute differently (FAT keeps even seconds)";
            } else {
                k.what = "time " + shift_text(k.minutes);
                // Daylight saving moves clocks by an hour (by half an
                // hour on Lord Howe Island).
                k.reason = m == 60 || m == 30 ? "a time-zone or daylight-saving difference"
                                              : "a time-zone difference";
            }
        } else if (k.aspect == ASPECT_ATTRIBUTES) {
            k.what = "attributes";
            if (k.letters_gone)
                k.what += " " + letters_text(k.letters_gone) + " gone";
            if (k.letters_new)
                k.what += std::string(k.letters_gone ? "," : "") + " " +
                          letters_text(k.letters_new) + " new";
            if (k.letters_gone == LETTER_R && !k.letters_new)
                k.reason = "a copy that did not keep the read-only flag";
            else if (k.letters_new == LETTER_R && !k.letters_gone)
                k.reason = "files made read-only (a copy from read-only media, or chmod)";
            else if ((k.letters_gone | k.letters_new) & LETTER_S)
                k.reason = "a system without system files (POSIX) on one side";
            else
                k.reason = "a system that keeps these flags another way";
        } else {
            k.what = "name case only";
            k.reason = (ot.folded && ot.drive_texts) || (nt.folded && nt.drive_texts)
                           ? "MS-DOS shows names in upper case"
                           : "a system that ignores case kept another spelling";
        }
    }
    // An entry is shown by its patterns when every aspect of it is in one.
    for (size_t i = 0; i < out->differences.size(); i++) {
        difference &d = out->differences[i];
        if (d.kind != SAME_CONTENTS)
            continue;
        bool explained = true;
        int first = -1;
        for (int a = 0; a < 3; a++) {
            int g = groups[i * 3 + (size_t)a];
            if (g < 0)
                continue;
            if (p[(size_t)g].count < PATTERN_MINIMUM)
                explained = false;
            else if (first < 0)
                first = g;
        }
        if (explained)
            d.pattern = first;
    }
}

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
    return is_directory_class(d.kind) ? index : (int64_t)t.files[(size_t)index].directory;
}

// A DIRECTORY_MOVED line for each move, with the number of differences
// found below either end of it.
void add_moved_directories(const side &o, const side &n, std::vector<directory_move> moves,
                           comparison *out)
{
    for (const difference &d : out->differences) {
        int64_t a = directory_of(*o.tree, d, d.old_index);
        int64_t b = directory_of(*n.tree, d, d.new_index);
        int32_t m = a >= 0 ? o.moved_in[(size_t)a] : -1;
        if (m < 0 && b >= 0)
            m = n.moved_in[(size_t)b];
        if (m >= 0)
            moves[(size_t)m].inside++;
    }
    for (const directory_move &m : moves) {
        difference d = make_difference(DIRECTORY_MOVED, m.old_top, m.new_top);
        d.inside = m.inside;
        out->differences.push_back(d);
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
        bool old_side = d.old_index >= 0;
        const report_tree &t = old_side ? *o.tree : *n.tree;
        int64_t index = old_side ? d.old_index : d.new_index;
        size_t di = (size_t)directory_of(t, d, index);
        const tree_directory &dir = t.directories[di];
        place p = {dir.argument, "", i};
        int32_t m = old_side ? -1 : n.moved_in[di];
        if (m >= 0) {
            const tree_directory &top = o.tree->directories[moves[(size_t)m].old_top];
            p.path.assign(directory_path(*o.tree, top), top.path_length);
            p.path.append(directory_path(t, dir) + n.strip[di], dir.path_length - n.strip[di]);
        } else {
            p.path.assign(directory_path(t, dir), dir.path_length);
        }
        if (!is_directory_class(d.kind))
            p.path += file_name(t, t.files[(size_t)index]);
        order.push_back(std::move(p));
    }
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
    int64_t y = 1980 + (date >> 9), m = (date >> 5) & 15, d = date & 31;
    int64_t days;
    if (m >= 1 && m <= 12 && d >= 1) {
        // Days from 1 March of year 0 (a civil calendar without gaps).
        int64_t yy = m <= 2 ? y - 1 : y;
        int64_t mp = (m + 9) % 12;
        days = yy * 365 + yy / 4 - yy / 100 + yy / 400 + (153 * mp + 2) / 5 + d - 1;
    } else {
        days = y * 372 + m * 31 + d;   // not a date; still ordered
    }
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
    if (d.path_length == 0)
        return argument_prefix(t, d.argument) + t.tops[d.argument];
    return argument_prefix(t, d.argument) + std::string(directory_path(t, d), d.path_length);
}

void compare_trees(const report_tree &old_tree, const report_tree &new_tree,
                   const compare_options &options, comparison *out)
{
    *out = comparison();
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
        otop = one_sided_tops(o, n, fold_names);
        ntop = one_sided_tops(n, o, fold_names);
    }

    pair_directory_contents(&o, &n, fold_names, out);
    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (o.file_pair[f] >= 0)
            classify_pair(o, n, (uint32_t)f, (uint32_t)o.file_pair[f], options, fold_names, out);

    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (otop[old_tree.files[f].directory] == -2)
            o.file_done[f] = 1;
    for (size_t f = 0; f < new_tree.files.size(); f++)
        if (ntop[new_tree.files[f].directory] == -2)
            n.file_done[f] = 1;
    one_sided_directories(otop, ntop, out);

    std::vector<uint32_t> gone, added;
    for (size_t f = 0; f < old_tree.files.size(); f++)
        if (o.file_pair[f] < 0 && !o.file_done[f])
            gone.push_back((uint32_t)f);
    for (size_t f = 0; f < new_tree.files.size(); f++)
        if (n.file_pair[f] < 0 && !n.file_done[f])
            added.push_back((uint32_t)f);
    find_moves(&o, &n, gone, added, options, fold_names, out);
    for (uint32_t f : gone)
        if (!o.file_done[f] && otop[old_tree.files[f].directory] < 0)
            out->differences.push_back(make_difference(ONLY_OLD, f, -1));
    for (uint32_t f : added)
        if (!n.file_done[f] && ntop[new_tree.files[f].directory] < 0)
            out->differences.push_back(make_difference(ONLY_NEW, -1, f));
    count_one_sided(o, otop, true, out);
    count_one_sided(n, ntop, false, out);
    add_moved_directories(o, n, moves, out);
    order_differences(o, n, moves, out);

    find_patterns(old_tree, new_tree, out);
    for (const difference &d : out->differences) {
        out->counts[d.kind]++;
        if (d.kind == SAME_CONTENTS)
            for (int a = 0; a < 3; a++)
                if (d.aspects & (1u << a))
                    out->aspect_counts[a]++;
    }
}
