// The back end for Windows, on the wide-character (W) calls only.
//
// Texts are UTF-8 inside the program and UTF-16 for the system; every path
// goes to the system as "\\?\X:\..." (windows_internal.h), so paths longer
// than 260 characters work and names are never rewritten. Drives and one
// current directory per drive are the system's own: the current drive's is
// the process's current directory, the others' are the "=X:" environment
// entries that the command interpreter keeps and GetFullPathNameW reads.
//
// A directory is opened and held while its search lasts, read whole with
// GetFileInformationByHandleEx (names, attributes, times and file IDs) and
// its entries sorted by their UTF-8 names, byte by byte, as on POSIX, so
// that a copy of a tree on another file system lists alike. A listed entry
// is opened in the directory held, by the name it was listed with (the
// system's NtCreateFile, relative to a directory handle), and checked to be
// what was listed: a subdirectory is never entered through a link, and a
// name is never taken for a path. Opening relative to the directory also
// spares Windows the walk down every directory of a deep path (Wine's
// server still takes it). Masks are matched by the program on the long
// name (mask_match): the system's own matching also tries the 8.3 short
// name, so that "*.htm" would select "page.html".

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>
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
    size_t name;   // offset in the search's names (UTF-8)
    size_t wide;   // offset in the search's system names (UTF-16)
    uint8_t attrib;
    uint16_t date, time;
    file_size_t size;
    uint64_t id;          // the system's file ID, 0 where it has none
    ULONGLONG written;    // the time of the last write, as the system keeps it
    bool unusable;        // never opened: its name is no name in a path, or
                          // it is a directory that is never entered
};

// One search: the entries of a directory, sorted by name, of which those
// that match its mask and attributes are delivered, and the directory
// itself, held open until the search ends, so that an entry is opened in
// the directory that listed it, by the name it was listed with.
struct search {
    entry *entries;
    size_t count, capacity, next;   // `next`: the entry find_next looks at
    char *names;
    size_t names_used, names_capacity;
    wchar_t *wides;
    size_t wides_used, wides_capacity;
    HANDLE directory;
    const char *mask;
    unsigned attributes;
    // Which subdirectory this is, for the next search of it: the entry of
    // the parent's search it was opened by (null for a directory named on
    // the command line).
    const struct search *parent;
    size_t parent_entry;
    bool complete;   // the directory was read whole
};

bool add_entry(search *s, const char *name, const wchar_t *wide, size_t wide_length,
               const entry &e)
{
    size_t length = strlen(name) + 1;
    if (!grow(&s->entries, &s->capacity, s->count + 1) ||
        !grow(&s->names, &s->names_capacity, s->names_used + length) ||
        !grow(&s->wides, &s->wides_capacity, s->wides_used + wide_length + 1))
        return false;
    s->entries[s->count] = e;
    s->entries[s->count].name = s->names_used;
    s->entries[s->count].wide = s->wides_used;
    memcpy(s->names + s->names_used, name, length);
    s->names_used += length;
    memcpy(s->wides + s->wides_used, wide, wide_length * sizeof(wchar_t));
    s->wides[s->wides_used + wide_length] = L'\0';
    s->wides_used += wide_length + 1;
    s->count++;
    return true;
}

void free_search(search *s)
{
    if (s) {
        if (s->directory && s->directory != INVALID_HANDLE_VALUE)
            CloseHandle(s->directory);
        free(s->entries);
        free(s->names);
        free(s->wides);
        free(s);
    }
}

const char *sorting_names;   // the names of the search being sorted

// By name, byte by byte; names the system lists alike (names of Linux that
// are not UTF-8 all become U+FFFD under Wine) by file ID, so that the order
// does not depend on the order the system listed them in.
int by_name(const void *a, const void *b)
{
    const entry *x = (const entry *)a, *y = (const entry *)b;
    int order = strcmp(sorting_names + x->name, sorting_names + y->name);
    if (order != 0)
        return order;
    return x->id < y->id ? -1 : x->id > y->id;
}

