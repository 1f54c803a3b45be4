// The file system operations of fs.h on Windows, on the system's own calls.
//
// A directory is listed whole with GetFileInformationByHandleEx (names,
// attributes, times and file IDs, a batch at a time). An entry of a
// directory held open is opened relative to that handle, by the name it
// was listed with (the system's NtCreateFile: the W calls take only paths),
// and checked to be what was listed: its file ID where the system gives
// one, else its size, time and attributes. So a name is never taken for a
// path. Opening relative to the directory also spares Windows the walk
// down every directory of a deep path (Wine's server still takes it). A
// listed directory opened by its path is opened as it is (a link or a
// junction at its end is not followed, and is never the one listed) and
// checked by its file ID; so a subdirectory is never entered through a
// link.
//
// A junction or a mount point is never entered, so every subdirectory
// opened lies on the volume of the directory that listed it: the volume
// is asked for once, when a directory named on the command line is
// opened, and handed down. Whether a directory's times change when an
// entry is added, removed or renamed is the file system's: NTFS and ReFS
// change them, FAT does not; a listing made earlier is taken for a new
// one only where they do.
//
// Files are opened for asynchronous reads, each read at the offset it
// names, so that pieces of one file are read on several threads at once
// (on a handle opened for synchronous reads the system would take them one
// at a time).

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#include <psapi.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/windows_internal.h"

namespace {

using fs::outcome;

// --- Times --------------------------------------------------------------------

// The zone's rule for `year` (its offset and daylight saving time that
// year, as far as the system keeps the zone's history), or null for the
// system's current rule. The last year asked for is kept, by each thread.
const TIME_ZONE_INFORMATION *zone_rule(WORD year)
{
    static struct zone_read {
        DYNAMIC_TIME_ZONE_INFORMATION zone;
        bool known;
        zone_read() { known = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID; }
    } zone;   // read once, by the first thread that asks
    thread_local WORD rule_year;
    thread_local bool have_rule;
    thread_local TIME_ZONE_INFORMATION rule;
    if (!zone.known)
        return nullptr;
    if (rule_year != year) {
        rule_year = year;
        have_rule = GetTimeZoneInformationForYear(year, &zone.zone, &rule);
    }
    return have_rule ? &rule : nullptr;
}

// DOS packs local time from 1980 to 2107; outside that range the nearest
// end is shown. The local time is the one that held on that date by the
// zone's rule for that year, as the system keeps it (not today's offset,
// which FileTimeToLocalFileTime would apply). A time the system cannot
// convert is placed by its own value: before 1601 (negative, as Wine shows
// such Linux times) or in the first years it is early, else late. Files of
// a tree often share their times: each thread keeps its last conversion.
void pack_time(ULONGLONG value, uint16_t *date, uint16_t *time)
{
    thread_local bool known;
    thread_local ULONGLONG known_when;
    thread_local uint16_t known_date, known_time;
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
    if (converted)
        pack_dos_time(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                      local.wSecond, date, time);
    else   // placed by its own value: before 1601 or in the first years early, else late
        pack_dos_time(!split || (LONGLONG)value < 0 || utc.wYear < DOS_FIRST_YEAR ? 0
                                                                               : DOS_LAST_YEAR + 1,
                      1, 1, 0, 0, 0, date, time);
    known = true;
    known_when = value;
    known_date = *date;
    known_time = *time;
}

// --- The system's own calls ---------------------------------------------------

typedef NTSTATUS(NTAPI *create_file_call)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI *query_file_call)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                         FILE_INFORMATION_CLASS);

// Opening a name relative to a directory and asking a handle for its file
// ID: calls of ntdll that the W calls do not offer, looked up once.
struct nt_calls {
    create_file_call create_file;
    query_file_call query_file;
};

const nt_calls &nt()
{
    static const nt_calls calls = [] {
        nt_calls found = {nullptr, nullptr};
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll) {
            found.create_file = (create_file_call)(void (*)(void))GetProcAddress(ntdll,
                                                                                 "NtCreateFile");
            found.query_file = (query_file_call)(void (*)(void))GetProcAddress(
                ntdll, "NtQueryInformationFile");
        }
        return found;
    }();
    return calls;
}

