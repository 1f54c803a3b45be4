// The damage check: each block's footer and "CRC unique to the directory"
// recomputed from its lines (with the readings that names shown with '?'
// or ending in spaces, and sizes glued to names, allow), and what does not
// add up said at the line concerned.
#include "compare/report_shared.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "checksum/checksum.h"
#include "checksum/crc32.h"
#include "report/fields.h"
#include "report/format.h"

namespace report_shared {

// A listing line's addition to the identity sum, from its fields as the
// line prints them (`date_text` 10 characters, `time_text` 6, `letters` 3)
// and `name` (ending in a null).
uint32_t identity_of_line(const char *name, uint64_t size, const char *date_text,
                          const char *time_text, const char *letters, bool read, uint32_t crc)
{
    char date[11], time[7], shown[4];
    memcpy(date, date_text, 10);
    date[10] = '\0';
    memcpy(time, time_text, 6);
    time[6] = '\0';
    memcpy(shown, letters, 3);
    shown[3] = '\0';
    identity_entry entry = {name, (file_size_t)size, date, time, shown, read, crc};
    return identity_add(0, &entry);
}

bool footer_bytes_agree(uint64_t footer, uint64_t sum)
{
    // MS-DOS sums sizes in 32 bits.
    return footer == sum || (footer <= UINT32_MAX && footer == (sum & UINT32_MAX));
}

}  // namespace report_shared

