/*
 * Runs a program in a forked child and collects its exit status, output and peak memory, with
 * helpers for the temporary files and directories this takes. spawn opens the capture files, pipes
 * or terminals before the fork; the child redirects itself, applies its limits and executes the
 * program. Meanwhile the parent runs the callbacks, then alternates between reading output and
 * asking whether the child has ended. An output_reader gathers everything into one string, so what
 * a callback has read is still part of the final result.
 */
#include "spawn.h"

#include "report_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace support {

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &contents)
{
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return. copy_for_nobody needs that: Linux refuses to execute a file still open for writing.
    std::ofstream(path, std::ios::binary) << contents;
}

bool output_reader::read_some(int timeout_ms)
{
    if (ended_)
        return false;
    struct pollfd wait_for = {fd_, POLLIN, 0};
    // A timeout is not the end: `ended_` stays false and a later call may still bring something. A
    // closed writer also wakes poll, and the read then finds the end.
    if (poll(&wait_for, 1, timeout_ms) != 1)
        return false;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (n <= 0) {
        // The end of a pipe; a terminal whose other side is closed reports EIO.
        ended_ = true;
        return false;
    }
    output_.append(buffer, (size_t)n);
    return true;
}

bool output_reader::read_until(const std::string &text, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The search covers everything gathered so far, so text that arrived before the call, or split
    // over two reads, is found.
    while (output_.find(text) == std::string::npos) {
        if (ended_ || std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short waits let the deadline be checked about every 10 ms, even when the program is
        // silent.
        read_some(10);
    }
    return true;
}

namespace {

// The two ends of a pseudo-terminal that passes bytes as they are.
bool open_raw_terminal(int ends[2])
{
    if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
        return false;
    struct termios modes;
    if (tcgetattr(ends[1], &modes) == 0) {
        // Without raw mode the terminal would turn each "\n" of the output into "\r\n".
        cfmakeraw(&modes);
        if (tcsetattr(ends[1], TCSANOW, &modes) == 0)
            return true;
    }
    close(ends[0]);
    close(ends[1]);
    return false;
}

}  // namespace

// A copy of `binary` that the unprivileged user may run, in a fresh
// directory under /tmp: the build may lie in a directory that only its
// owner can enter. Returns its path, or "" when it cannot be made.
static std::string copy_for_nobody(const std::string &binary)
{
    std::string dir = make_temp_root("nobody");
    if (dir.empty())
        return "";
    std::string copy = dir + "/program";
    write_file(copy, read_file(binary));
    if (chmod(copy.c_str(), 0755) != 0)
        return "";
    return copy;
}

spawn_result spawn(const std::string &binary_given, const std::vector<std::string> &args,
                   const spawn_options &o)
{
    const std::string binary = o.as_nobody ? copy_for_nobody(binary_given) : binary_given;
    // Removes the copy's directory on every way out of spawn, early returns included. For
    // /tmp/folvane-nobody-ab12cd/program it cuts the path at the last slash.
    struct remove_copy {
        std::string path;
        ~remove_copy()
        {
            if (!path.empty())
                remove_tree(path.substr(0, path.rfind('/')));
        }
    } copy_removal{o.as_nobody ? binary : ""};
    char out_name[] = "/tmp/folvane-rel-out-XXXXXX", err_name[] = "/tmp/folvane-rel-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    int pipe_fds[2] = {-1, -1};
    // The output read while the program runs: [0] the parent's end.
    int stream[2] = {-1, -1};
    // The first-line pipe takes precedence over stdout_path, and both over `output`; the child
    // picks its descriptor in the same order.
    bool streamed = !o.pipe_first_line_only && !o.stdout_path && o.output != TO_FILE;
    if (o.pipe_first_line_only && pipe(pipe_fds) != 0)
        return spawn_result();
    if (streamed && (o.output == TO_PIPE ? pipe(stream) != 0 : !open_raw_terminal(stream)))
        return spawn_result();
    int err_terminal[2] = {-1, -1};
    if (o.stderr_terminal && !open_raw_terminal(err_terminal))
        return spawn_result();
    // Done before the fork so that even the child's first write to standard error is held.
    if (o.stderr_terminal && o.stderr_paused)
        tcflow(err_terminal[1], TCOOFF);
    // The clock starts before the callbacks run, so their time counts against the limit, though it
    // is checked only in the wait loop after them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.time_limit_seconds);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = out_fd;
        if (o.pipe_first_line_only)
            fd = pipe_fds[1];
        else if (o.stdout_path)
            fd = open(o.stdout_path, O_WRONLY);
        else if (streamed)
            fd = stream[1];
        dup2(fd, 1);
        dup2(o.stderr_terminal ? err_terminal[1] : err_fd, 2);
        if (err_terminal[0] >= 0) {
            close(err_terminal[0]);
            close(err_terminal[1]);
        }
        // If the child kept a read end of its own pipe, its writes would not fail after the parent
        // closes the other one.
        if (pipe_fds[0] >= 0)
            close(pipe_fds[0]);
        if (stream[0] >= 0) {
            close(stream[0]);
            close(stream[1]);
        }
        // An ignored signal stays ignored across execv, so the default is set explicitly in case
        // the parent ignores SIGPIPE.
        signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        if (chdir(o.cwd.c_str()) != 0)
            _exit(126);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (o.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (o.address_space_kib > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = (rlim_t)o.address_space_kib * 1024;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(124);
        }
        // Set before the caller's entries, so that one of them can choose another time zone.
        setenv("TZ", "UTC", 1);
        for (const std::string &e : o.environment) {
            // Split at the first '=', so "A=b=c" sets A to "b=c".
            size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv = {(char *)binary.c_str()};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    if (o.child_pid)
        *o.child_pid = pid;
    spawn_result r;
    if (o.pipe_first_line_only) {
        // While the parent held a write end, the read below could never see the end of the pipe.
        close(pipe_fds[1]);
        // Like `head -1`: one line, then the reader goes away.
        char c;
        struct pollfd wait_for = {pipe_fds[0], POLLIN, 0};
        while (poll(&wait_for, 1, o.time_limit_seconds * 1000) == 1 &&
               read(pipe_fds[0], &c, 1) == 1) {
            r.out += c;
            if (c == '\n')
                break;
        }
        close(pipe_fds[0]);
    }
    output_reader reader(stream[0]), err_reader(err_terminal[0]);
    if (o.stderr_terminal) {
        // The parent's copy of the program's side has to go, or the terminal would not report its
        // end when the child exits. This callback returns before the one for standard output
        // starts.
        close(err_terminal[1]);
        if (o.while_running_stderr)
            o.while_running_stderr(err_reader);
    }
    if (streamed) {
        close(stream[1]);
        if (o.while_running)
            o.while_running(reader);
    }
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG to collect the killed child; its status then comes out as 128
            // + 9, that is 137.
            wait4(pid, &status, 0, &usage);
            r.timed_out = true;
            break;
        }
        // The program's output is taken as it comes: a full pipe or
        // terminal would hold it up.
        bool more = streamed && reader.read_some(10);
        // Only one of the two readers waits, so a round takes about 10 ms at most. The read stands
        // before `|| more` so that it is not skipped when standard output had something.
        if (o.stderr_terminal)
            more = err_reader.read_some(streamed ? 0 : 10) || more;
        if (!streamed && !o.stderr_terminal && !more)
            usleep(10000);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // 125 is the child's own code for a failed change of user, so it is translated only when that
    // change was asked for.
    if (r.status == 125 && o.as_nobody)
        r.status = -2;
    r.peak_kib = usage.ru_maxrss;
    if (streamed) {
        // Output can still be buffered after the child has exited. The loop stops at the end of
        // the stream, or after a second of silence if another process still holds it open.
        while (reader.read_some(1000)) {
        }
        close(stream[0]);
        r.out = reader.output();
    } else if (!o.pipe_first_line_only) {
        // With stdout_path nothing was written to the capture file, so `out` stays empty.
        r.out = read_file(out_name);
    }
    if (o.stderr_terminal) {
        while (err_reader.read_some(200)) {
        }
        close(err_terminal[0]);
        r.err = err_reader.output();
    } else {
        r.err = read_file(err_name);
    }
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return r;
}

std::string make_temp_root(const char *tag)
{
    std::string pattern = std::string("/tmp/folvane-") + tag + "-XXXXXX";
    // mkdtemp writes the final name into its argument, which therefore has to be a writable,
    // terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return "";
    // mkdtemp creates the directory with mode 0700.
    chmod(name.data(), 0755);   // reachable by the unprivileged user
    char resolved[PATH_MAX];
    if (!realpath(name.data(), resolved))
        return "";
    return resolved;
}

void remove_tree(const std::string &root)
{
    // Refuses anything that is not below /tmp, including "/tmp/" itself and the empty string of a
    // failed make_temp_root.
    if (root.size() < 6 || root.compare(0, 5, "/tmp/") != 0)
        return;
    // The modes are restored first because rm cannot empty a directory that lacks write or search
    // permission.
    std::string command = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
    if (system(command.c_str()) != 0) {
        // Left for the system to clean up; nothing else depends on it.
    }
}

std::string program_banner(const std::string &binary)
{
    // Relies on the program printing its usage message when it is run without arguments.
    return banner_before_usage(spawn(binary, {}).out);
}

}  // namespace support