// What a failed call means to the program, by the system's status codes.
outcome outcome_of_status(NTSTATUS status)
{
    switch ((ULONG)status) {
    case 0xC0000034:   // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000003A:   // STATUS_OBJECT_PATH_NOT_FOUND
    case 0xC000000F:   // STATUS_NO_SUCH_FILE
    case 0xC0000056:   // STATUS_DELETE_PENDING
        return outcome::absent;
    case 0xC0000103:   // STATUS_NOT_A_DIRECTORY
    case 0xC00000BA:   // STATUS_FILE_IS_A_DIRECTORY
        return outcome::not_listed;
    case 0xC000009A:   // STATUS_INSUFFICIENT_RESOURCES
    case 0xC0000017:   // STATUS_NO_MEMORY
    case 0xC000011F:   // STATUS_TOO_MANY_OPENED_FILES
    case 0xC000012D:   // STATUS_COMMITMENT_LIMIT
        return outcome::short_of_resources;
    default:
        return outcome::failed;
    }
}

// The same for the error a W call left.
outcome outcome_of_error(DWORD error)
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
        return outcome::absent;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
        return outcome::short_of_resources;
    default:
        return outcome::failed;
    }
}

// Opens the entry `name` (`length` units) of the directory `directory`, by
// that name only: the name is never a path, so nothing but that entry of
// that directory is opened. `options` are NtCreateFile's; the handle is
// for synchronous calls only when they hold FILE_SYNCHRONOUS_IO_NONALERT.
outcome open_in(HANDLE directory, const wchar_t *name, size_t length, ACCESS_MASK access,
                ULONG options, HANDLE *out)
{
    create_file_call call = nt().create_file;
    if (!call)
        return outcome::failed;
    if (length == 0 || length > 255)
        return outcome::not_listed;
    UNICODE_STRING text;
    text.Buffer = (PWSTR)name;
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = call(&h, access | SYNCHRONIZE, &where, &io, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                           options, nullptr, 0);
    if (status < 0 || !h)
        return outcome_of_status(status);
    *out = h;
    return outcome::ok;
}

// What an open handle says of its file: attributes, size, times and file
// ID. Asked without the volume's serial number, which
// GetFileInformationByHandle adds and Wine fetches from another process
// on every call.
struct handle_facts {
    DWORD attributes;
    file_size_t size;
    ULONGLONG written, changed;
    uint64_t id;
};

bool facts_of(HANDLE h, handle_facts *out)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    query_file_call query = nt().query_file;
    if (!query || query(h, &io, &internal, sizeof internal, FileInternalInformation) < 0 ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    out->attributes = basic.FileAttributes;
    out->size = (file_size_t)standard.EndOfFile.QuadPart;
    out->written = (ULONGLONG)basic.LastWriteTime.QuadPart;
    out->changed = (ULONGLONG)basic.ChangeTime.QuadPart;
    out->id = (uint64_t)internal.IndexNumber.QuadPart;
    return true;
}

// --- Volumes ------------------------------------------------------------------

// The serial number of the volume that holds the open `h`, or 0 where the
// system does not tell.
uint64_t volume_of(HANDLE h)
{
    FILE_ID_INFO info;
    if (!GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info))
        return 0;
    return info.VolumeSerialNumber;
}

// Whether the file system of the volume of `h` changes a directory's
// times when an entry is added, removed or renamed. Asked once a volume;
// where the volume is not known (0), taken as not.
bool keeps_directory_times(HANDLE h, uint64_t volume)
{
    if (volume == 0)
        return false;
    enum { KNOWN = 16 };
    static SRWLOCK lock = SRWLOCK_INIT;
    static struct {
        uint64_t volume;
        bool keeps;
    } known[KNOWN];
    static size_t count;
    AcquireSRWLockShared(&lock);
    for (size_t i = 0; i < count; i++) {
        if (known[i].volume == volume) {
            bool keeps = known[i].keeps;
            ReleaseSRWLockShared(&lock);
            return keeps;
        }
    }
    ReleaseSRWLockShared(&lock);
    wchar_t name[MAX_PATH + 1];
    bool keeps = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, name,
                                               MAX_PATH + 1) &&
                 (wcscmp(name, L"NTFS") == 0 || wcscmp(name, L"ReFS") == 0);
    AcquireSRWLockExclusive(&lock);
    if (count < KNOWN)
        known[count++] = {volume, keeps};
    ReleaseSRWLockExclusive(&lock);
    return keeps;
}