namespace {

using namespace report_shared;

// The seed of a directory's value from its path below the top directory of
// its argument: the report's separators are the scan's.
uint32_t seed_of(const std::string &relative, char separator)
{
    std::string t = relative;
    for (char &c : t)
        if (c == separator)
            c = '\\';
    return identity_seed(t.c_str(), 0, nullptr);
}

// The same for a file as read into the tree, with `name` for its name and
// `crc` for its CRC.
uint32_t identity_of(const std::string &name, const tree_file &f, uint32_t crc)
{
    // The letters as the attribute bits they stand for (the same bits).
    static_assert((int)LETTER_S == ATTR_SYSTEM && (int)LETTER_H == ATTR_HIDDEN &&
                      (int)LETTER_R == ATTR_READ_ONLY,
                  "letters and attributes");
    entry_fields fields;
    format_entry_fields(&fields, f.date, f.time, f.letters);
    return identity_of_line(name.c_str(), f.size, fields.date, fields.time, fields.letters,
                            f.read, crc);
}

// The line whose CRC, changed by the difference between the footer's sum
// and the listing's, makes the identity value agree too: the CRC that was
// damaged. Returns its index in block_sums, or -1.
long find_damaged_crc(const report_reader *r, uint32_t printed_identity, uint32_t seed)
{
    const report_tree *t = r->tree;
    uint32_t delta = r->footer_crc - r->block_crc;
    for (size_t i = 0; i < r->block_sums.size(); i++) {
        const report_reader::line_sum &s = r->block_sums[i];
        if (!s.read)
            continue;
        const tree_file &f = t->files[s.file];
        std::string name(file_name(*t, f), f.name_length);
        uint32_t now = identity_of(name, f, s.crc + delta);
        if (identity_fold(seed + r->identity_sum - s.identity + now) == printed_identity)
            return (long)i;
    }
    return -1;
}

// A size glued to a name that ends in digits is read with the fewest
// digits; when the footer's byte count is another sum, the readings of the
// block's glued lines that make it are searched for, line by line in
// order, each line's readings from the fewest digits up: the first found
// is taken (the size gets more digits, the name fewer). The directory
// value cannot tell, since the name and the size are checksummed as one
// text. Returns false when the search was cut short.
bool settle_glued_sizes(report_reader *r)
{
    report_tree *t = r->tree;
    if (r->block_glued.empty() || !r->footer_seen[1] || r->footer_bytes == r->block_bytes)
        return true;
    struct choice {
        std::vector<uint64_t> sizes;   // by reading, the fewest digits first
        std::vector<unsigned> digits;  // the leading group's digits
    };
    std::vector<choice> lines;
    typedef unsigned __int128 wide;
    wide others = r->block_bytes;
    for (const report_reader::glued_size &g : r->block_glued) {
        choice c;
        for (unsigned k = g.fewest; k <= 13; k++) {
            if (!(g.readings & (1u << k)))
                continue;
            uint64_t size = 0;
            for (size_t i = g.digits.size() - 6 - k; i < g.digits.size(); i++)
                size = size * 10 + (uint64_t)(g.digits[i] - '0');
            c.sizes.push_back(size);
            c.digits.push_back(k);
        }
        others -= c.sizes[0];
        lines.push_back(c);
    }
    // The least and the most that the lines from i on can add.
    size_t n = lines.size();
    std::vector<wide> least(n + 1, 0), most(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        least[i] = least[i + 1] + lines[i].sizes.front();
        most[i] = most[i + 1] + lines[i].sizes.back();
    }
    wide target = r->footer_bytes;
    if (target < others)
        return true;
    target -= others;
    // Depth first, without recursion (a directory may hold any number of
    // such lines): pick[i] is line i's reading, need[i] what the lines from
    // i on must add.
    std::vector<size_t> pick(n + 1, 0);
    std::vector<wide> need(n + 1, 0);
    need[0] = target;
    long budget = 200000;
    size_t i = 0;
    bool found = false;
    pick[0] = 0;
    while (!found && budget-- > 0) {
        if (i == n) {
            found = need[n] == 0;
            if (found)
                break;
            i--;
            pick[i]++;
            continue;
        }
        bool fits = need[i] >= least[i] && need[i] <= most[i] &&
                    pick[i] < lines[i].sizes.size() && lines[i].sizes[pick[i]] <= need[i];
        if (fits) {
            need[i + 1] = need[i] - lines[i].sizes[pick[i]];
            i++;
            pick[i] = 0;
            continue;
        }
        // Line i has no more readings: back to the line before.
        if (i == 0)
            return true;   // no reading adds up: the footer is damaged
        i--;
        pick[i]++;
    }
    if (!found)
        return false;   // the search was cut short
    for (size_t k = 0; k < n; k++) {
        const report_reader::glued_size &g = r->block_glued[k];
        tree_file &f = t->files[g.file];
        unsigned more = lines[k].digits[pick[k]] - g.fewest;
        r->block_bytes = r->block_bytes - f.size + lines[k].sizes[pick[k]];
        f.size = lines[k].sizes[pick[k]];
        f.name_length = (uint16_t)(f.name_length - more);
        t->names[f.name_at + f.name_length] = '\0';
    }
    return true;
}

// ---- Names read again: '?' and spaces at the end of a name
//
// A report shows a control character in a name as '?', and a name shorter
// than its column may end in spaces that look like the padding. When a
// block's directory value does not agree with its lines as read, the
// readings that these allow are tried: those that make the value agree are
// the names.

// identity_fold is affine over GF(2) in the bits of the sum and of its
// eight hexadecimal digits, and each digit depends on one nibble of the
// sum: fold(s) = fold(0) ^ part[0][nibble 0] ^ ... ^ part[7][nibble 7].
// The sums that fold to a value are found by meeting in the middle: the
// values of the low four nibbles in a table ordered by their top 16 bits,
// those of the high four looked up.
struct unfold_table {
    uint32_t part[8][16];
    uint32_t fold0;
    std::vector<uint32_t> start;     // by top 16 bits of the value
    std::vector<uint32_t> value;     // of each low half, in that order
    std::vector<uint16_t> low;
};

const unfold_table &unfolding()
{
    static const unfold_table table = [] {
        unfold_table u;
        u.fold0 = identity_fold(0);
        for (int i = 0; i < 8; i++)
            for (uint32_t v = 0; v < 16; v++)
                u.part[i][v] = identity_fold(v << (4 * i)) ^ u.fold0;
        std::vector<uint32_t> values(65536);
        u.start.assign(65537, 0);
        for (uint32_t x = 0; x < 65536; x++) {
            values[x] = u.part[0][x & 15] ^ u.part[1][x >> 4 & 15] ^ u.part[2][x >> 8 & 15] ^
                        u.part[3][x >> 12];
            u.start[(values[x] >> 16) + 1]++;
        }
        for (size_t b = 1; b <= 65536; b++)
            u.start[b] += u.start[b - 1];
        u.value.resize(65536);
        u.low.resize(65536);
        std::vector<uint32_t> at(u.start.begin(), u.start.end() - 1);
        for (uint32_t x = 0; x < 65536; x++) {
            uint32_t k = at[values[x] >> 16]++;
            u.value[k] = values[x];
            u.low[k] = (uint16_t)x;
        }
        return u;
    }();
    return table;
}

// Every identity sum whose directory value is `printed`.
std::vector<uint32_t> unfold(uint32_t printed)
{
    const unfold_table &u = unfolding();
    std::vector<uint32_t> sums;
    for (uint32_t y = 0; y < 65536; y++) {
        uint32_t need = printed ^ u.fold0 ^ u.part[4][y & 15] ^ u.part[5][y >> 4 & 15] ^
                        u.part[6][y >> 8 & 15] ^ u.part[7][y >> 12];
        for (uint32_t k = u.start[need >> 16]; k < u.start[(need >> 16) + 1]; k++)
            if (u.value[k] == need)
                sums.push_back(y << 16 | u.low[k]);
    }
    return sums;
}

// What a '?' of a report's name may stand for: itself or a control character.
const unsigned UNKNOWN_VALUES = 33;
unsigned char unknown_value(unsigned i)
{
    return (unsigned char)(i == 0 ? '?' : i == 32 ? 0x7F : i);
}

bool is_upper_letter(char c)
{
    return c >= 'A' && c <= 'Z';
}

// One name and the readings it allows: reading 0 is the name as read;
// reading v puts v % (spaces + 1) spaces after it, reads its '?'s by the
// next digits of v / (spaces + 1) in base 33 and its letters of unknown
// case by the bits after them (a bit set: the letter in lower case).
struct name_readings {
    std::string name;
    std::vector<size_t> unknown;   // where its '?'s are
    std::vector<size_t> cased;     // where its letters of unknown case are
    unsigned spaces;
    uint32_t count;
};

// The readings of `name`: with up to `spaces` more spaces at its end, its
// '?'s (unless `raw`; none when there are more than `most_unknown`) and,
// when `most_cased` is not 0, its letters A to Z (none when there are more
// than `most_cased`).
name_readings readings_of(const std::string &name, unsigned spaces, bool raw, unsigned most_unknown,
                          unsigned most_cased = 0)
{
    name_readings n = {name, {}, {}, spaces, 1};
    for (size_t i = 0; i < name.size(); i++) {
        if (!raw && name[i] == '?')
            n.unknown.push_back(i);
        if (most_cased && is_upper_letter(name[i]))
            n.cased.push_back(i);
    }
    if (n.unknown.size() > most_unknown)
        n.unknown.clear();
    if (n.cased.size() > most_cased)
        n.cased.clear();
    n.count = (spaces + 1) << n.cased.size();
    for (size_t i = 0; i < n.unknown.size(); i++)
        n.count *= UNKNOWN_VALUES;
    return n;
}

std::string reading(const name_readings &n, uint32_t v)
{
    std::string s = n.name;
    uint32_t code = v / (n.spaces + 1);
    for (size_t at : n.unknown) {
        s[at] = (char)unknown_value(code % UNKNOWN_VALUES);
        code /= UNKNOWN_VALUES;
    }
    for (size_t at : n.cased) {
        if (code & 1)
            s[at] = (char)(s[at] | 0x20);
        code >>= 1;
    }
    return s.append(v % (n.spaces + 1), ' ');
}

// The identity addition of every reading of `n` for the line of `f`, by
// reading. A reading differs from the name with its spaces in a few bytes,
// and CRC-32 is affine: for texts of one length, crc(a ^ e) = crc(a) ^
// crc(e) ^ crc(zeros), so each byte a reading changes costs one CRC of the
// text's length once, not one per reading.
std::vector<uint32_t> readings_identity(const name_readings &n, const tree_file &f)
{
    char size_text[21];
    format_decimal(size_text, (file_size_t)f.size);
    size_t rest = strlen(size_text) + DATE_LENGTH + TIME_LENGTH + LETTERS_LENGTH +
                  (f.read ? CRC_LENGTH : 0);
    size_t places = n.unknown.size() + n.cased.size();
    std::vector<uint32_t> out(n.count);
    std::vector<uint32_t> change(places * UNKNOWN_VALUES);   // by place and value
    for (unsigned spaces = 0; spaces <= n.spaces; spaces++) {
        uint32_t base = identity_of(n.name + std::string(spaces, ' '), f, f.crc);
        std::vector<unsigned char> text(n.name.size() + spaces + rest, 0);
        uint32_t zeros = crc32_update(text.data(), text.size(), 0);
        auto effect = [&](size_t at, unsigned char x) {
            text[at] = x;
            uint32_t c = crc32_update(text.data(), text.size(), 0) ^ zeros;
            text[at] = 0;
            return c;
        };
        for (size_t i = 0; i < n.unknown.size(); i++)
            for (unsigned v = 0; v < UNKNOWN_VALUES; v++)
                change[i * UNKNOWN_VALUES + v] = effect(n.unknown[i], (unsigned char)(unknown_value(v) ^ '?'));
        for (size_t i = 0; i < n.cased.size(); i++)
            change[(n.unknown.size() + i) * UNKNOWN_VALUES + 1] = effect(n.cased[i], 0x20);
        for (uint32_t v = spaces; v < n.count; v += n.spaces + 1) {
            uint32_t crc = base, code = v / (n.spaces + 1);
            for (size_t i = 0; i < n.unknown.size(); i++, code /= UNKNOWN_VALUES)
                crc ^= change[i * UNKNOWN_VALUES + code % UNKNOWN_VALUES];
            for (size_t i = 0; i < n.cased.size(); i++, code >>= 1)
                if (code & 1)
                    crc ^= change[(n.unknown.size() + i) * UNKNOWN_VALUES + 1];
            out[v] = crc;
        }
    }
    return out;
}

enum reading_result {
    NAMES_AGREE,       // a reading makes the directory value agree: taken
    NAMES_DISAGREE,    // none does: the block is damaged
    NAMES_UNCHECKED    // too many readings to try them all
};

// Bounds of the search, so that a block's value is never taken from a
// chance agreement (about one in 10,000 at most) and a report of any size
// is read in time.
const unsigned MOST_UNKNOWN = 2;             // '?' tried in one name or path
const unsigned MOST_CASED = 12;              // letters of unknown case in one name
const uint64_t MOST_COMBINATIONS = 400000;   // of readings of names and path
const uint64_t MOST_TRIES = 400000;          // readings tried against a sum
const size_t MOST_SPACED = 200000;           // readings with spaces kept

// Tries the readings of the block's names and of its path below the top
// (`relative`, changed to the reading taken) that its '?'s and spaces
// allow. `seeded`: the block is below the top of its argument.
reading_result read_names_again(report_reader *r, std::string *relative, bool seeded,
                                uint32_t printed)
{
    report_tree *t = r->tree;
    bool questions = false, exhaustive = true, case_dropped = false;
    // The path.
    name_readings path = readings_of(seeded ? *relative : std::string(), 0, r->raw_names,
                                     MOST_UNKNOWN);
    questions |= !r->raw_names && relative->find('?') != std::string::npos && seeded;
    exhaustive &= !questions || !path.unknown.empty();
    std::vector<uint32_t> seeds(path.count);
    for (uint32_t v = 0; v < path.count; v++)
        seeds[v] = seeded ? seed_of(reading(path, v), r->separator) : 0;
    // Names with '?' or letters of unknown case: every reading is tried;
    // names with spaces only: one of them may hold more.
    struct line {
        size_t sum;
        name_readings names;
        std::vector<uint32_t> delta;   // by reading
    };
    std::vector<line> unknown;
    size_t spaced_count = 0;
    for (const report_reader::line_sum &s : r->block_sums)
        spaced_count += s.spaces;
    bool spaced_kept = spaced_count <= MOST_SPACED;
    std::vector<std::pair<uint32_t, uint32_t>> spaced;   // (delta, sum << 4 | spaces)
    uint64_t combinations = path.count;
    for (size_t i = 0; i < r->block_sums.size(); i++) {
        const report_reader::line_sum &s = r->block_sums[i];
        const tree_file &f = t->files[s.file];
        std::string name(file_name(*t, f), f.name_length);
        bool question = !r->raw_names && name.find('?') != std::string::npos;
        bool cased = r->case_unknown &&
                     std::find_if(name.begin(), name.end(), is_upper_letter) != name.end();
        questions |= question;
        if (!question && !cased && (!s.spaces || !spaced_kept))
            continue;
        name_readings n = readings_of(name, s.spaces, r->raw_names, MOST_UNKNOWN,
                                      cased ? MOST_CASED : 0);
        if (question && n.unknown.empty())
            exhaustive = false;
        // Letters of unknown case are tried while the readings stay few;
        // past that a name is taken as shown. DOS gives names in upper case,
        // so a block whose value agrees with no reading is damaged, as it
        // would be without them: an edited value must not pass unchecked.
        if (!n.cased.empty() && combinations * n.count > MOST_COMBINATIONS) {
            n = readings_of(name, s.spaces, r->raw_names, MOST_UNKNOWN, 0);
            case_dropped = true;   // a block with '?' then is not checked
        }
        if (n.unknown.empty() && n.cased.empty()) {
            for (uint32_t v = 1; v <= n.spaces && v < 16; v++)
                spaced.push_back({identity_of(reading(n, v), f, f.crc) - s.identity,
                                  (uint32_t)i << 4 | v});
            continue;
        }
        combinations *= n.count;
        if (combinations > MOST_COMBINATIONS)
            return NAMES_UNCHECKED;
        line l = {i, n, readings_identity(n, f)};
        for (uint32_t &d : l.delta)
            d -= s.identity;
        unknown.push_back(l);
    }
    if (unknown.empty() && spaced.empty() && path.count == 1)
        return questions && (!exhaustive || case_dropped) ? NAMES_UNCHECKED : NAMES_DISAGREE;
    bool single = combinations * spaced.size() <= MOST_TRIES;
    bool pairs = combinations == 1 && (uint64_t)spaced.size() * spaced.size() / 2 <= MOST_TRIES;
    // The readings with spaces are tried for one line, or two: with more
    // lines that may hold them, or none tried, a block whose names are not
    // shown exactly cannot be called damaged.
    size_t spaced_lines = 0;
    for (size_t e = 0; e < spaced.size(); e++)
        spaced_lines += e == 0 || spaced[e].second >> 4 != spaced[e - 1].second >> 4;
    if (!spaced_kept || (spaced_lines > 0 && !single) || (spaced_lines > 1 && !pairs) ||
        spaced_lines > 2)
        exhaustive = false;
    // Few tries are folded one by one; many are looked up among the sums
    // that fold to the value printed (undoing the fold costs about as much
    // as folding 4,096 sums).
    uint64_t tries = combinations * (1 + (single ? spaced.size() : 0)) +
                     (pairs ? (uint64_t)spaced.size() * spaced.size() / 2 : 0);
    bool direct = tries <= 4096;
    std::vector<uint32_t> sums;
    std::unordered_multimap<uint32_t, uint32_t> by_delta;
    if (!direct) {
        sums = unfold(printed);
        if (single)
            for (const auto &e : spaced)
                by_delta.emplace(e.first, e.second);
    }
    // Every combination of the '?' readings, as an odometer.
    std::vector<uint32_t> at(unknown.size(), 0);
    uint32_t path_at = 0;
    std::vector<uint32_t> taken;   // spaced readings taken with it
    bool found = false;
    for (uint64_t c = 0; c < combinations && !found; c++) {
        uint32_t base = seeds[path_at] + r->identity_sum;
        for (size_t i = 0; i < unknown.size(); i++)
            base += unknown[i].delta[at[i]];
        if (direct) {
            found = identity_fold(base) == printed;
            for (size_t e = 0; single && !found && e < spaced.size(); e++)
                if (identity_fold(base + spaced[e].first) == printed) {
                    taken = {spaced[e].second};
                    found = true;
                }
            for (size_t e = 0; pairs && !found && e < spaced.size(); e++)
                for (size_t g = e + 1; !found && g < spaced.size(); g++)
                    if (spaced[e].second >> 4 != spaced[g].second >> 4 &&
                        identity_fold(base + spaced[e].first + spaced[g].first) == printed) {
                        taken = {spaced[e].second, spaced[g].second};
                        found = true;
                    }
        }
        for (uint32_t sum : sums) {
            uint32_t need = sum - base;
            if (need == 0) {
                found = true;
            } else if (single) {
                auto it = by_delta.find(need);
                if (it != by_delta.end()) {
                    taken = {it->second};
                    found = true;
                }
            }
            for (size_t e = 0; pairs && !found && e < spaced.size(); e++) {
                auto range = by_delta.equal_range(need - spaced[e].first);
                for (auto it = range.first; it != range.second && !found; ++it)
                    if (it->second >> 4 != spaced[e].second >> 4) {
                        taken = {spaced[e].second, it->second};
                        found = true;
                    }
            }
            if (found)
                break;
        }
        if (found)
            break;
        // The next combination.
        size_t i = 0;
        for (; i < unknown.size(); i++) {
            if (++at[i] < unknown[i].names.count)
                break;
            at[i] = 0;
        }
        if (i == unknown.size() && ++path_at == path.count)
            path_at = 0;
    }
    if (!found)
        return questions && (!exhaustive || case_dropped) ? NAMES_UNCHECKED : NAMES_DISAGREE;
    // Take the readings.
    auto rename = [&](size_t sum, const std::string &name) {
        tree_file &f = t->files[r->block_sums[sum].file];
        f.name_at = (uint32_t)t->names.size();
        f.name_length = (uint16_t)name.size();
        t->names.append(name);
        t->names.push_back('\0');
    };
    for (size_t i = 0; i < unknown.size(); i++)
        if (at[i])
            rename(unknown[i].sum, reading(unknown[i].names, at[i]));
    for (uint32_t e : taken) {
        size_t sum = e >> 4;
        const tree_file &f = t->files[r->block_sums[sum].file];
        rename(sum, std::string(file_name(*t, f), f.name_length).append(e & 15, ' '));
    }
    if (seeded)
        *relative = reading(path, path_at);
    return NAMES_AGREE;
}

// Checks the block's footer and identity value against its listing lines
// and says what is wrong in one problem, at the first line concerned. The
// run's figures take the block's values that the checks leave standing.
void check_block(report_reader *r, tree_directory *d, bool have_identity, uint32_t printed,
                 uint32_t line, uint32_t seed, bool agrees, const char *unchecked)
{
    d->unchecked = unchecked != nullptr;
    std::vector<std::string> findings;
    uint32_t at = 0;
    auto finding = [&](uint32_t where, const std::string &what) {
        if (!at || where < at)
            at = where;
        findings.push_back(what);
    };
    uint32_t files = r->block_files, crc = r->block_crc;
    uint64_t bytes = r->block_bytes;
    bool listed = d->state == DIRECTORY_LISTED;
    if (listed && r->block_files == 0)
        finding(r->block_line, "neither listing lines nor a status line");
    bool complete = r->footer_seen[0] && r->footer_seen[1] && r->footer_seen[2];
    if (listed && r->block_files > 0 && !complete)
        finding(r->footer_line ? r->footer_line : r->block_line, "its footer is incomplete");
    if (!listed && (r->footer_seen[0] || r->footer_seen[1] || r->footer_seen[2]))
        finding(r->footer_line, "a footer after its status line");
    if (listed && r->footer_seen[0] && r->footer_files != r->block_files)
        finding(r->footer_line, "the footer says " + std::to_string(r->footer_files) +
                                    " files; the block lists " + std::to_string(r->block_files));
    if (listed && r->footer_seen[1] && !footer_bytes_agree(r->footer_bytes, r->block_bytes) &&
        !unchecked)
        finding(r->footer_line + 1, "the footer says " + std::to_string(r->footer_bytes) +
                                        " bytes; the listing lines add up to " +
                                        std::to_string(r->block_bytes));
    bool crc_wrong = listed && r->footer_seen[2] && r->footer_crc != r->block_crc;
    if (crc_wrong && have_identity && !agrees && findings.empty()) {
        // One CRC digit damaged: the footer and the identity value agree
        // on what the CRC of one line was.
        long bad = find_damaged_crc(r, printed, seed);
        if (bad >= 0) {
            const report_reader::line_sum &s = r->block_sums[(size_t)bad];
            problem(r, s.line, PROBLEM_DAMAGE,
                    "the CRC " + crc_text(s.crc) + " is damaged: the footer and the directory "
                    "value of " + r->header + " agree on " +
                        crc_text(s.crc + r->footer_crc - r->block_crc));
            crc_wrong = false;
            agrees = true;
            crc = r->footer_crc;
        }
    }
    if (crc_wrong)
        finding(r->footer_line + 2, "the footer says Total CRC " + crc_text(r->footer_crc) +
                                        "; the listing lines add up to " + crc_text(r->block_crc));
    if (!have_identity)
        finding(line, "it ends without its \"CRC unique to the directory\" line");
    else if (!agrees && unchecked)
        ;   // said below
    else if (!agrees)
        finding(line, "\"CRC unique to the directory\" says " + crc_text(printed) +
                          "; its path and listing lines give " + crc_text(identity_fold(seed + r->identity_sum)));
    if (!findings.empty()) {
        std::string text = "the block of " + r->header + " (line " +
                           std::to_string(r->block_line) + "): ";
        for (size_t i = 0; i < findings.size(); i++)
            text += (i ? "; " : "") + findings[i];
        if (listed && r->footer_seen[0] && r->footer_files != r->block_files)
            text += ": a listing line missing or added";
        else if (agrees && complete)
            text += ": the footer was changed (the listing lines agree with the directory value)";
        problem(r, at, PROBLEM_DAMAGE, text);
        findings.clear();
        // The footer stands when the listing does not agree with the
        // directory value: a listing line was lost or changed.
        if (listed && complete && !agrees) {
            files = (uint32_t)r->footer_files;
            bytes = r->footer_bytes;
            crc = r->footer_crc;
        }
    }
    if (unchecked)
        problem(r, r->block_line, PROBLEM_UNCHECKED,
                "the block of " + r->header + " (line " + std::to_string(r->block_line) +
                    "): its figures cannot be recomputed: " + unchecked);
    r->run_files += files;
    r->run_bytes += bytes;
    r->run_crc += crc;
}

}  // namespace

