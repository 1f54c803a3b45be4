// Drives and current directories on Windows. Drives and one current
// directory per drive are the system's own: the current drive's is the
// process's current directory, the others' are the "=X:" environment
// entries that the command interpreter keeps and GetFullPathNameW reads.

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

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