// --- Held directories ---------------------------------------------------------

// A directory held open for listing and for opening its entries.
struct held_directory {
    HANDLE handle;
    uint64_t volume;
    bool keeps_times;   // see keeps_directory_times
};

held_directory *held(fs::directory_handle d)
{
    return (held_directory *)d.value;
}

// Makes the handle of the open directory `h`, facts as `facts` says;
// closes `h` when memory runs out.
outcome hold(HANDLE h, const handle_facts &facts, uint64_t volume, bool keeps_times,
             fs::directory_handle *out, fs::directory_state *state)
{
    held_directory *d = (held_directory *)malloc(sizeof(held_directory));
    if (!d) {
        CloseHandle(h);
        return outcome::short_of_resources;
    }
    *d = {h, volume, keeps_times};
    out->value = (intptr_t)d;
    state->id = {volume, facts.id, facts.id != 0};
    state->stamp[0] = facts.written;
    state->stamp[1] = facts.changed;
    state->stamped = keeps_times;
    return outcome::ok;
}

const ULONG NAME_SURROGATE = 0x20000000;   // the tag bit of links, as IsReparseTagNameSurrogate

// Tells whether the directory `h`, opened as it is, is no link nor
// junction put in the place of the one listed.
outcome not_a_link(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return outcome::failed;
    bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                (tag.ReparseTag & NAME_SURROGATE);
    return link ? outcome::not_listed : outcome::ok;
}

// Tells whether the open `h` is still the entry `listed`: a regular file
// or a directory as listed, with the same file ID where the system gives
// one, else (a file) the same size, time of the last write and
// attributes.
outcome check_listed(HANDLE h, const fs::entry &listed)
{
    bool is_directory = listed.attrib & ATTR_DIRECTORY;
    handle_facts now;
    if (!facts_of(h, &now))
        return outcome::failed;
    if (!(now.attributes & FILE_ATTRIBUTE_DIRECTORY) != !is_directory)
        return outcome::not_listed;
    if (listed.id.kept)
        return now.id == listed.id.file ? outcome::ok : outcome::not_listed;
    if (is_directory)
        return outcome::ok;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return now.size == listed.size && now.written == listed.written &&
                   (now.attributes & kept) == (DWORD)(listed.attrib & kept)
               ? outcome::ok
               : outcome::not_listed;
}

// The name to open an entry by: the UTF-16 name the listing gave (the
// bytes list_directory handed out, ending with a zero unit, at any
// address), or else `name` converted. Returns its length in units, or 0.
size_t wide_name(const char *name, const void *system_name, wchar_t (&out)[256])
{
    if (system_name) {
        const unsigned char *bytes = (const unsigned char *)system_name;
        for (size_t n = 0; n < 256; n++) {
            memcpy(&out[n], bytes + n * sizeof(wchar_t), sizeof(wchar_t));
            if (out[n] == L'\0')
                return n;
        }
        return 0;
    }
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out, 256);
    return n > 1 ? (size_t)(n - 1) : 0;
}

// --- Listing ------------------------------------------------------------------

// A name the system listed that cannot stand for itself in a path: it
// holds a separator (Linux allows '\', and Wine shows it), so that joined
// to its directory it would name something else.
bool holds_separator(const wchar_t *name, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (windows::is_slash(name[i]))
            return true;
    return false;
}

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
        HANDLE h;
        if (open_in(directory, name, length, FILE_READ_ATTRIBUTES,
                    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                        FILE_SYNCHRONOUS_IO_NONALERT,
                    &h) != outcome::ok)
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