// The zone's rule for `year` (its offset and daylight saving time that
// year, as far as the system keeps the zone's history), or null for the
// system's current rule. The last year asked for is kept.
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
// end is shown. The local time is the one that held on that date by the
// zone's rule for that year, as the system keeps it (not today's offset,
// which FileTimeToLocalFileTime would apply). A time the system cannot
// convert is placed by its own value: before 1601 (negative, as Wine shows
// such Linux times) or in the first years it is early, else late. Files of
// a tree often share their times: the last conversion is kept.
void pack_time(ULONGLONG value, uint16_t *date, uint16_t *time)
{
    static bool known;
    static ULONGLONG known_when;
    static uint16_t known_date, known_time;
    if (known && value == known_when) {
        *date = known_date;
        *time = known_time;
        return;
    }
    FILETIME when;
    when.dwLowDateTime = (DWORD)value;
    when.dwHighDateTime = (DWORD)(value >> 32);
    SYSTEMTIME utc, local;
    bool split = (LONGLONG)value >= 0 && FileTimeToSystemTime(&when, &utc);
    bool converted = split && SystemTimeToTzSpecificLocalTime(zone_rule(utc.wYear), &utc, &local);
    bool early = converted ? local.wYear < 1980 : !split || (LONGLONG)value < 0 || utc.wYear < 1980;
    if (early) {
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

// Opening a name relative to a directory held open: the system's own call,
// which the W calls do not offer. Looked up once.
typedef NTSTATUS(NTAPI *create_file_call)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);

create_file_call create_file()
{
    static create_file_call call;
    static bool looked;
    if (!looked) {
        looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll)
            call = (create_file_call)(void (*)(void))GetProcAddress(ntdll, "NtCreateFile");
    }
    return call;
}

// Opens the entry `name` (`length` units) of the directory `directory`, by
// that name only: the name is never a path, so nothing but that entry of
// that directory is opened. Returns INVALID_HANDLE_VALUE when it cannot be
// opened.
HANDLE open_in(HANDLE directory, const wchar_t *name, size_t length, ACCESS_MASK access,
               ULONG options)
{
    create_file_call call = create_file();
    if (!call || length == 0 || length > 255)
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING text;
    text.Buffer = (PWSTR)name;
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = call(&h, access | SYNCHRONIZE, &where, &io, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return status >= 0 && h ? h : INVALID_HANDLE_VALUE;
}

// What an open handle says of its file: attributes, size, time of the last
// write and file ID. Asked without the volume's serial number, which
// GetFileInformationByHandle adds and Wine fetches from another process
// on every call.
struct handle_facts {
    DWORD attributes;
    file_size_t size;
    ULONGLONG written;
    uint64_t id;
};

typedef NTSTATUS(NTAPI *query_file_call)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                         FILE_INFORMATION_CLASS);

bool facts_of(HANDLE h, handle_facts *out)
{
    static query_file_call query;
    static bool looked;
    if (!looked) {
        looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll)
            query = (query_file_call)(void (*)(void))GetProcAddress(ntdll,
                                                                    "NtQueryInformationFile");
    }
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    if (!query || query(h, &io, &internal, sizeof internal, FileInternalInformation) < 0 ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    out->attributes = basic.FileAttributes;
    out->size = (file_size_t)standard.EndOfFile.QuadPart;
    out->written = (ULONGLONG)basic.LastWriteTime.QuadPart;
    out->id = (uint64_t)internal.IndexNumber.QuadPart;
    return true;
}

// A name the system listed that cannot stand for itself in a path: it
// holds a separator (Linux allows '\', and Wine shows it), so that joined
// to its directory it would name something else.
bool holds_separator(const wchar_t *name, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (is_slash(name[i]))
            return true;
    return false;
}

