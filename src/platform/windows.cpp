// The back end for Windows, on the wide-character (W) calls only.
//
// Texts are UTF-8 inside the program and UTF-16 for the system; every path
// goes to the system as "\\?\X:\..." (windows_internal.h), so paths longer
// than 260 characters work and names are never rewritten. Drives and one
// current directory per drive are the system's own: the current drive's is
// the process's current directory, the others' are the "=X:" environment
// entries that the command interpreter keeps and GetFullPathNameW reads.
//
// A directory is read whole with FindFirstFileExW and its entries sorted by
// their UTF-8 names, byte by byte, as on POSIX, so that a copy of a tree on
// another file system lists alike. Masks are matched by the program on the
// long name (mask_match): the system's own matching also tries the 8.3
// short name, so that "*.htm" would select "page.html".

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

#include "platform/listing.h"
#include "platform/mask_match.h"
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

using listing::grow;
using listing::wanted;

// --- Texts and paths ----------------------------------------------------------

bool to_wide(const char *text, wchar_t *out, size_t size)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, (int)size);
    return n > 0;
}

bool is_slash(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Appends the names of `rest` to `out` (which holds `length` units and ends
// with the root's separator), each followed by a separator, dropping empty
// names and ".", and taking ".." back to the separator before it, never
// past `root` units. Returns the new length, or 0 when it would not fit in
// SYSTEM_PATH units.
size_t append_names(wchar_t *out, size_t length, size_t root, const wchar_t *rest)
{
    for (;;) {
        while (is_slash(*rest))
            rest++;
        const wchar_t *end = rest;
        while (*end && !is_slash(*end))
            end++;
        size_t n = (size_t)(end - rest);
        if (n == 0)
            return length;
        bool dot = n == 1 && rest[0] == L'.';
        bool dot_dot = n == 2 && rest[0] == L'.' && rest[1] == L'.';
        if (dot_dot && length > root) {
            length--;   // the separator after the last name
            while (length > root && out[length - 1] != L'\\')
                length--;
        } else if (!dot && !dot_dot) {
            if (length + n + 2 > windows::SYSTEM_PATH)
                return 0;
            memcpy(out + length, rest, n * sizeof(wchar_t));
            length += n;
            out[length++] = L'\\';
        }
        rest = end;
    }
}

}  // namespace

bool windows::to_utf8(const wchar_t *text, char *out, size_t size)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)size, nullptr, nullptr);
    return n > 0;
}

bool windows::system_path(const char *text, wchar_t *out)
{
    wchar_t given[SYSTEM_PATH];
    if (!to_wide(text, given, SYSTEM_PATH))
        return false;
    if (is_slash(given[0]) && is_slash(given[1]) && (given[2] == L'?' || given[2] == L'.') &&
        is_slash(given[3])) {
        wcscpy(out, given);   // already the system's form
        return true;
    }
    const wchar_t *rest;
    size_t length, root;
    if (given[0] != L'\0' && given[1] == L':' && is_slash(given[2])) {
        wcscpy(out, L"\\\\?\\X:\\");
        out[4] = given[0] >= L'a' && given[0] <= L'z' ? (wchar_t)(given[0] - 32) : given[0];
        length = root = 7;
        rest = given + 3;
    } else if (is_slash(given[0]) && is_slash(given[1]) && given[2] != L'\0') {
        // \\server\share: both names belong to the root.
        wcscpy(out, L"\\\\?\\UNC\\");
        length = 8;
        rest = given + 2;
        for (int name = 0; name < 2 && *rest; name++) {
            while (*rest && !is_slash(*rest)) {
                if (length + 2 > SYSTEM_PATH)
                    return false;
                out[length++] = *rest++;
            }
            while (is_slash(*rest))
                rest++;
            out[length++] = L'\\';
        }
        root = length;
    } else {
        // Relative to a current directory ("x", "\x", "d:x"): the system
        // makes it full, then it is taken as above.
        wchar_t full[SYSTEM_PATH];
        char full_text[TEXT_BUFFER];
        DWORD n = GetFullPathNameW(given, SYSTEM_PATH, full, nullptr);
        if (n == 0 || n >= SYSTEM_PATH || !is_slash(full[2]) ||
            !to_utf8(full, full_text, sizeof full_text))
            return false;
        return system_path(full_text, out);
    }
    length = append_names(out, length, root, rest);
    if (length == 0)
        return false;
    // A separator ends the result where it ended the text, and only there.
    size_t n = wcslen(given);
    if (!(n > 0 && is_slash(given[n - 1])) && length > root)
        length--;
    out[length] = L'\0';
    return true;
}

