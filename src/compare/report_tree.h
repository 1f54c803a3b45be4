// A report read back into what it says: the arguments, the directory
// blocks and every listed file, with the line each came from, and what was
// found wrong with it (lines that cannot be read, figures that do not add
// up). Built by the report reader from saved reports of every build
// (POSIX, Windows, MS-DOS) and from the scan of a live tree alike.
// Hosted builds only: it grows with the report.
#ifndef FOLVANE_COMPARE_REPORT_TREE_H
#define FOLVANE_COMPARE_REPORT_TREE_H

#include <stdint.h>

#include <string>
#include <vector>

// The attribute letters of a listing line as bits.
enum { LETTER_S = 4, LETTER_H = 2, LETTER_R = 1 };

// One listing line (32 bytes: a report of a million files is held in
// about as much memory as its text takes).
struct tree_file {
    uint32_t directory;     // index in report_tree::directories
    uint32_t name_at;       // the name, in report_tree::names
    uint32_t line;          // line number in the report, from 1
    uint32_t crc;           // when read
    uint64_t size;
    uint16_t date, time;    // packed as DOS packs them (time without seconds)
    uint16_t name_length;
    uint8_t letters;        // LETTER_S | LETTER_H | LETTER_R
    bool read;              // false: ERROR
};

enum directory_state { DIRECTORY_LISTED, DIRECTORY_NO_MATCH, DIRECTORY_UNREADABLE };

// One directory block.
struct tree_directory {
    uint32_t argument;      // which file argument of the run, from 0
    uint32_t path_at;       // path below the argument's top directory, in
    uint32_t path_length;   // report_tree::names: "S/DEEP/" ('/' between
                            // names whatever the system), "" for the top
    uint32_t line;          // its header's line number
    uint32_t files;         // listing lines
    uint64_t bytes;         // their sizes
    uint32_t identity;      // its "CRC unique to the directory"
    bool has_identity;      // false: the line is missing
    bool unchecked;         // its figures could not be recomputed
    directory_state state;
};

// Something wrong with the report, at a line.
enum problem_kind {
    PROBLEM_UNREADABLE,     // a line that is not any line of a report
    PROBLEM_DAMAGE,         // figures that do not add up, lines missing
    PROBLEM_UNCHECKED       // a block whose directory value cannot be
                            // recomputed (names shown with '?')
};
struct report_problem {
    uint32_t line;
    problem_kind kind;
    std::string text;
    uint32_t through;   // the last line of a run of unreadable lines alike
};

struct report_tree {
    std::vector<tree_directory> directories;
    std::vector<tree_file> files;
    std::string names;                 // names and paths, back to back
    std::vector<std::string> tops;     // the top directory of each argument
    std::vector<report_problem> problems;
    uint32_t lines = 0;                // lines read
    bool drive_texts = false;          // headers begin with a drive (C:\):
                                       // a system whose names ignore case
    bool folded = false;               // no lower-case letter in any name
                                       // or header: names folded (MS-DOS)
    bool summary = false;              // the run summary was read
    bool raw_names = false;            // names are their own bytes (a tree
                                       // scanned now), not as a report shows
                                       // them
};

inline const char *file_name(const report_tree &t, const tree_file &f)
{
    return t.names.data() + f.name_at;
}
inline const char *directory_path(const report_tree &t, const tree_directory &d)
{
    return t.names.data() + d.path_at;
}

// True when `tree` holds problems of `kind`.
bool has_problems(const report_tree &tree, problem_kind kind);

// A CRC as eight upper-case hexadecimal digits.
std::string crc_text(uint32_t crc);

// The attribute letters that `letters` holds ("SR"), or "" for none.
std::string letters_text(uint8_t letters);

// A time shift in minutes as a clock: "+1:00", "-0:01", "+3d 2:05".
std::string shift_text(int32_t minutes);

#endif