const ULONG NAME_SURROGATE = 0x20000000;   // the tag bit of links, as IsReparseTagNameSurrogate

// What a directory that is a reparse point is to the program.
enum { ORDINARY, SYMBOLIC_LINK, NOT_ENTERED };

// A directory symbolic link is left out, as a link to a directory is on
// POSIX; a junction or a mount point (a Linux mount point under Wine) is
// listed but never entered; other reparse points (deduplicated or cloud
// directories) are ordinary directories. The tag is the one the listing
// gave, or else the one the directory itself gives, opened as it is: Wine
// lists no tags, and opens a Linux symbolic link as its target.
int reparse_kind(HANDLE directory, const wchar_t *name, size_t length, ULONG tag)
{
    if (tag == 0) {
        HANDLE h = open_in(directory, name, length, FILE_READ_ATTRIBUTES,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
        if (h == INVALID_HANDLE_VALUE)
            return NOT_ENTERED;
        FILE_ATTRIBUTE_TAG_INFO info;
        bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
        CloseHandle(h);
        if (!known)
            return NOT_ENTERED;
        if (!(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return SYMBOLIC_LINK;   // followed on opening
        tag = info.ReparseTag;
    }
    if (tag == IO_REPARSE_TAG_SYMLINK)
        return SYMBOLIC_LINK;
    return tag & NAME_SURROGATE ? NOT_ENTERED : ORDINARY;
}

// The system's description of one entry, as the directory lists it.
struct listed_entry {
    const wchar_t *name;
    size_t length;
    DWORD attributes;
    ULONG tag;   // the reparse tag, where the system gives it
    uint64_t id;
    file_size_t size;
    ULONGLONG written;
};

// Fills `e` from the entry the system found in the open `directory`.
// Returns false for what is never listed: a directory symbolic link (no
// loops, nothing counted twice), and devices. A symbolic link to a file
// is listed as its target: its attributes, size, time and file ID, when
// the target can be opened; a link whose target is missing is left as
// itself (and cannot be read).
bool describe(HANDLE directory, listed_entry *found, entry *e)
{
    if (found->attributes & FILE_ATTRIBUTE_DEVICE)
        return false;
    bool is_directory = found->attributes & FILE_ATTRIBUTE_DIRECTORY;
    bool reparse = found->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    e->unusable = holds_separator(found->name, found->length);
    if (is_directory && reparse && !e->unusable) {
        int kind = reparse_kind(directory, found->name, found->length, found->tag);
        if (kind == SYMBOLIC_LINK)
            return false;
        e->unusable = kind == NOT_ENTERED;
    }
    if (!is_directory && reparse && !e->unusable &&
        (found->tag == 0 || (found->tag & NAME_SURROGATE))) {
        HANDLE h = open_in(directory, found->name, found->length, FILE_READ_ATTRIBUTES, 0);
        handle_facts target;
        if (h != INVALID_HANDLE_VALUE && facts_of(h, &target) &&
            !(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            found->attributes = target.attributes;
            found->size = target.size;
            found->written = target.written;
            found->id = target.id;
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    // The system keeps the DOS bits at the DOS positions.
    e->attrib = (uint8_t)(found->attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                                               ATTR_DIRECTORY | ATTR_ARCHIVE));
    e->size = is_directory ? 0 : found->size;
    e->id = found->id;
    e->written = found->written;
    pack_time(found->written, &e->date, &e->time);
    return true;
}

// Failures of opening a directory named by its path that mean there is no
// such directory (or drive).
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

// The entry the search of `listed` delivered last, when `listed` is that
// search's record; else null.
const entry *delivered(const find_record *listed, search **s_out)
{
    search *s = listed ? (search *)listed->search : nullptr;
    if (!s || s->next == 0 || s->next > s->count || !s->directory ||
        s->directory == INVALID_HANDLE_VALUE)
        return nullptr;
    const entry *e = &s->entries[s->next - 1];
    if (strcmp(s->names + e->name, listed->name) != 0)
        return nullptr;
    *s_out = s;
    return e;
}

// Tells whether the open `h` is still the entry `e` that was listed: the
// same file ID where the system gives one, else the same size, time of the
// last write and attributes.
bool is_entry(HANDLE h, const entry &e, bool is_directory)
{
    handle_facts now;
    if (!facts_of(h, &now) || !(now.attributes & FILE_ATTRIBUTE_DIRECTORY) != !is_directory)
        return false;
    if (e.id != 0)
        return now.id == e.id;
    if (is_directory)
        return true;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return now.size == e.size && now.written == e.written &&
           (now.attributes & kept) == (DWORD)(e.attrib & kept);
}

// The directory of a search: a subdirectory is opened in its parent, held
// by the parent's search, by the name it was listed with, never through a
// link, and must still be the directory listed; a directory named on the
// command line is opened by its path (a link there is followed).
int open_directory(const char *dir, const find_record *listed, HANDLE *out)
{
    search *parent;
    const entry *e = delivered(listed, &parent);
    if (e) {
        if (e->unusable || !(e->attrib & ATTR_DIRECTORY))
            return FIND_UNREADABLE;
        const wchar_t *name = parent->wides + e->wide;
        HANDLE h = open_in(parent->directory, name, wcslen(name),
                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                               FILE_OPEN_FOR_BACKUP_INTENT);
        if (h == INVALID_HANDLE_VALUE)
            return FIND_UNREADABLE;
        FILE_ATTRIBUTE_TAG_INFO tag;
        bool link = !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
                    ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     (tag.ReparseTag & NAME_SURROGATE));
        if (link || !is_entry(h, *e, true)) {
            CloseHandle(h);
            return FIND_UNREADABLE;
        }
        *out = h;
        return FIND_OK;
    }
    wchar_t path[windows::SYSTEM_PATH];
    if (!windows::system_path(dir, path))
        return FIND_UNREADABLE;
    HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return is_missing(GetLastError()) ? FIND_NONE : FIND_UNREADABLE;
    handle_facts facts;
    if (!facts_of(h, &facts) || !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return FIND_NONE;
    }
    // A subdirectory listed by a search that is not at hand: it must at
    // least not have become a link.
    if (listed && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        return FIND_UNREADABLE;
    }
    *out = h;
    return FIND_OK;
}

// One batch of a directory's entries, as the system returns them.
alignas(8) unsigned char batch[64 * 1024];

// Reads the directory `dir` whole, sorted by name.
int read_directory(const char *dir, const find_record *listed, search *s)
{
    int status = open_directory(dir, listed, &s->directory);
    if (status != FIND_OK)
        return status;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (status == FIND_OK) {
        if (!GetFileInformationByHandleEx(s->directory, kind, batch, sizeof batch)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                status = FIND_UNREADABLE;
            break;
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const FILE_ID_BOTH_DIR_INFO *info = (const FILE_ID_BOTH_DIR_INFO *)(batch + at);
            listed_entry found = {info->FileName, info->FileNameLength / sizeof(wchar_t),
                                  info->FileAttributes,
                                  (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                      ? info->EaSize
                                      : 0,
                                  (uint64_t)info->FileId.QuadPart,
                                  (file_size_t)info->EndOfFile.QuadPart,
                                  (ULONGLONG)info->LastWriteTime.QuadPart};
            wchar_t wide[256];
            char name[NAME_BUFFER];
            bool named = found.length > 0 && found.length < 256;
            if (named) {
                memcpy(wide, found.name, found.length * sizeof(wchar_t));
                wide[found.length] = L'\0';
                named = windows::to_utf8(wide, name, sizeof name);
            }
            entry e;
            if (named && !is_dot_entry(name) && describe(s->directory, &found, &e) &&
                !add_entry(s, name, found.name, found.length, e)) {
                status = FIND_UNREADABLE;
                break;
            }
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
    if (status == FIND_OK && s->count > 1) {
        sorting_names = s->names;
        qsort(s->entries, s->count, sizeof(entry), by_name);
    }
    return status;
}

// Delivers the next entry that matches the search's mask and attributes.
int deliver(find_record *record)
{
    search *s = (search *)record->search;
    const entry *found = nullptr;
    while (!found && s && s->next < s->count) {
        const entry &e = s->entries[s->next++];
        if (mask_matches(s->mask, s->names + e.name) && wanted(e.attrib, s->attributes))
            found = &e;
    }
    if (!found)
        return FIND_NONE;
    const entry &e = *found;
    record->attrib = e.attrib;
    record->date = e.date;
    record->time = e.time;
    record->size = e.size;
    record->device = 0;
    record->inode = e.id;
    const char *name = s->names + e.name;
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

}  // namespace

void *windows::open_listed_file(const find_record *listed, bool *from_search)
{
    search *s;
    const entry *e = delivered(listed, &s);
    *from_search = e != nullptr;
    if (!e || e->unusable || (e->attrib & ATTR_DIRECTORY))
        return INVALID_HANDLE_VALUE;
    const wchar_t *name = s->wides + e->wide;
    HANDLE h = open_in(s->directory, name, wcslen(name), GENERIC_READ,
                       FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
    if (h != INVALID_HANDLE_VALUE && !is_entry(h, *e, false)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

namespace {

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

namespace {

// The scan searches each subdirectory twice in a row, for its files and
// then for its subdirectories: the last search that ended is kept,
// directory and entries, and taken again when the next search is of the
// same entry of the same parent's search. Every search that ends takes
// the place of the one kept, so the parent of the one kept is still open.
search *kept;

search *take_kept(const find_record *listed)
{
    search *s = kept, *parent = nullptr;
    kept = nullptr;
    if (!s)
        return nullptr;
    if (!delivered(listed, &parent) || s->parent != parent ||
        s->parent_entry != parent->next - 1) {
        free_search(s);
        return nullptr;
    }
    s->next = 0;
    return s;
}

}  // namespace

int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record)
{
    search *s = take_kept(listed);
    int status = FIND_OK;
    if (!s) {
        s = (search *)calloc(1, sizeof(search));
        if (!s) {
            record->search = nullptr;
            return FIND_UNREADABLE;
        }
        search *parent;
        if (delivered(listed, &parent)) {
            s->parent = parent;
            s->parent_entry = parent->next - 1;
        }
        status = read_directory(dir, listed, s);
        s->complete = status == FIND_OK;
    }
    s->mask = mask;
    s->attributes = attributes;
    record->search = s;
    return status == FIND_OK ? deliver(record) : status;
}

int find_next(find_record *record)
{
    return deliver(record);
}

void find_close(find_record *record)
{
    search *s = (search *)record->search;
    record->search = nullptr;
    free_search(kept);
    kept = nullptr;
    if (s && s->complete && s->parent)
        kept = s;
    else
        free_search(s);
}

// One file at a time, read by the caller.
int file_crc_ahead(const char *, const find_record *, uint32_t *)
{
    return -1;
}

void find_plan(const scan_plan *)
{
}

void find_end(void)
{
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
            line[n++] = p == 1 ? shown_char(*c) : *c;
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
    for (int i = 1; i < r.argc; i++) {
        mend_final_quote(r.argv[i]);
        drop_system_prefix(r.argv[i]);
    }
    run_on_large_stack(&r);
    bool closed_pipe = write_error == ERROR_BROKEN_PIPE || write_error == ERROR_NO_DATA ||
                       write_error == ERROR_PIPE_NOT_CONNECTED;
    if (r.status == 1 && write_error != 0 && !closed_pipe)
        error_line("folvane: cannot write the report", write_error, false);
    return r.status;
}