namespace {

// --- Listing a directory ------------------------------------------------------

struct entry {
    size_t name;   // offset in the search's names
    uint8_t attrib;
    uint16_t date, time;
    file_size_t size;
};

// One search: the matching entries of a directory, sorted by name.
struct search {
    entry *entries;
    size_t count, capacity, next;   // `next`: the entry find_next delivers
    char *names;
    size_t names_used, names_capacity;
};

bool add_entry(search *s, const char *name, const entry &e)
{
    size_t length = strlen(name) + 1;
    if (!grow(&s->entries, &s->capacity, s->count + 1) ||
        !grow(&s->names, &s->names_capacity, s->names_used + length))
        return false;
    s->entries[s->count] = e;
    s->entries[s->count].name = s->names_used;
    memcpy(s->names + s->names_used, name, length);
    s->names_used += length;
    s->count++;
    return true;
}

void free_search(search *s)
{
    if (s) {
        free(s->entries);
        free(s->names);
        free(s);
    }
}

const char *sorting_names;   // the names of the search being sorted

int by_name(const void *a, const void *b)
{
    return strcmp(sorting_names + ((const entry *)a)->name,
                  sorting_names + ((const entry *)b)->name);
}

// The zone's rule for `year` (its offset and daylight saving time that
// year, as the system keeps the zone's history), or null for the system's
// current rule. The last year asked for is kept.
const TIME_ZONE_INFORMATION *zone_rule(WORD year)
{
    static bool zone_read, have_zone, have_rule;
    static DYNAMIC_TIME_ZONE_INFORMATION zone;
    static WORD rule_year;
    static TIME_ZONE_INFORMATION rule;
    if (!zone_read) {
        zone_read = true;
        have_zone = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
    }
    if (!have_zone)
        return nullptr;
    if (rule_year != year) {
        rule_year = year;
        have_rule = GetTimeZoneInformationForYear(year, &zone, &rule);
    }
    return have_rule ? &rule : nullptr;
}

// DOS packs local time from 1980 to 2107; outside that range the nearest
// end is shown. The local time is the one that held on that date: the
// zone's rule for the date, daylight saving time included, as the system
// converts it (not today's offset, which FileTimeToLocalFileTime would
// apply). Files of a tree often share their times: the last conversion is
// kept.
void pack_time(FILETIME when, uint16_t *date, uint16_t *time)
{
    static bool known;
    static ULONGLONG known_when;
    static uint16_t known_date, known_time;
    ULONGLONG value = ((ULONGLONG)when.dwHighDateTime << 32) | when.dwLowDateTime;
    if (known && value == known_when) {
        *date = known_date;
        *time = known_time;
        return;
    }
    SYSTEMTIME utc, local;
    bool converted = FileTimeToSystemTime(&when, &utc) &&
                     SystemTimeToTzSpecificLocalTime(zone_rule(utc.wYear), &utc, &local);
    if (converted && local.wYear < 1980) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
    } else if (!converted || local.wYear > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = (uint16_t)(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
        *time = (uint16_t)((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
    }
    known = true;
    known_when = value;
    known_date = *date;
    known_time = *time;
}

// A reparse point that stands for another name: a junction, a mount point,
// a symbolic link. Other reparse points (deduplicated or cloud files) are
// ordinary files and directories to the program. An entry whose tag the
// system did not say is taken to be one.
bool is_link(const WIN32_FIND_DATAW &data)
{
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

// What a symbolic link to a file stands for: its target's attributes, size
// and time, when the target can be opened; a link whose target is missing
// is left as itself (and cannot be read).
void follow_file_link(const wchar_t *path, WIN32_FIND_DATAW *data)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        data->dwFileAttributes = info.dwFileAttributes;
        data->nFileSizeHigh = info.nFileSizeHigh;
        data->nFileSizeLow = info.nFileSizeLow;
        data->ftLastWriteTime = info.ftLastWriteTime;
    }
    CloseHandle(h);
}

// Fills `e` from the entry the system found. Returns false for what is
// never listed: a directory that is a link (never entered: no loops,
// nothing counted twice), and devices.
bool describe(const wchar_t *dir, size_t dir_length, WIN32_FIND_DATAW *data, entry *e)
{
    if (data->dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return false;
    bool directory = data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (directory && is_link(*data))
        return false;
    if (!directory && is_link(*data)) {
        wchar_t path[windows::SYSTEM_PATH];
        size_t n = wcslen(data->cFileName);
        if (dir_length + n + 1 <= windows::SYSTEM_PATH) {
            memcpy(path, dir, dir_length * sizeof(wchar_t));
            memcpy(path + dir_length, data->cFileName, (n + 1) * sizeof(wchar_t));
            follow_file_link(path, data);
        }
    }
    // The system keeps the DOS bits at the DOS positions.
    e->attrib = (uint8_t)(data->dwFileAttributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                                                    ATTR_DIRECTORY | ATTR_ARCHIVE));
    e->size = directory ? 0
                        : ((file_size_t)data->nFileSizeHigh << 32) | data->nFileSizeLow;
    pack_time(data->ftLastWriteTime, &e->date, &e->time);
    return true;
}

// Failures of a search that mean there is no such directory (or drive).
bool is_missing(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
        return true;
    default:
        return false;
    }
}

// Reads the directory `dir` whole, keeping the entries that match `mask`
// and `attributes`, sorted by name.
int read_directory(const char *dir, const char *mask, unsigned attributes,
                   const find_record *listed, search *s)
{
    wchar_t pattern[windows::SYSTEM_PATH];
    if (!windows::system_path(dir, pattern))
        return FIND_UNREADABLE;
    size_t dir_length = wcslen(pattern);
    if (dir_length == 0 || pattern[dir_length - 1] != L'\\' || dir_length + 2 > windows::SYSTEM_PATH)
        return FIND_UNREADABLE;
    // A subdirectory swapped for a link since its parent listed it is not
    // followed.
    if (listed) {
        DWORD a = GetFileAttributesW(pattern);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
            return FIND_UNREADABLE;
    }
    pattern[dir_length] = L'*';
    pattern[dir_length + 1] = L'\0';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE)
        return is_missing(GetLastError()) ? FIND_NONE : FIND_UNREADABLE;
    pattern[dir_length] = L'\0';
    int status = FIND_OK;
    do {
        char name[NAME_BUFFER];
        if (!windows::to_utf8(data.cFileName, name, sizeof name) || is_dot_entry(name) ||
            !mask_matches(mask, name))
            continue;
        entry e;
        if (describe(pattern, dir_length, &data, &e) && wanted(e.attrib, attributes) &&
            !add_entry(s, name, e)) {
            status = FIND_UNREADABLE;
            break;
        }
    } while (FindNextFileW(h, &data));
    if (status == FIND_OK && GetLastError() != ERROR_NO_MORE_FILES)
        status = FIND_UNREADABLE;
    FindClose(h);
    if (status == FIND_OK && s->count > 1) {
        sorting_names = s->names;
        qsort(s->entries, s->count, sizeof(entry), by_name);
    }
    return status;
}

