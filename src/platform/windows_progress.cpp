// The progress line on Windows: while the report goes to a file and
// standard error is a console, one line on the console, rewritten in place
// four times a second, says how far the run has come (files and bytes
// checksummed, the rate, the directory being read). It is written as
// characters (WriteConsoleW), cut to the width of the console's window,
// and rubbed out with spaces: at the end of the run, before a message on
// standard error, and when Ctrl-C, Ctrl-Break or the closing of the
// console ends the program. A thread of its own writes it, so that it goes
// on while the scan waits for a slow read; the walk never takes its locks.
//
// It stays off when the report goes to a pipe or to the console itself.
// FOLVANE_PROGRESS=0 turns it off, FOLVANE_PROGRESS=1 turns it on whatever
// standard error is (written there as UTF-8 where it is no console) and
// wherever the report goes but the console.

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/progress.h"
#include "platform/text.h"
#include "platform/windows_internal.h"

namespace {

enum { PROGRESS_TEXT = TEXT_BUFFER + 192 };   // the line's text: the counts and a directory

struct progress_state {
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;           // set: the ticker ends
    HANDLE out = nullptr;            // standard error
    bool console = false;            // `out` is a console: characters, its width
    // Held while the line or a message is written, so that neither cuts
    // into the other. The walk never takes it.
    SRWLOCK screen = SRWLOCK_INIT;
    unsigned shown = 0;              // under `screen`: columns the line takes; 0: none
    bool ending = false;             // under `screen`: the program ends, draw nothing more
    ULONGLONG quiet_until = 0;       // under `screen`: no line before then (ms)
    ULONGLONG started = 0;           // ms
};

progress_state progress;

// Columns of the console's window, or 80.
unsigned console_width()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (progress.console && GetConsoleScreenBufferInfo(progress.out, &info)) {
        int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 1)
            return (unsigned)width;
    }
    return 80;
}

// Columns a character takes on the console: two for the wide characters
// of East Asian scripts and for emoji, one for the others.
unsigned columns_of(uint32_t c)
{
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Copies the UTF-16 `text` into `out` as it may be shown in at most
// `columns` columns: cut before the first character that would pass them,
// control characters shown as '?'. Returns the columns taken; `out` holds
// as many units as `text`, and one more.
unsigned fit(const wchar_t *text, unsigned columns, wchar_t *out)
{
    unsigned used = 0;
    size_t at = 0;
    for (size_t i = 0; text[i];) {
        uint32_t c = text[i];
        size_t n = 1;
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            n = 2;
        }
        unsigned width = columns_of(c);
        if (used + width > columns)
            break;
        if (c < 0x80 && is_control_char((char)c)) {
            out[at++] = L'?';
        } else {
            memcpy(out + at, text + i, n * sizeof(wchar_t));
            at += n;
        }
        used += width;
        i += n;
    }
    out[at] = L'\0';
    return used;
}

// Writes `length` units of `text` where the line goes: characters on a
// console, UTF-8 elsewhere.
void put(const wchar_t *text, size_t length)
{
    DWORD done;
    if (progress.console) {
        WriteConsoleW(progress.out, text, (DWORD)length, &done, nullptr);
        return;
    }
    char bytes[4 * PROGRESS_TEXT];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, bytes, sizeof bytes, nullptr,
                                nullptr);
    if (n > 0)
        WriteFile(progress.out, bytes, (DWORD)n, &done, nullptr);
}

// Rubs out the line shown. Called with `screen` held.
void erase_line()
{
    if (progress.shown == 0)
        return;
    wchar_t blank[PROGRESS_TEXT + 2];
    size_t n = 0;
    blank[n++] = L'\r';
    while (n <= progress.shown && n < PROGRESS_TEXT)
        blank[n++] = L' ';
    blank[n++] = L'\r';
    put(blank, n);
    progress.shown = 0;
}

// Writes the line in place of the one shown.
void draw()
{
    char text[PROGRESS_TEXT];
    progress_text("folvane", (double)(GetTickCount64() - progress.started) / 1000, text,
                  sizeof text);
    wchar_t wide[PROGRESS_TEXT];
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, PROGRESS_TEXT) <= 0)
        return;

    // The last column stays free: a line that fills it wraps. The line is
    // padded with spaces over what is left of the old one.
    wchar_t line[PROGRESS_TEXT + 2];
    line[0] = L'\r';
    unsigned columns = fit(wide, console_width() - 1, line + 1);
    size_t length = 1 + wcslen(line + 1);
    AcquireSRWLockExclusive(&progress.screen);
    for (unsigned c = columns; c < progress.shown && length < PROGRESS_TEXT + 1; c++)
        line[length++] = L' ';
    if (!progress.ending && GetTickCount64() >= progress.quiet_until) {
        put(line, length);
        unsigned now = progress.shown > columns ? progress.shown : columns;
        progress.shown = now ? now : 1;
    }
    ReleaseSRWLockExclusive(&progress.screen);
}

DWORD WINAPI ticker(void *)
{
    while (WaitForSingleObject(progress.stop, 250) == WAIT_TIMEOUT)
        draw();
    return 0;
}

// Ctrl-C, Ctrl-Break or the console closing: the line being written is let
// finish, then rubbed out; the system then ends the program as it would.
BOOL WINAPI on_console_event(DWORD)
{
    AcquireSRWLockExclusive(&progress.screen);
    progress.ending = true;
    erase_line();
    ReleaseSRWLockExclusive(&progress.screen);
    return FALSE;
}

bool is_console(HANDLE h)
{
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// Tells whether the line is wanted (see the top of this file).
bool wanted()
{
    const char *setting = getenv("FOLVANE_PROGRESS");
    HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((setting && strcmp(setting, "0") == 0) || is_console(report))
        return false;
    if (setting && strcmp(setting, "1") == 0)
        return true;
    return progress.console && GetFileType(report) != FILE_TYPE_PIPE;
}

}  // namespace

void windows::progress_start()
{
    progress.started = GetTickCount64();
    progress.out = GetStdHandle(STD_ERROR_HANDLE);
    progress.console = is_console(progress.out);
    if (!wanted())
        return;
    progress.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!progress.stop)
        return;
    progress.thread = CreateThread(nullptr, 256u << 10, ticker, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (progress.thread) {
        progress_follow_directories(true);
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

void windows::progress_clear()
{
    AcquireSRWLockExclusive(&progress.screen);
    erase_line();
    progress.quiet_until = GetTickCount64() + 500;
    ReleaseSRWLockExclusive(&progress.screen);
}

void windows::progress_end()
{
    if (!progress.thread)
        return;
    SetEvent(progress.stop);
    WaitForSingleObject(progress.thread, INFINITE);
    CloseHandle(progress.thread);
    progress.thread = nullptr;
    progress_follow_directories(false);
    AcquireSRWLockExclusive(&progress.screen);
    erase_line();
    ReleaseSRWLockExclusive(&progress.screen);
}