// Fills `e` from the entry the system found in the held directory `d`.
// Returns false for what is never listed: a directory symbolic link (no
// loops, nothing counted twice), and devices. A symbolic link to a file
// is described as its target: its attributes, size, time and file ID,
// when the target can be opened; a link whose target is missing is left
// as itself (and cannot be read).
bool describe(const held_directory *d, listed_entry *found, fs::entry *e)
{
    if (found->attributes & FILE_ATTRIBUTE_DEVICE)
        return false;
    bool is_directory = found->attributes & FILE_ATTRIBUTE_DIRECTORY;
    bool reparse = found->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    bool unusable = holds_separator(found->name, found->length);
    if (is_directory && reparse && !unusable) {
        int kind = reparse_kind(d->handle, found->name, found->length, found->tag);
        if (kind == SYMBOLIC_LINK)
            return false;
        unusable = kind == NOT_ENTERED;
    }
    HANDLE h;
    if (!is_directory && reparse && !unusable &&
        (found->tag == 0 || (found->tag & NAME_SURROGATE)) &&
        open_in(d->handle, found->name, found->length, FILE_READ_ATTRIBUTES,
                FILE_SYNCHRONOUS_IO_NONALERT, &h) == outcome::ok) {
        handle_facts target;
        if (facts_of(h, &target) && !(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            found->attributes = target.attributes;
            found->size = target.size;
            found->written = target.written;
            found->id = target.id;
        }
        CloseHandle(h);
    }
    // The system keeps the DOS bits at the DOS positions.
    e->attrib = (uint8_t)(found->attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                                               ATTR_DIRECTORY | ATTR_ARCHIVE));
    e->flags = unusable ? fs::ENTRY_NEVER_OPENED : 0;
    e->size = is_directory ? 0 : found->size;
    e->id = {d->volume, found->id, found->id != 0};
    e->written = found->written;
    pack_time(found->written, &e->date, &e->time);
    return true;
}

// Hands one batch of a directory's entries, as the system returns them,
// to `sink`. Returns false when the sink had no memory.
bool deliver_batch(const held_directory *d, const unsigned char *batch, fs::entry_sink sink,
                   void *context)
{
    for (size_t at = 0;;) {
        const FILE_ID_BOTH_DIR_INFO *info = (const FILE_ID_BOTH_DIR_INFO *)(batch + at);
        listed_entry found = {info->FileName, info->FileNameLength / sizeof(wchar_t),
                              info->FileAttributes,
                              (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info->EaSize
                                                                                    : 0,
                              (uint64_t)info->FileId.QuadPart,
                              (file_size_t)info->EndOfFile.QuadPart,
                              (ULONGLONG)info->LastWriteTime.QuadPart};
        // The name with its zero unit: what opens the entry again.
        wchar_t wide[256];
        char name[NAME_BUFFER];
        bool named = found.length > 0 && found.length < 256;
        if (named) {
            memcpy(wide, found.name, found.length * sizeof(wchar_t));
            wide[found.length] = L'\0';
            named = windows::to_utf8(wide, name, sizeof name);
        }
        fs::entry e;
        if (named && !is_dot_entry(name) && describe(d, &found, &e) &&
            !sink(context, e, name, wide, (found.length + 1) * sizeof(wchar_t)))
            return false;
        if (info->NextEntryOffset == 0)
            return true;
        at += info->NextEntryOffset;
    }
}

enum { BATCH_SIZE = 64 * 1024 };

// The event each thread waits for its own reads on: made at its first
// read, kept in fiber-local storage and closed by the system when the
// thread ends. Never a thread_local object with a destructor: MinGW-w64's
// C++ runtime runs those through a winpthreads key, which it deletes when
// the process exits, taking winpthreads' lock of all keys for writing; a
// read hold of that lock left behind by the threads' ending (seen under
// Wine: one, with every other thread gone) then keeps the program from
// ending after its report, for ever. Null when no event can be had.
void WINAPI close_read_event(void *event)
{
    if (event)
        CloseHandle((HANDLE)event);
}

HANDLE read_event()
{
    static const DWORD slot = FlsAlloc(close_read_event);
    if (slot == FLS_OUT_OF_INDEXES)
        return nullptr;
    HANDLE event = (HANDLE)FlsGetValue(slot);
    if (event)
        return event;
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event && !FlsSetValue(slot, event)) {
        CloseHandle(event);
        return nullptr;
    }
    return event;
}

