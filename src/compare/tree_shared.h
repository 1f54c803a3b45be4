// What the files of the comparison share: the pairing state of each side
// and the steps that the pairing (tree_compare.cpp), the moves and whole
// directories (tree_moves.cpp) and the patterns (tree_patterns.cpp) take
// from each other.
#ifndef FOLVANE_COMPARE_TREE_SHARED_H
#define FOLVANE_COMPARE_TREE_SHARED_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "compare/report_tree.h"
#include "compare/tree_compare.h"

namespace tree_shared {

inline char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The `n` bytes at `s` with a-z in upper case.
std::string folded(const char *s, size_t n);

// One tree and how far it is paired with the other.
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

// A directory moved or renamed with most of its files.
struct directory_move {
    uint32_t old_top, new_top;
    uint32_t inside;   // differences below it
};

// What a directory is paired by: its argument and its path (without case
// when names are matched so).
std::string directory_key(const report_tree &t, const tree_directory &d, bool fold_names);
// Names ordered as strcmp does, or without case.
int compare_names(const char *x, const char *y, bool fold_names);
difference make_difference(difference_class kind, int64_t o, int64_t n);
// The aspects in which two files with the same contents differ.
unsigned aspects_of(const side &o, const tree_file &a, const side &n, const tree_file &b,
                    const compare_options &options, bool fold_names);
bool is_directory_class(difference_class kind);
// The directory of one side of a difference, or -1.
int64_t directory_of(const report_tree &t, const difference &d, int64_t index);

// tree_moves.cpp
std::vector<int64_t> one_sided_tops(const side &s, const side &other, bool fold_names);
std::vector<directory_move> match_moved_directories(const side &o, const side &n,
                                                    const std::vector<int64_t> &otop,
                                                    const std::vector<int64_t> &ntop,
                                                    bool fold_names);
void pair_moved_directories(side *o, side *n, const std::vector<int64_t> &otop,
                            const std::vector<int64_t> &ntop,
                            const std::vector<directory_move> &moves, bool fold_names);
void find_moves(side *o, side *n, const std::vector<uint32_t> &gone,
                const std::vector<uint32_t> &added, const compare_options &options,
                bool fold_names, comparison *out);
void one_sided_directories(const std::vector<int64_t> &otop, const std::vector<int64_t> &ntop,
                           comparison *out);
void count_one_sided(const side &s, const std::vector<int64_t> &top, bool old_side,
                     comparison *out);
void add_moved_directories(const side &o, const side &n, std::vector<directory_move> moves,
                           comparison *out);

// tree_patterns.cpp
void find_patterns(const report_tree &ot, const report_tree &nt, comparison *out);

}  // namespace tree_shared

#endif
