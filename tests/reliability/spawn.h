// Running the real program as a child process, with a time limit, and
// building trees on the real file system for it.
#ifndef FOLVANE_TESTS_RELIABILITY_SPAWN_H
#define FOLVANE_TESTS_RELIABILITY_SPAWN_H

#include <string>
#include <vector>

namespace reliability {

struct spawn_options {
    std::string cwd = "/";
    std::vector<std::string> environment;   // extra "NAME=value" entries
    const char *stdout_path = nullptr;       // opened for writing instead of a capture file
    bool as_nobody = false;                  // drop to uid/gid 65534 first
    bool ignore_sigpipe = false;             // start with SIGPIPE ignored
    // When set, standard output is a pipe: the parent reads up to and
    // including the first line end, then closes its end.
    bool pipe_first_line_only = false;
    int time_limit_seconds = 300;
};

struct spawn_result {
    int status = -1;        // exit status, 128 + signal, or -2: could not drop privileges
    bool timed_out = false; // killed at the time limit
    std::string out, err;
    long peak_kib = 0;      // peak resident memory of the child
};

spawn_result spawn(const std::string &binary, const std::vector<std::string> &args,
                   const spawn_options &options = spawn_options());

// A fresh directory under /tmp, canonical, without a trailing slash; and
// its removal with everything in it, whatever the modes inside.
std::string make_temp_root(const char *tag);
void remove_tree(const std::string &root);

void write_file(const std::string &path, const std::string &contents);
std::string read_file(const std::string &path);

// The banner the program prints before its usage message.
std::string program_banner(const std::string &binary);

}  // namespace reliability

#endif
