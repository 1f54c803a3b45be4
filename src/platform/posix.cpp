// The back end for Linux, macOS and the BSDs: the properties, drives and
// directory texts, standard output and error, and the thread the run goes
// on. Files are listed and read by the engine (src/engine/) through
// posix_fs.cpp.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/text.h"

const platform_properties platform = {
    .switch_char = '-',
    .separator = '/',
    .drive_prefix = false,
    .fold_case = false,
    .canonical_texts = true,
    .crlf = false,
    .program_name = "folvane",
    .text_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    // a mask may be as long as a path: "*" three hundred times is a mask
    .mask_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    .alt_separator = 0,
    .utf8_names = true,
    .unc_paths = false,
    .error_output = true,
};

namespace {

int write_error;   // errno of the first failed write to standard output

struct run_arguments {
    int argc;
    char **argv;
    program_entry program;
    int status;
};

// The stack the walk runs on: where it starts and how much of it there is.
char *stack_start;
size_t stack_size;

// What one more level needs beyond its own frame: reading a file there
// (its path, the engine's calls) and the C
// library's calls; under the sanitizers frames are several times their
// size. A level itself takes about 4.5 KiB (its directory text and find
// record).
#if defined(__SANITIZE_ADDRESS__)
const size_t STACK_RESERVE = 256u << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const size_t STACK_RESERVE = 256u << 10;
#else
const size_t STACK_RESERVE = 64u << 10;
#endif
#else
const size_t STACK_RESERVE = 64u << 10;
#endif

void *run_program(void *p)
{
    char here;
    stack_start = &here;
    run_arguments *r = (run_arguments *)p;
    r->status = r->program(r->argc, r->argv);
    return nullptr;
}

// Where the probe of the main stack goes on after a touch that faulted.
sigjmp_buf probe_return;

void on_probe_fault(int)
{
    siglongjmp(probe_return, 1);
}

// How much of the main stack below `from` can be counted on, up to `most`
// bytes. The stack grows on demand, as far as its limit (RLIMIT_STACK),
// the mappings below it and a limit on memory (RLIMIT_AS) let it: its
// pages are touched one by one, from the top down, and the first touch
// that faults ends the probe. What was touched stays mapped.
__attribute__((no_sanitize("address", "thread"))) size_t probe_main_stack(char *from, size_t most)
{
    enum { PAGE = 4096 };
    static char alternate[64u << 10];   // the fault's handler runs there
    stack_t alt, old_alt;
    memset(&alt, 0, sizeof alt);
    alt.ss_sp = alternate;
    alt.ss_size = sizeof alternate;
    struct sigaction action, old_segv, old_bus;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_probe_fault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&alt, &old_alt) != 0)
        return 0;
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    static volatile size_t reached;
    reached = 0;
    if (sigsetjmp(probe_return, 1) == 0)
        for (size_t depth = 2 * PAGE; depth <= most; depth += PAGE) {
            ((volatile char *)from)[-(ptrdiff_t)depth] = 0;
            reached = depth;
        }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    sigaltstack(&old_alt, nullptr);
    return reached;
}

// Runs the program on a thread whose stack holds the deepest tree the path
// limit allows (64 MiB: over 10,000 levels). Where so much address space
// cannot be had (a limit on virtual memory), smaller stacks are tried in
// turn; the walk then reports the levels it has no room for as unreadable.
// A thread's stack is mapped whole when it starts, so all of it can be
// counted on.
void run_on_large_stack(run_arguments *r)
{
    static const size_t sizes[] = {64u << 20, 16u << 20, 4u << 20, 1u << 20, 256u << 10,
                                   2 * STACK_RESERVE};
    for (size_t size : sizes) {
        pthread_attr_t attr;
        pthread_t thread;
        if (pthread_attr_init(&attr) != 0)
            break;
        stack_size = size;   // before the thread can ask for it
        bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                       pthread_create(&thread, &attr, run_program, r) == 0;
        pthread_attr_destroy(&attr);
        if (started) {
            pthread_join(thread, nullptr);
            return;
        }
    }
    // No thread at all (a limit on processes, or on memory): the main
    // stack, as far as it is found to grow from here (8 MiB by default
    // holds well over a thousand levels), and at least a little of it.
    char here;
    size_t most = sizes[0];
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < most)
        most = (size_t)limit.rlim_cur;
    size_t probed = probe_main_stack(&here, most);
    stack_size = probed > 2 * STACK_RESERVE ? probed - STACK_RESERVE / 2 : STACK_RESERVE + (32u << 10);
    run_program(r);
}

}  // namespace

int current_drive(void)
{
    return 1;
}

void select_drive(int)
{
}

int drive_directory(int, char *out)
{
    if (getcwd(out, TEXT_BUFFER))
        return 1;
    if (errno == ERANGE)
        errno = ENAMETOOLONG;   // the reason a person would give
    return 0;
}

void change_directory(const char *)
{
}

int canonical_directory(const char *text, char *out)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(text, resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode) ||
        strlen(resolved) >= TEXT_BUFFER)
        return 0;
    strcpy(out, resolved);
    return 1;
}

int platform_write(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            write_error = n < 0 ? errno : EIO;
            return 0;
        }
        data += n;
        length -= (size_t)n;
    }
    return 1;
}

int platform_room_for_level(void)
{
    char here;
    size_t used = (size_t)(stack_start - &here);
    return used + STACK_RESERVE <= stack_size;
}

void platform_error(const char *argument, const char *what)
{
    int reason = errno;
    posix::progress_clear();   // the progress line makes room for the message
    fputs("folvane: ", stderr);
    for (const char *c = argument; *c; c++)
        fputc(shown_char(*c), stderr);
    fprintf(stderr, ": not scanned, %s (%s)\n", what, strerror(reason));
}

int platform_output_interactive(void)
{
    return isatty(STDOUT_FILENO);
}

int platform_run(int argc, char **argv, program_entry program)
{
    run_arguments r = {argc, argv, program, 1};
    posix::progress_start(argv[0]);
    run_on_large_stack(&r);
    posix::progress_end();
    if (r.status == 1 && write_error != 0 && write_error != EPIPE)
        fprintf(stderr, "folvane: cannot write the report: %s\n", strerror(write_error));
    return r.status;
}