// The reads the calling thread found under way when ReadFile returned, so
// far, in fiber-local storage as a number (nothing to free). A read the
// system can answer from its cache it answers at once; one that needs the
// device it leaves under way on a handle opened for asynchronous reads,
// and the thread then waits for it (see fs::thread_waits).
DWORD waits_slot()
{
    static const DWORD slot = FlsAlloc(nullptr);
    return slot;
}

// The thread's waits so far (0 where no slot could be had).
DWORD waits_of_thread()
{
    DWORD slot = waits_slot();
    return slot == FLS_OUT_OF_INDEXES ? 0 : (DWORD)(uintptr_t)FlsGetValue(slot);
}

void count_wait()
{
    DWORD slot = waits_slot();
    if (slot != FLS_OUT_OF_INDEXES)
        FlsSetValue(slot, (void *)((uintptr_t)FlsGetValue(slot) + 1));
}

// Reads `want` bytes (at most) of `h` at `offset` into `buffer` through
// the event `done`, waiting for them: true and `*got` (0 at the end of the
// file), or false with the system's error. A read left under way counts
// as one of the thread's waits on the device.
bool read_at(HANDLE h, HANDLE done, uint64_t offset, void *buffer, DWORD want, DWORD *got)
{
    OVERLAPPED where = {};
    where.Offset = (DWORD)offset;
    where.OffsetHigh = (DWORD)(offset >> 32);
    // The event's lowest bit set: no completion is posted to a port (none
    // is used), which under Wine spares a call to its server each read.
    where.hEvent = (HANDLE)((uintptr_t)done | 1);
    *got = 0;
    if (ReadFile(h, buffer, want, got, &where))
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    // Wine reports every read of a file as pending, done already: only a
    // read still under way is a wait.
    if (!HasOverlappedIoCompleted(&where))
        count_wait();
    return GetOverlappedResult(h, &where, got, TRUE);
}

}  // namespace

outcome fs::open_directory(const char *path, const entry *listed, directory_handle *out,
                           directory_state *state)
{
    if (listed && ((listed->flags & ENTRY_NEVER_OPENED) || !(listed->attrib & ATTR_DIRECTORY)))
        return outcome::not_listed;
    wchar_t wide[windows::SYSTEM_PATH];
    if (!windows::system_path(path, wide))
        return outcome::failed;
    // A listed directory is opened as it is, a link in its place not
    // followed; a directory named on the command line may be a link.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (listed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A listed name the system will not take in a path (Linux allows
        // more than Windows) is there, but cannot be read.
        if (listed && (error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY))
            return outcome::failed;
        return outcome_of_error(error);
    }
    handle_facts facts;
    outcome o = facts_of(h, &facts) ? outcome::ok : outcome::failed;
    if (o == outcome::ok && !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY))
        o = listed ? outcome::not_listed : outcome::absent;
    if (o == outcome::ok && listed)
        o = not_a_link(h);
    // A listed directory must be the one listed where the system gives
    // file IDs. It lies on the volume of the directory that listed it, as
    // every directory entered does: the volume is asked for only for a
    // directory named on the command line (Wine takes 2 ms to tell it).
    if (o == outcome::ok && listed && listed->id.kept && facts.id != listed->id.file)
        o = outcome::not_listed;
    uint64_t volume = listed ? listed->id.volume : o == outcome::ok ? volume_of(h) : 0;
    if (o != outcome::ok) {
        CloseHandle(h);
        return o;
    }
    return hold(h, facts, volume, keeps_directory_times(h, volume), out, state);
}

