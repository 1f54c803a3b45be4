// Paths on Windows: texts between the program's UTF-8 and the system's
// UTF-16, and the system's form of a path. Every path goes to the system as
// "\\?\X:\..." or "\\?\UNC\...", so that paths longer than 260 characters
// work and names are never rewritten (windows_internal.h).

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

bool to_wide(const char *text, wchar_t *out, size_t size)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, (int)size);
    return n > 0;
}

}  // namespace

bool windows::is_slash(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

namespace {

using windows::is_slash;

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

