// What the Windows tests ask of the system that Wine's own tools do not
// offer, or not reliably:
//
//   wine_helper attrib PATH [+r] [+h] [+s]   sets exactly these attributes
//   wine_helper junction LINK TARGET         makes LINK a junction to TARGET
//   wine_helper lock PATH PROGRAM [ARG...]   holds PATH open, shared with
//                                            no one, while PROGRAM runs
//
// Paths are given as Windows paths (UTF-8 on the command line is not
// needed: the tests name these files in ASCII). Exit status: 0 done (for
// lock: PROGRAM's status), 2 the system refused, with its error code on
// standard error, 64 a bad command line.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

int refused(const char *what)
{
    fprintf(stderr, "wine_helper: %s: system error %lu\n", what, (unsigned long)GetLastError());
    return 2;
}

int set_attributes(int argc, wchar_t **argv)
{
    DWORD attributes = 0;
    for (int i = 3; i < argc; i++) {
        if (wcscmp(argv[i], L"+r") == 0)
            attributes |= FILE_ATTRIBUTE_READONLY;
        else if (wcscmp(argv[i], L"+h") == 0)
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        else if (wcscmp(argv[i], L"+s") == 0)
            attributes |= FILE_ATTRIBUTE_SYSTEM;
        else
            return 64;
    }
    DWORD now = GetFileAttributesW(argv[2]);
    if (now == INVALID_FILE_ATTRIBUTES)
        return refused("GetFileAttributesW");
    if (attributes == 0 && !(now & FILE_ATTRIBUTE_DIRECTORY))
        attributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(argv[2], attributes))
        return refused("SetFileAttributesW");
    DWORD after = GetFileAttributesW(argv[2]);
    DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (after == INVALID_FILE_ATTRIBUTES || (after & kept) != (attributes & kept)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return refused("attributes not kept");
    }
    return 0;
}

// A junction: a mount-point reparse point on an empty directory, whose
// data holds the target's NT path and the name to print.
int make_junction(wchar_t *link, wchar_t *target)
{
    wchar_t full[MAX_PATH], nt[MAX_PATH + 8];
    if (!GetFullPathNameW(target, MAX_PATH, full, nullptr))
        return refused("GetFullPathNameW");
    swprintf(nt, MAX_PATH + 8, L"\\??\\%ls", full);
    if (!CreateDirectoryW(link, nullptr))
        return refused("CreateDirectoryW");
    HANDLE h = CreateFileW(link, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return refused("CreateFileW");
    size_t nt_bytes = wcslen(nt) * sizeof(wchar_t), full_bytes = wcslen(full) * sizeof(wchar_t);
    unsigned char buffer[4096] = {};
    struct mount_point {
        DWORD tag;
        WORD data_length, reserved;
        WORD substitute_offset, substitute_length, print_offset, print_length;
        wchar_t names[1];
    } *m = (mount_point *)buffer;
    m->tag = IO_REPARSE_TAG_MOUNT_POINT;
    m->substitute_offset = 0;
    m->substitute_length = (WORD)nt_bytes;
    m->print_offset = (WORD)(nt_bytes + sizeof(wchar_t));
    m->print_length = (WORD)full_bytes;
    memcpy(m->names, nt, nt_bytes + sizeof(wchar_t));
    memcpy((char *)m->names + m->print_offset, full, full_bytes + sizeof(wchar_t));
    m->data_length = (WORD)(8 + m->print_offset + full_bytes + sizeof(wchar_t));
    DWORD done;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer, 8 + m->data_length, nullptr, 0,
                              &done, nullptr);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        RemoveDirectoryW(link);
        SetLastError(error);
        return refused("FSCTL_SET_REPARSE_POINT");
    }
    DWORD a = GetFileAttributesW(link);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return refused("the junction is not a reparse point");
    }
    return 0;
}

// Appends `argument` to `line`, quoted as CommandLineToArgvW splits it:
// backslashes are doubled where a quote follows them, the argument's own
// quotes are escaped.
void append_argument(wchar_t *line, size_t size, const wchar_t *argument)
{
    size_t n = wcslen(line);
    if (n > 0)
        line[n++] = L' ';
    line[n++] = L'"';
    for (const wchar_t *c = argument;; c++) {
        size_t backslashes = 0;
        while (*c == L'\\') {
            backslashes++;
            c++;
        }
        bool quote_follows = *c == L'\0' || *c == L'"';
        for (size_t i = 0; i < (quote_follows ? 2 * backslashes : backslashes) && n + 4 < size; i++)
            line[n++] = L'\\';
        if (*c == L'\0')
            break;
        if (*c == L'"' && n + 4 < size)
            line[n++] = L'\\';
        if (n + 4 < size)
            line[n++] = *c;
    }
    line[n++] = L'"';
    line[n] = L'\0';
}

int run_with_lock(int argc, wchar_t **argv)
{
    HANDLE h = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return refused("CreateFileW");
    // Another open must now fail, or the test would prove nothing.
    HANDLE second = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
        SetLastError(ERROR_NOT_SUPPORTED);
        return refused("a file opened without sharing can still be opened");
    }
    static wchar_t line[32768];
    for (int i = 3; i < argc; i++)
        append_argument(line, sizeof line / sizeof line[0], argv[i]);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child))
        return refused("CreateProcessW");
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(h);
    return (int)status;
}

}  // namespace

int main()
{
    int argc;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3)
        return 64;
    if (wcscmp(argv[1], L"attrib") == 0)
        return set_attributes(argc, argv);
    if (wcscmp(argv[1], L"junction") == 0 && argc == 4)
        return make_junction(argv[2], argv[3]);
    if (wcscmp(argv[1], L"lock") == 0 && argc >= 4)
        return run_with_lock(argc, argv);
    return 64;
}
