// The back end for Windows, on the wide-character (W) calls only: this
// file prepares the run and writes the report and the messages. Texts are
// UTF-8 inside the program and UTF-16 for the system (windows_paths.cpp);
// drives and current directories are the system's own
// (windows_drives.cpp); the engine (src/engine/) lists directories and
// reads files, on every core, over the operations of windows_fs.cpp; the
// progress line is windows_progress.cpp's.

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/windows_internal.h"

const platform_properties platform = {
    .switch_char = '/',
    .separator = '\\',
    .drive_prefix = true,
    .fold_case = false,
    .canonical_texts = true,
    .crlf = true,
    .program_name = "FOLVANE",
    .text_limit = TEXT_BUFFER - 1,
    .mask_limit = TEXT_BUFFER - 1,
    .alt_separator = '/',
    .utf8_names = true,
    .unc_paths = true,
    .error_output = true,
};
namespace {

// --- Output -------------------------------------------------------------------

DWORD write_error;   // the first failure writing the report

bool is_console(HANDLE h)
{
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// Writes UTF-8 text on a console as characters, so that the console shows
// every name whatever its code page. The report reaches a console a line at
// a time, so a character is never split between two calls.
bool write_console(HANDLE h, const char *data, size_t length)
{
    while (length > 0) {
        int chunk = length < 8192 ? (int)length : 8192;
        while (chunk < (int)length && chunk > 0 && ((unsigned char)data[chunk] & 0xC0) == 0x80)
            chunk--;   // never in the middle of a character
        wchar_t wide[8192];
        int n = MultiByteToWideChar(CP_UTF8, 0, data, chunk, wide, 8192);
        DWORD done;
        if (n <= 0 || !WriteConsoleW(h, wide, (DWORD)n, &done, nullptr))
            return false;
        data += chunk;
        length -= (size_t)chunk;
    }
    return true;
}

bool write_bytes(HANDLE h, const char *data, size_t length)
{
    while (length > 0) {
        DWORD chunk = length < (1u << 30) ? (DWORD)length : (1u << 30), done = 0;
        if (!WriteFile(h, data, chunk, &done, nullptr))
            return false;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += done;
        length -= done;
    }
    return true;
}

bool write_to(DWORD which, const char *data, size_t length)
{
    HANDLE h = GetStdHandle(which);
    return is_console(h) ? write_console(h, data, length) : write_bytes(h, data, length);
}

// Writes `text`, the system's message for `error` (in brackets, or after a
// colon) and a line end on standard error.
void error_line(const char *text, DWORD error, bool in_brackets)
{
    char line[TEXT_BUFFER + 1024 + 8];   // the text, the reason and what is around them
    size_t n = strlen(text);
    if (n > TEXT_BUFFER)
        n = TEXT_BUFFER;
    memcpy(line, text, n);
    wchar_t reason[512];
    char reason_text[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reason, 512, nullptr);
    while (length > 0 && (reason[length - 1] == L'\r' || reason[length - 1] == L'\n' ||
                          reason[length - 1] == L' ' || reason[length - 1] == L'.'))
        length--;
    reason[length] = L'\0';
    if (length == 0 || !windows::to_utf8(reason, reason_text, sizeof reason_text)) {
        char digits[16];
        int d = 0;
        do
            digits[d++] = (char)('0' + error % 10);
        while ((error /= 10) != 0);
        strcpy(reason_text, "system error ");
        size_t at = strlen(reason_text);
        while (d > 0)
            reason_text[at++] = digits[--d];
        reason_text[at] = '\0';
    }
    size_t r = strlen(reason_text);
    memcpy(line + n, in_brackets ? " (" : ": ", 2);
    n += 2;
    memcpy(line + n, reason_text, r);
    n += r;
    if (in_brackets)
        line[n++] = ')';
    memcpy(line + n, "\r\n", 2);
    windows::progress_clear();
    write_to(STD_ERROR_HANDLE, line, n + 2);
}

// --- The run ------------------------------------------------------------------

struct run_arguments {
    int argc;
    char **argv;
    program_entry program;
    int status;
};

// The walk runs on a thread whose stack holds the deepest tree a text of
// TEXT_BUFFER bytes can name (each level takes about 9 KiB: its texts and
// its find record); the address space is reserved, pages are committed as
// the walk goes down.
const size_t STACK_SIZE = 64u << 20;
// What one more level needs beyond its own frame: reading a file there and
// the system's calls, with the guard pages the stack grows by.
const size_t STACK_RESERVE = 128u << 10;

char *stack_start;
size_t stack_size;

DWORD WINAPI run_program(void *p)
{
    char here;
    stack_start = &here;
    run_arguments *r = (run_arguments *)p;
    r->status = r->program(r->argc, r->argv);
    return 0;
}

void run_on_large_stack(run_arguments *r)
{
    stack_size = STACK_SIZE;
    HANDLE thread = CreateThread(nullptr, STACK_SIZE, run_program, r,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return;
    }
    // The main thread's stack, as linked (1 MiB), of which a part is counted on.
    stack_size = 512u << 10;
    run_program(r);
}

// The command line as the system holds it, in UTF-16, split as the C
// runtime splits it, each argument converted to UTF-8 once. Returns false
// (the caller keeps what it was given) when that fails.
bool wide_arguments(int *argc, char ***argv)
{
    int n;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide)
        return false;
    char **texts = (char **)calloc((size_t)n + 1, sizeof(char *));
    bool ok = texts != nullptr;
    for (int i = 0; ok && i < n; i++) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        texts[i] = size > 0 ? (char *)malloc((size_t)size) : nullptr;
        ok = texts[i] && WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, texts[i], size, nullptr,
                                             nullptr) > 0;
    }
    LocalFree(wide);
    if (!ok)
        return false;   // a few bytes are not given back: the run is about to end
    *argc = n;
    *argv = texts;
    return true;
}

