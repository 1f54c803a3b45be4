// The progress line: while the report goes to a file and standard error is a
// terminal, one line on standard error, rewritten in place four times a
// second, says how far the run has come (files and bytes checksummed, the
// rate, the directory being read), and is cleared on every way out: the end
// of the run, a line on standard error, and the signals that end a program
// (Ctrl-C, a closed pipe, a hang-up). A thread of its own writes it, so that
// it goes on while the scan waits for a slow read, and the walk never waits
// for the terminal: the line is written through a descriptor of its own that
// never blocks, and an update the terminal cannot take now (output paused
// with Ctrl-S) is dropped.
//
// It stays off when the report goes to a pipe (a pager such as less may be
// drawing on the same terminal) or to the terminal itself, and for a job in
// the background. FOLVANE_PROGRESS=0 turns it off, FOLVANE_PROGRESS=1 turns
// it on whatever standard error is and wherever the report goes but the
// terminal. A terminal whose TERM is dumb (or not set) gets a plain line,
// rubbed out with spaces, without escape codes.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>

#include "platform/posix_internal.h"
#include "platform/progress.h"
#include "platform/text.h"

namespace {

struct progress_state {
    bool thread_started = false;
    bool stopping = false;                              // under `lock`
    pthread_t thread;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;   // `stopping`
    pthread_cond_t stop = PTHREAD_COND_INITIALIZER;
    // Held while the line or a message is written, so that neither cuts
    // into the other. The walk never takes it.
    pthread_mutex_t screen = PTHREAD_MUTEX_INITIALIZER;
    int fd = STDERR_FILENO;   // where the line goes
    bool plain = false;       // no escape codes: rubbed out with spaces
    std::atomic<unsigned> shown{0};       // columns the line takes on the screen; 0: none
    std::atomic<bool> ending{false};      // a signal ends the program: draw nothing more
    std::atomic<bool> drawing{false};     // the ticker is writing the line
    double started = 0;
    double quiet_until = 0;   // under `screen`: no line before then
    char label[64] = "folvane";
    locale_t utf8 = (locale_t)0;   // names are decoded as UTF-8 to be cut by characters
};

progress_state progress;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Writes all of `data` unless the terminal would make the writer wait: the
// rest is then dropped. Safe in a signal handler.
void put(const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(progress.fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= (size_t)n;
    }
}

// Rubs out the line, if one is shown. Safe in a signal handler.
void erase_line()
{
    unsigned columns = progress.shown.exchange(0);
    if (columns == 0)
        return;
    if (!progress.plain) {
        put("\r\x1b[K", 4);
        return;
    }
    static const char spaces[] = "                                ";
    put("\r", 1);
    while (columns > 0) {
        unsigned n = columns < sizeof spaces - 1 ? columns : (unsigned)sizeof spaces - 1;
        put(spaces, n);
        columns -= n;
    }
    put("\r", 1);
}

// A signal that ends the program: the line goes first, then the signal
// does what it would have done.
void on_ending_signal(int signal_number)
{
    int saved = errno;
    // A line being written as the signal comes is let finish, then rubbed
    // out; one not yet begun sees `ending` and is never written. (The
    // ticker blocks these signals, so this never runs in its place.)
    progress.ending = true;
    for (int i = 0; progress.drawing && i < 2000; i++) {   // two seconds at most
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    erase_line();
    struct sigaction original = {};
    original.sa_handler = SIG_DFL;
    sigaction(signal_number, &original, nullptr);
    raise(signal_number);   // delivered when this handler returns
    errno = saved;
}

// Clears the line on the signals that end the program, where nothing else
// has been set for them (an ignored SIGPIPE stays ignored).
void catch_ending_signals()
{
    for (int s : ending_signals) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction handler = {};
        handler.sa_handler = on_ending_signal;
        sigemptyset(&handler.sa_mask);
        sigaction(s, &handler, nullptr);
    }
}

unsigned terminal_width()
{
    struct winsize w;
    if (ioctl(progress.fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
    return 80;
}

// Copies `text` into `out` as it may be shown in at most `columns` columns:
// cut before the first character that would pass them, control characters
// and bytes that are no UTF-8 character shown as '?'. Returns the columns
// taken; `out` holds as many bytes as `text`, and one more.
unsigned fit(const char *text, unsigned columns, char *out)
{
    unsigned used = 0;
    size_t at = 0, length = strlen(text);
    mbstate_t state = {};
    for (size_t i = 0; i < length;) {
        unsigned char c = (unsigned char)text[i];
        wchar_t wide;
        size_t n = 1;
        int width = 1;
        bool shown_as_is = !is_control_char((char)c);
        if (c >= 0x80) {
            n = mbrtowc(&wide, text + i, length - i, &state);
            width = n < (size_t)-2 ? wcwidth(wide) : -1;
            if (width < 0) {
                state = mbstate_t();
                n = 1, width = 1, shown_as_is = false;
            }
        }
        if (used + (unsigned)width > columns)
            break;
        if (shown_as_is) {
            memcpy(out + at, text + i, n);
            at += n;
        } else {
            out[at++] = '?';
        }
        used += (unsigned)width;
        i += n;
    }
    out[at] = '\0';
    return used;
}

// Writes the line in place of the one shown.
void draw()
{
    char text[TEXT_BUFFER + 192];
    progress_text(progress.label, now() - progress.started, text, sizeof text);

    // The last column stays free: a line that fills it wraps on some terminals.
    // The text never grows in fit(); a plain line is padded with spaces
    // over what is left of the old one, at most a terminal's width.
    char line[2 * sizeof text + 8];
    line[0] = '\r';
    unsigned columns = fit(text, terminal_width() - 1, line + 1);
    size_t length = 1 + strlen(line + 1);
    unsigned before = progress.shown.load();
    if (progress.plain) {
        for (unsigned c = columns; c < before && length + 1 < sizeof line; c++)
            line[length++] = ' ';
    } else {
        memcpy(line + length, "\x1b[K", 3);   // the rest of the old line
        length += 3;
    }

    pthread_mutex_lock(&progress.screen);
    progress.drawing = true;
    if (!progress.ending && now() >= progress.quiet_until) {
        put(line, length);
        progress.shown = progress.plain && before > columns ? before : (columns ? columns : 1);
    }
    progress.drawing = false;
    pthread_mutex_unlock(&progress.screen);
}

void *ticker(void *)
{
    // The signals that end the program are handled elsewhere, never in the
    // middle of a line this thread is writing.
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : ending_signals)
        sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    if (progress.utf8)
        uselocale(progress.utf8);
    pthread_mutex_lock(&progress.lock);
    while (!progress.stopping) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 250 * 1000 * 1000;
        if (until.tv_nsec >= 1000 * 1000 * 1000) {
            until.tv_sec++;
            until.tv_nsec -= 1000 * 1000 * 1000;
        }
        pthread_cond_timedwait(&progress.stop, &progress.lock, &until);
        if (progress.stopping)
            break;
        pthread_mutex_unlock(&progress.lock);
        draw();
        pthread_mutex_lock(&progress.lock);
    }
    pthread_mutex_unlock(&progress.lock);
    return nullptr;
}

// Tells whether the line is wanted (see the top of this file).
bool wanted()
{
    const char *setting = getenv("FOLVANE_PROGRESS");
    if ((setting && strcmp(setting, "0") == 0) || isatty(STDOUT_FILENO))
        return false;
    if (setting && strcmp(setting, "1") == 0)
        return true;
    if (!isatty(STDERR_FILENO))
        return false;
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode)))
        return false;
    pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

