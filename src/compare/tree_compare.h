// Two trees, as their reports say, compared: which entries are only on one
// side, which changed and how, which moved; whole directories on one side
// as one difference; many entries that differ the same way with identical
// contents gathered into a pattern with its likely reason.
#ifndef FOLVANE_COMPARE_TREE_COMPARE_H
#define FOLVANE_COMPARE_TREE_COMPARE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "compare/report_tree.h"

// The classes of difference, each counted in the summary.
enum difference_class {
    ONLY_OLD,              // a file only in OLD
    ONLY_NEW,              // a file only in NEW
    CONTENTS_CHANGED,      // CRC differs (the size may too)
    SIZE_ONLY,             // size differs, CRC the same
    SAME_CONTENTS,         // contents identical; time, attributes or case differ
    BECAME_UNREADABLE,     // ERROR on one side (or both)
    MOVED,                 // gone from one place, the same file elsewhere
    DIRECTORY_ONLY_OLD,    // a whole directory (with all below it) only in OLD
    DIRECTORY_ONLY_NEW,
    DIRECTORY_MOVED,       // a whole directory elsewhere, at least half of its
                           // files the same (what differs below it is listed too)
    DIRECTORY_NOT_READ,    // "Directory cannot be read." on one side or both
    CLASS_COUNT
};

// What differs in a SAME_CONTENTS entry.
enum { ASPECT_TIME = 1, ASPECT_ATTRIBUTES = 2, ASPECT_CASE = 4 };

struct difference {
    difference_class kind;
    int64_t old_index, new_index;   // files (or directories for DIRECTORY_*),
                                    // -1 when that side has none
    unsigned aspects;               // SAME_CONTENTS; also on MOVED and
                                    // CONTENTS_CHANGED for information
    int32_t minutes;                // NEW's time less OLD's
    int pattern;                    // index in comparison::patterns, or -1
    uint32_t files;                 // DIRECTORY_ONLY_*: files below it,
    uint64_t bytes;                 //   their bytes,
    uint32_t moved_files;           //   and how many of them moved (MOVED)
    uint32_t inside;                // DIRECTORY_MOVED: differences below it
};

// Many SAME_CONTENTS entries that differ in one aspect the same way (its
// texts: pattern_what and pattern_reason in difference_output.h).
struct pattern {
    unsigned aspect;
    int32_t minutes;                // ASPECT_TIME: the shift, or 0 for many
    uint8_t letters_gone, letters_new;   // ASPECT_ATTRIBUTES
    uint32_t count;
    int8_t later;                   // ASPECT_TIME, shifts of every size: 1
                                    // NEW's times all later, -1 OLD's, 0 both
    bool dos_names;                 // ASPECT_CASE: a side shows MS-DOS's
                                    // upper-case names
};

struct compare_options {
    bool ignore_time;
    bool ignore_attributes;
    bool ignore_case;
};

struct comparison {
    std::vector<difference> differences;   // in the order of their paths
    std::vector<pattern> patterns;
    uint32_t counts[CLASS_COUNT];
    uint32_t aspect_counts[3];             // SAME_CONTENTS by aspect
    bool fold_names;                       // names matched without case
    // Paired directories whose "CRC unique to the directory" values differ
    // though their lines agree byte for byte: names that differ where the
    // reports show '?' (old and new directory of each).
    std::vector<std::pair<uint32_t, uint32_t>> values_differ;
};

// Compares `old_tree` with `new_tree` under `options` into `out`.
void compare_trees(const report_tree &old_tree, const report_tree &new_tree,
                   const compare_options &options, comparison *out);

// The path of a file below its argument's top directory ("S/B.TXT"), or of
// a directory ("S/"); with more than one argument in the run, "#2 " and so
// on go before the paths of the second argument and after.
std::string file_path(const report_tree &t, const tree_file &f);
std::string directory_display(const report_tree &t, const tree_directory &d);

// Minutes from 1 January 1980 00:00 of a packed date and time.
int64_t packed_minutes(uint16_t date, uint16_t time);

#endif
