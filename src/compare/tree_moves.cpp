// Moves and whole directories: directories on one side only, directories
// moved or renamed with most of their files, and files found again
// elsewhere.
#include "compare/tree_shared.h"

#include <algorithm>
#include <functional>

namespace {

using namespace tree_shared;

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

}  // namespace

namespace tree_shared {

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

}  // namespace tree_shared