outcome fs::open_subdirectory(directory_handle parent, const char *name, const char *system_name,
                              const entry &listed, directory_handle *out, directory_state *state)
{
    if ((listed.flags & ENTRY_NEVER_OPENED) || !(listed.attrib & ATTR_DIRECTORY))
        return outcome::not_listed;
    wchar_t wide[256];
    size_t length = wide_name(name, system_name, wide);
    HANDLE h;
    outcome o = open_in(held(parent)->handle, wide, length,
                        FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                            FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                        &h);
    if (o != outcome::ok)
        return o;
    handle_facts facts;
    o = facts_of(h, &facts) ? not_a_link(h) : outcome::failed;
    if (o == outcome::ok)
        o = check_listed(h, listed);
    if (o != outcome::ok) {
        CloseHandle(h);
        return o;
    }
    const held_directory *p = held(parent);
    return hold(h, facts, p->volume, p->keeps_times, out, state);
}

void fs::close_directory(directory_handle d)
{
    held_directory *h = held(d);
    if (h) {
        CloseHandle(h->handle);
        free(h);
    }
}

outcome fs::list_directory(directory_handle d, entry_sink sink, void *context)
{
    const held_directory *h = held(d);
    unsigned char *batch = (unsigned char *)malloc(BATCH_SIZE);
    if (!batch)
        return outcome::short_of_resources;
    outcome o = outcome::ok;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (o == outcome::ok) {
        if (!GetFileInformationByHandleEx(h->handle, kind, batch, BATCH_SIZE)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                o = outcome_of_error(error) == outcome::short_of_resources
                        ? outcome::short_of_resources
                        : outcome::failed;
            break;
        }
        kind = FileIdBothDirectoryInfo;
        if (!deliver_batch(h, batch, sink, context))
            o = outcome::short_of_resources;
    }
    free(batch);
    return o;
}

outcome fs::open_file(directory_handle dir, const char *name, const void *system_name,
                      const entry &listed, file_handle *out)
{
    if ((listed.flags & ENTRY_NEVER_OPENED) || (listed.attrib & ATTR_DIRECTORY))
        return outcome::not_listed;
    wchar_t wide[256];
    size_t length = wide_name(name, system_name, wide);
    HANDLE h;
    outcome o = open_in(held(dir)->handle, wide, length, GENERIC_READ,
                        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, &h);
    if (o != outcome::ok)
        return o;
    // Only files on a disk are read: whatever else a name may open (a
    // device, a pipe) is never waited on.
    o = GetFileType(h) != FILE_TYPE_DISK ? outcome::not_listed : check_listed(h, listed);
    if (o != outcome::ok) {
        CloseHandle(h);
        return o;
    }
    out->value = (intptr_t)h;
    return outcome::ok;
}

outcome fs::open_file_path(const char *path, const entry *listed, file_handle *out,
                           file_size_t *size)
{
    if (listed && !listed->id.kept)
        return outcome::not_listed;   // it could not be told from another file
    wchar_t wide[windows::SYSTEM_PATH];
    if (!windows::system_path(path, wide))
        return outcome::failed;
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return outcome_of_error(GetLastError());
    handle_facts facts;
    outcome o = outcome::ok;
    if (GetFileType(h) != FILE_TYPE_DISK)
        o = outcome::not_listed;
    else if (listed)
        o = check_listed(h, *listed);
    else if (!facts_of(h, &facts))
        o = outcome::failed;
    else if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY)
        o = outcome::not_listed;
    else if (size)
        *size = facts.size;
    if (o != outcome::ok) {
        CloseHandle(h);
        return o;
    }
    out->value = (intptr_t)h;
    return outcome::ok;
}

void fs::close_file(file_handle f)
{
    CloseHandle((HANDLE)f.value);
}

