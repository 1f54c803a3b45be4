/*
 * Runs a program as a child with its output captured, and builds and removes the trees it is run
 * on. `spawn` sends the child's standard output and error to temporary files, which the parent
 * reads back only once the child has been reaped, so a long report never stalls on a full pipe.
 * Pipe mode instead takes one line and closes its end while the child may still be writing.
 */
#include "spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace reliability {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

spawn_result spawn(const std::string &binary, const std::vector<std::string> &args,
                   const spawn_options &o)
{
    char out_name[] = "/tmp/folvane-rel-out-XXXXXX", err_name[] = "/tmp/folvane-rel-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    int pipe_fds[2] = {-1, -1};
    if (o.pipe_first_line_only && pipe(pipe_fds) != 0)
        return spawn_result();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = out_fd;
        if (o.pipe_first_line_only)
            fd = pipe_fds[1];
        else if (o.stdout_path)
            fd = open(o.stdout_path, O_WRONLY);
        dup2(fd, 1);
        dup2(err_fd, 2);
        // Leaves the parent as the pipe's sole reader; otherwise the child's writes would not fail
        // once the parent closes its end.
        if (pipe_fds[0] >= 0)
            close(pipe_fds[0]);
        // An ignored signal stays ignored across execv, so the default is set explicitly too.
        signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        if (chdir(o.cwd.c_str()) != 0)
            _exit(126);
        // The group goes first: after setuid the process would lack the right to change it.
        if (o.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        setenv("TZ", "UTC", 1);
        for (const std::string &e : o.environment) {
            // Splits at the first '=', so "A=b=c" sets A to "b=c".
            size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv = {(char *)binary.c_str()};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    spawn_result r;
    if (o.pipe_first_line_only) {
        // While the parent held a write end, read would not see end of file when the child exits.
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
    int status = 0;
    struct rusage usage = {};
    for (long waited_ms = 0;; waited_ms += 10) {
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        if (waited_ms >= o.time_limit_seconds * 1000L) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            r.timed_out = true;
            break;
        }
        usleep(10000);
    }
    // A child killed by SIGPIPE (13) gives 141.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r.status == 125 && o.as_nobody)
        r.status = -2;
    r.peak_kib = usage.ru_maxrss;
    if (!o.pipe_first_line_only)
        r.out = read_file(out_name);
    // Opening by name reads from the start; err_fd shares the offset the child's writes moved.
    r.err = read_file(err_name);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return r;
}

std::string make_temp_root(const char *tag)
{
    std::string pattern = std::string("/tmp/folvane-") + tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return "";
    chmod(name.data(), 0755);   // reachable by the unprivileged user
    char resolved[PATH_MAX];
    if (!realpath(name.data(), resolved))
        return "";
    return resolved;
}

void remove_tree(const std::string &root)
{
    // Turns away the empty string of a failed make_temp_root, and "/tmp/" itself, five characters
    // long.
    if (root.size() < 6 || root.compare(0, 5, "/tmp/") != 0)
        return;
    // Modes come first, as an unprivileged rm cannot empty a directory of mode 0000.
    std::string command = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
    if (system(command.c_str()) != 0) {
        // Left for the system to clean up; nothing else depends on it.
    }
}

std::string program_banner(const std::string &binary)
{
    spawn_result r = spawn(binary, {});
    size_t usage = r.out.find("\n\nUsage:");
    return usage == std::string::npos ? "<no usage>" : r.out.substr(0, usage);
}

}  // namespace reliability