// Chooses where the line goes and how it is rubbed out: on a terminal, a
// descriptor of its own that never blocks (the walk's writes to standard
// error are not changed by it); elsewhere standard error, plainly.
void open_terminal()
{
    const char *term = getenv("TERM");
    progress.plain = !term || !*term || strcmp(term, "dumb") == 0;
    if (!isatty(STDERR_FILENO)) {
        progress.plain = true;
        return;
    }
    const char *name = ttyname(STDERR_FILENO);
    int fd = name ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0)
        progress.fd = fd;
}

}  // namespace

namespace posix {

void progress_start(const char *program)
{
    const char *name = program && *program ? program : "folvane";
    const char *slash = strrchr(name, '/');
    snprintf(progress.label, sizeof progress.label, "%s", slash && slash[1] ? slash + 1 : name);
    progress.started = now();
    if (!wanted())
        return;
    open_terminal();
    progress.utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setstacksize(&attr, 256u << 10);
    progress.thread_started = pthread_create(&progress.thread, &attr, ticker, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (progress.thread_started) {
        progress_follow_directories(true);
        catch_ending_signals();
    }
}

// Rubs out the line for a message the caller writes next, and keeps it off
// the screen for a moment, until the message is out.
void progress_clear()
{
    pthread_mutex_lock(&progress.screen);
    erase_line();
    progress.quiet_until = now() + 0.5;
    pthread_mutex_unlock(&progress.screen);
}

void progress_end()
{
    if (!progress.thread_started)
        return;
    pthread_mutex_lock(&progress.lock);
    progress.stopping = true;
    pthread_cond_signal(&progress.stop);
    pthread_mutex_unlock(&progress.lock);
    pthread_join(progress.thread, nullptr);
    progress.thread_started = false;
    progress_follow_directories(false);
    pthread_mutex_lock(&progress.screen);
    erase_line();
    pthread_mutex_unlock(&progress.screen);
}

}  // namespace posix

void platform_message(const char *text)
{
    pthread_mutex_lock(&progress.screen);
    erase_line();
    fprintf(stderr, "%s: %s\n", progress.label, text);
    fflush(stderr);
    pthread_mutex_unlock(&progress.screen);
}