outcome fs::read_range(file_handle f, uint64_t offset, void *buffer, size_t length)
{
    HANDLE done = read_event();
    if (!done)
        return outcome::short_of_resources;
    HANDLE h = (HANDLE)f.value;
    unsigned char *at = (unsigned char *)buffer;
    while (length > 0) {
        DWORD want = length < (1u << 30) ? (DWORD)length : (1u << 30), got = 0;
        // A failed read (a locked range, a device error) and an end before
        // the bytes asked for both mean those bytes cannot be read.
        if (!read_at(h, done, offset, at, want, &got)) {
            outcome why = outcome_of_error(GetLastError());
            return why == outcome::short_of_resources ? why : outcome::failed;
        }
        if (got == 0)
            return outcome::failed;
        at += got;
        offset += got;
        length -= got;
    }
    return outcome::ok;
}

// By reads of a few bytes at the range's start, middle and end: the system
// answers a read from its cache at once and leaves one that needs the
// device under way (Microsoft's article 156932, "Asynchronous disk I/O
// appears as synchronous": a read the cache answers completes at once even
// on a handle opened for asynchronous reads). A read left under way is
// waited for (its bytes are read next anyway) and the range is then not
// cached. Under Wine every read is answered at once, so every range is
// cached there.
fs::cache_state fs::range_cached(file_handle f, uint64_t offset, uint64_t length)
{
    HANDLE done = read_event();
    if (!done)
        return cache_state::unknown;
    enum : DWORD { PROBE = 4096 };
    unsigned char probe[PROBE];
    const uint64_t end = offset + length;
    const uint64_t offsets[] = {offset, offset + length / 2,
                                end - offset > PROBE ? end - PROBE : offset};
    for (uint64_t at : offsets) {
        DWORD want = end - at < PROBE ? (DWORD)(end - at) : PROBE, got;
        if (want == 0)
            continue;
        DWORD before = waits_of_thread();
        if (!read_at((HANDLE)f.value, done, at, probe, want, &got))
            return cache_state::unknown;   // the read that follows tells why
        if (waits_of_thread() != before)
            return cache_state::not_cached;
    }
    return cache_state::cached;
}

void fs::will_read_sequentially(file_handle)
{
    // Said when the file was opened (FILE_SEQUENTIAL_ONLY).
}

bool fs::will_need(file_handle, uint64_t)
{
    return false;   // no such advice: the workers read one file each at a time
}

unsigned fs::usable_cpus()
{
    unsigned n = 0;
    DWORD_PTR process, system;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        n = (unsigned)__builtin_popcountll((unsigned long long)process);
    // Zero: the process has threads in several processor groups.
    unsigned all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (n == 0)
        n = all;
    // A job's hard cap on CPU time: its share of every processor.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate;
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP)) {
        unsigned capped = (unsigned)(((uint64_t)rate.CpuRate * all + 9999) / 10000);
        if (capped < n)
            n = capped;
    }
    return n ? n : 1;
}

fs::budget fs::resource_budget()
{
    // Handles have no limit a program meets; memory has one only where a
    // job sets it.
    budget b = {-1, -1};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
    PROCESS_MEMORY_COUNTERS_EX used;
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr) &&
        (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) &&
        K32GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&used,
                                sizeof used)) {
        size_t limit = job.ProcessMemoryLimit;
        size_t left = limit > used.PrivateUsage ? limit - used.PrivateUsage : 0;
        b.memory = (long)(left < (size_t)LONG_MAX ? left : (size_t)LONG_MAX);
    }
    return b;
}

// The reads the thread found under way when the system returned from
// ReadFile, and then waited for: a wait on the device and nothing else.
// What else was measured and why it was not taken: the thread's time on
// its CPU (GetThreadTimes) against the time a read took counts every wait
// as one on the device, a lock's and, under Wine, each call its server
// answers (there a warm run's opens and reads spent some 80 of 100 of
// their time off the CPU); and those times move by the clock's tick (10 to
// 16 ms), longer than a sample of cached reads takes. QueryThreadCycleTime
// fails under Wine. A listing waits uncounted: on Windows the reads of
// files, not listings, tell a cold device.
bool fs::thread_waits(long *count)
{
    DWORD slot = waits_slot();
    if (slot == FLS_OUT_OF_INDEXES)
        return false;
    *count = (long)waits_of_thread();
    return true;
}

long fs::times_throttled()
{
    return 0;
}