int deliver(find_record *record)
{
    search *s = (search *)record->search;
    if (!s || s->next >= s->count)
        return FIND_NONE;
    const entry &e = s->entries[s->next++];
    record->attrib = e.attrib;
    record->date = e.date;
    record->time = e.time;
    record->size = e.size;
    record->device = 0;
    record->inode = 0;
    const char *name = s->names + e.name;
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

// --- Drives -------------------------------------------------------------------

int drive_of(const wchar_t *path)
{
    wchar_t c = path[0];
    if (path[1] != L':')
        return 0;
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 1;
    if (c >= L'A' && c <= L'Z')
        return c - L'A' + 1;
    return 0;
}

bool drive_exists(int drive)
{
    return drive >= 1 && drive <= 26 && (GetLogicalDrives() & (1u << (drive - 1)));
}

// The current directory of `drive` (1 for A) in the system's words.
bool current_directory_of(int drive, wchar_t *out, DWORD size)
{
    wchar_t current[windows::SYSTEM_PATH];
    DWORD n = GetCurrentDirectoryW(windows::SYSTEM_PATH, current);
    if (n == 0 || n >= windows::SYSTEM_PATH)
        return false;
    if (drive == 0 || drive == drive_of(current)) {
        if (n >= size)
            return false;
        wcscpy(out, current);
        return true;
    }
    if (!drive_exists(drive)) {
        SetLastError(ERROR_INVALID_DRIVE);
        return false;
    }
    // "X:" alone is drive X's current directory: its "=X:" entry, or its root.
    wchar_t relative[3] = {(wchar_t)(L'A' + drive - 1), L':', L'\0'};
    n = GetFullPathNameW(relative, size, out, nullptr);
    return n > 0 && n < size;
}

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

}  // namespace

int current_drive(void)
{
    wchar_t current[windows::SYSTEM_PATH];
    DWORD n = GetCurrentDirectoryW(windows::SYSTEM_PATH, current);
    int drive = n > 0 && n < windows::SYSTEM_PATH ? drive_of(current) : 0;
    return drive != 0 ? drive : 3;   // a network current directory: C
}