// An argument in the system's own form ("\\?\X:\dir", "\\.\X:\dir",
// "\\?\UNC\server\share") is taken as the path it stands for ("X:\dir",
// "\\server\share"), in place: its "?" is no wildcard, and the directory
// it names gets the header and lines it gets by any other name. Every path
// goes to the system in that form again (system_path).
void drop_system_prefix(char *text)
{
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (!(slash(text[0]) && slash(text[1]) && (text[2] == '?' || text[2] == '.') && slash(text[3])))
        return;
    char *rest = text + 4;
    if (rest[0] != '\0' && rest[1] == ':' && (rest[2] == '\0' || slash(rest[2]))) {
        // "\\?\X:..." is "X:..."; "\\?\X:", the drive itself, its root.
        memmove(text, rest, strlen(rest) + 1);
        if (text[2] == '\0') {
            text[2] = '\\';
            text[3] = '\0';   // within the four bytes given up
        }
        return;
    }
    // "\\?\UNC\server..." is "\\server...".
    if ((rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
        (rest[2] == 'C' || rest[2] == 'c') && slash(rest[3]))
        memmove(text + 2, rest + 4, strlen(rest + 4) + 1);
}

// A quoted argument that ends with a separator ("D:\dir\") reaches the
// program as D:\dir" (the rule of the C runtime and CommandLineToArgvW
// takes \" for a quote): no Windows name holds a quote, so a quote at the
// end is taken for the separator that was typed.
void mend_final_quote(char *text)
{
    size_t n = strlen(text);
    if (n > 1 && text[n - 1] == '"')
        text[n - 1] = '\\';
}

}  // namespace

int platform_write(const char *data, size_t length)
{
    if (write_to(STD_OUTPUT_HANDLE, data, length))
        return 1;
    if (write_error == 0)
        write_error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    return 0;
}

int platform_room_for_level(void)
{
    char here;
    size_t used = (size_t)(stack_start - &here);
    return used + STACK_RESERVE <= stack_size;
}

void platform_error(const char *argument, const char *what)
{
    DWORD reason = GetLastError();
    char line[TEXT_BUFFER + 256];
    size_t n = 0;
    const char *parts[] = {"folvane: ", argument, ": not scanned, ", what};
    for (int p = 0; p < 4; p++)
        for (const char *c = parts[p]; *c && n + 1 < sizeof line; c++)
            line[n++] = p == 1 ? shown_char(*c) : *c;
    line[n] = '\0';
    error_line(line, reason, true);
}

// Resolving an argument here selects drives and moves the process's
// current directory for a moment (resolve.cpp), so two walks never run
// side by side: the caller runs the task itself.
platform_task *platform_start(void (*)(void *), void *)
{
    return nullptr;
}

void platform_join(platform_task *)
{
}

void platform_message(const char *text)
{
    char line[TEXT_BUFFER + 256];
    size_t n = 0;
    for (const char *c = "folvane: "; *c; c++)
        line[n++] = *c;
    for (const char *c = text; *c && n + 2 < sizeof line; c++)
        line[n++] = *c;
    memcpy(line + n, "\r\n", 2);
    windows::progress_clear();
    write_to(STD_ERROR_HANDLE, line, n + 2);
}

int platform_output_interactive(void)
{
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

int platform_run(int argc, char **argv, program_entry program)
{
    // A drive without a medium is a failed search, never a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    run_arguments r = {argc, argv, program, 1};
    wide_arguments(&r.argc, &r.argv);
    for (int i = 1; i < r.argc; i++) {
        mend_final_quote(r.argv[i]);
        drop_system_prefix(r.argv[i]);
    }
    windows::progress_start();
    run_on_large_stack(&r);
    windows::progress_end();
    bool closed_pipe = write_error == ERROR_BROKEN_PIPE || write_error == ERROR_NO_DATA ||
                       write_error == ERROR_PIPE_NOT_CONNECTED;
    if (r.status == 1 && write_error != 0 && !closed_pipe)
        error_line("folvane: cannot write the report", write_error, false);
    return r.status;
}
