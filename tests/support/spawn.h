// Running the real program as a child process, with a time limit, and
// building trees on the real file system for it.
#ifndef FOLVANE_TESTS_SUPPORT_SPAWN_H
#define FOLVANE_TESTS_SUPPORT_SPAWN_H

#include <functional>
#include <string>
#include <vector>

namespace support {

// The parent's end of the pipe or pseudo-terminal that is the program's
// standard output, read while the program runs.
class output_reader {
public:
    explicit output_reader(int fd) : fd_(fd) {}
    // Reads what the program writes until `text` has appeared in it or
    // `seconds` have passed; tells whether it appeared.
    bool read_until(const std::string &text, int seconds);
    // Reads what there is, waiting at most `timeout_ms` for something;
    // tells whether anything came. Once the program's end is closed
    // (`ended`), nothing more comes.
    bool read_some(int timeout_ms);
    bool ended() const { return ended_; }
    // Everything read so far.
    const std::string &output() const { return output_; }

private:
    int fd_;
    bool ended_ = false;
    std::string output_;
};

// Where the program's standard output goes; all of it is `out` afterwards.
enum output_kind {
    TO_FILE,       // a file (the default)
    TO_PIPE,       // a pipe, read while the program runs
    TO_TERMINAL,   // a pseudo-terminal in raw mode ("\n" stays "\n"), read likewise
};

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
    output_kind output = TO_FILE;   // unless stdout_path or pipe_first_line_only
    // With TO_PIPE or TO_TERMINAL: called once the program has started, with
    // the reader of its output; the rest is read when it returns.
    std::function<void(output_reader &)> while_running;
    long address_space_kib = 0;   // when not 0, the child's RLIMIT_AS
    bool stderr_terminal = false;  // standard error on a pseudo-terminal (raw), read as it comes
    // With stderr_terminal: called once the program has started, with the
    // reader of its standard error; the rest is read when it returns.
    std::function<void(output_reader &)> while_running_stderr;
    // With stderr_terminal: the terminal's output is held from the start,
    // as Ctrl-S holds it; a write that waits for it waits for ever.
    bool stderr_paused = false;
    int *child_pid = nullptr;   // when set, gets the program's process id once it runs
};

struct spawn_result {
    int status = -1;        // exit status, 128 + signal, or -2: could not drop privileges
                            // (124: could not set the address-space limit)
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

}  // namespace support

#endif
