// Patterns: many files with the same contents that differ in one aspect
// the same way, gathered so that one line shows them.
#include "compare/tree_shared.h"

namespace {

// A group of at least this many entries that differ the same way is a
// pattern, shown as one line.
const uint32_t PATTERN_MINIMUM = 2;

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

}  // namespace

namespace tree_shared {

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
            pattern k = {ASPECT_TIME, time_group(d.minutes), 0, 0, 0, 0, false};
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
            pattern k = {ASPECT_ATTRIBUTES, 0, (uint8_t)(a & ~b), (uint8_t)(b & ~a), 0, 0, false};
            groups[i * 3 + 1] = find_or_add(k);
            p[(size_t)groups[i * 3 + 1]].count++;
        }
        if (d.aspects & ASPECT_CASE) {
            pattern k = {ASPECT_CASE, 0, 0, 0, 0, 0, false};
            groups[i * 3 + 2] = find_or_add(k);
            p[(size_t)groups[i * 3 + 2]].count++;
        }
    }
    // What the texts of a pattern's reason tell apart.
    bool dos_names = (ot.folded && ot.drive_texts) || (nt.folded && nt.drive_texts);
    for (pattern &k : p) {
        if (k.aspect == ASPECT_TIME && k.minutes == 0)
            k.later = all_later ? 1 : all_earlier ? -1 : 0;
        k.dos_names = k.aspect == ASPECT_CASE && dos_names;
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

}  // namespace tree_shared