// The current drive's directory stays the process's current directory and
// the one left is kept in its "=X:" entry, as the command interpreter does.
void select_drive(int drive)
{
    wchar_t current[windows::SYSTEM_PATH], target[windows::SYSTEM_PATH];
    int from = current_drive();
    if (drive == from || !drive_exists(drive) ||
        !current_directory_of(from, current, windows::SYSTEM_PATH) ||
        !current_directory_of(drive, target, windows::SYSTEM_PATH))
        return;
    wchar_t name[4] = {L'=', (wchar_t)(L'A' + from - 1), L':', L'\0'};
    SetEnvironmentVariableW(name, current);
    SetCurrentDirectoryW(target);
}

int drive_directory(int drive, char *out)
{
    if (drive < 0 || drive > 26)
        return 0;
    wchar_t directory[windows::SYSTEM_PATH];
    if (!current_directory_of(drive, directory, windows::SYSTEM_PATH))
        return 0;
    const wchar_t *shown = directory;
    if (wcsncmp(shown, L"\\\\?\\", 4) == 0 && shown[5] == L':')
        shown += 4;   // never shown
    size_t n = wcslen(shown);
    if (n > 3 && shown[n - 1] == L'\\')
        directory[(shown - directory) + n - 1] = L'\0';
    return windows::to_utf8(shown, out, TEXT_BUFFER);
}

void change_directory(const char *text)
{
    wchar_t path[windows::SYSTEM_PATH];
    if (!windows::system_path(text, path))
        return;
    int drive = drive_of(path + 4);
    if (drive == 0 || drive == current_drive()) {
        SetCurrentDirectoryW(path);
        return;
    }
    DWORD a = GetFileAttributesW(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        wchar_t name[4] = {L'=', (wchar_t)(L'A' + drive - 1), L':', L'\0'};
        SetEnvironmentVariableW(name, path + 4);
    }
}

// The directory's text as the system keeps it: the drive letter in upper
// case, then each name in its stored case, as the directory that holds it
// lists it. A name its parent will not show (no right to list it) stays as
// it was given.
int canonical_directory(const char *text, char *out)
{
    wchar_t path[windows::SYSTEM_PATH], shown[windows::SYSTEM_PATH];
    if (!windows::system_path(text, path))
        return 0;
    DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || wcschr(path + 4, L'*') ||
        wcschr(path + 4, L'?'))
        return 0;
    size_t root = wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0 ? 8 : 7;
    if (root == 8) {
        for (int separators = 0; path[root] && separators < 2; root++)
            separators += path[root] == L'\\';
    }
    size_t length = wcslen(path);
    size_t n = 0;
    if (root == 7) {
        wcscpy(shown, L"X:\\");
        shown[0] = path[4] >= L'a' && path[4] <= L'z' ? (wchar_t)(path[4] - 32) : path[4];
        n = 3;
    } else {
        shown[0] = L'\\';
        memcpy(shown + 1, path + 7, (root - 7) * sizeof(wchar_t));
        n = root - 6;
    }
    size_t at = root;
    while (at < length) {
        size_t end = at;
        while (end < length && path[end] != L'\\')
            end++;
        wchar_t saved = path[end];
        path[end] = L'\0';
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileExW(path, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
        const wchar_t *name = path + at;
        size_t name_length = end - at;
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
            if (wcslen(data.cFileName) == name_length)
                name = data.cFileName;
        }
        memcpy(shown + n, name, name_length * sizeof(wchar_t));
        n += name_length;
        shown[n++] = L'\\';
        path[end] = saved;
        at = end + 1;
    }
    if (n > 3)
        n--;   // no separator at the end, except at the root
    shown[n] = L'\0';
    return windows::to_utf8(shown, out, TEXT_BUFFER);
}

int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record)
{
    search *s = (search *)calloc(1, sizeof(search));
    record->search = s;
    if (!s)
        return FIND_UNREADABLE;
    int status = read_directory(dir, mask, attributes, listed, s);
    return status == FIND_OK ? deliver(record) : status;
}

int find_next(find_record *record)
{
    return deliver(record);
}

void find_close(find_record *record)
{
    free_search((search *)record->search);
    record->search = nullptr;
}

// One file at a time, read by the caller.
int file_crc_ahead(const char *, const find_record *, const crc_engine_calls *, uint32_t *)
{
    return -1;
}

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
            line[n++] = p == 1 && ((unsigned char)*c < 0x20 || *c == 0x7F) ? '?' : *c;
    line[n] = '\0';
    error_line(line, reason, true);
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
    run_on_large_stack(&r);
    bool closed_pipe = write_error == ERROR_BROKEN_PIPE || write_error == ERROR_NO_DATA ||
                       write_error == ERROR_PIPE_NOT_CONNECTED;
    if (r.status == 1 && write_error != 0 && !closed_pipe)
        error_line("folvane: cannot write the report", write_error, false);
    return r.status;
}