namespace report_shared {

// Ends the block at its identity line (`have_identity` false: the line is
// missing). Decides which argument the block belongs to: the top directory
// of a new argument has an empty relative path, which the identity value
// tells apart from a subdirectory of the argument before.
void finish_block(report_reader *r, bool have_identity, uint32_t printed, uint32_t line)
{
    report_tree *t = r->tree;
    tree_directory *d = &t->directories.back();
    bool settled = settle_glued_sizes(r);
    d->files = r->block_files;
    d->bytes = r->block_bytes;
    d->identity = printed;
    d->has_identity = have_identity;
    const std::string *top = t->tops.empty() ? nullptr : &t->tops.back();
    bool below = top && r->header.size() > top->size() &&
                 r->header.compare(0, top->size(), *top) == 0;
    std::string relative = below ? r->header.substr(top->size()) : std::string();
    uint32_t seed = below ? seed_of(relative, r->separator) : 0;

    bool same_argument = below;
    bool agrees = false;
    if (have_identity) {
        if (below && identity_fold(seed + r->identity_sum) == printed) {
            agrees = true;
        } else if (identity_fold(r->identity_sum) == printed) {
            agrees = true;
            same_argument = false;
            seed = 0;
        }
    }
    if (!same_argument) {
        t->tops.push_back(r->header);
        relative.clear();
    }
    // A value that does not agree: the names may say more than the report
    // shows ('?', spaces at their end, letters folded to upper case). When
    // the footer does not agree either, the block is damaged whatever they
    // say.
    reading_result names = NAMES_DISAGREE;
    bool question = false;
    if (have_identity && !agrees) {
        bool listed = d->state == DIRECTORY_LISTED;
        bool footer_agrees =
            !listed || (r->footer_seen[0] && r->footer_seen[1] && r->footer_seen[2] &&
                        r->footer_files == r->block_files &&
                        footer_bytes_agree(r->footer_bytes, r->block_bytes) &&
                        r->footer_crc == r->block_crc);
        question = !r->raw_names && (r->block_question ||
                                     relative.find('?') != std::string::npos);
        if (footer_agrees)
            names = read_names_again(r, &relative, same_argument, printed);
        else if (question)
            names = NAMES_UNCHECKED;
        if (names == NAMES_AGREE) {
            agrees = true;
            seed = same_argument ? seed_of(relative, r->separator) : 0;
        }
    }
    const char *unchecked = nullptr;
    if (!agrees && names == NAMES_UNCHECKED)
        unchecked = "names shown with '?' may hold control characters";
    if (!settled)
        unchecked = "the sizes glued to names that end in digits can be read too many ways";
    d->argument = (uint32_t)(t->tops.size() - 1);
    for (char &c : relative)
        if (c == r->separator)
            c = '/';
    d->path_at = (uint32_t)t->names.size();
    d->path_length = (uint32_t)relative.size();
    t->names.append(relative);
    t->names.push_back('\0');

    check_block(r, d, have_identity, printed, line, seed, agrees, unchecked);
    if (have_identity)
        r->run_tree += printed;
    r->state = OUTSIDE;
}

}  // namespace report_shared
