#include "platform/mask_match.h"

#include <string.h>

namespace {

char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// Matches the first `mask_length` characters of `mask` against all of
// `name`. reach[j] says that the part of the mask done so far can match the
// first j characters of the name; one pass per mask character keeps the
// work at mask length times name length, whatever the mask.
bool glob(const char *mask, size_t mask_length, const char *name)
{
    enum { LIMIT = 4096 };
    size_t n = strlen(name);
    if (n + 1 > LIMIT)
        return false;
    bool reach[LIMIT], next[LIMIT];
    memset(reach, 0, n + 1);
    reach[0] = true;
    for (size_t i = 0; i < mask_length;) {
        memset(next, 0, n + 1);
        char m = mask[i];
        if (m == '*') {
            bool on = false;
            for (size_t j = 0; j <= n; j++)
                next[j] = on = on || reach[j];
            i++;
        } else if (m == '?') {
            size_t run = 0;
            while (i + run < mask_length && mask[i + run] == '?')
                run++;
            bool may_be_shorter = i + run == mask_length || mask[i + run] == '.';
            for (size_t j = 0; j <= n; j++) {
                if (!reach[j])
                    continue;
                // Each '?' takes one character other than a dot.
                size_t t = 0;
                while (t < run && j + t < n && name[j + t] != '.')
                    t++;
                if (t == run || may_be_shorter)
                    for (size_t k = may_be_shorter ? 0 : run; k <= t; k++)
                        next[j + k] = true;
            }
            i += run;
        } else {
            for (size_t j = 0; j < n; j++)
                if (reach[j] && fold(name[j]) == fold(m))
                    next[j + 1] = true;
            i++;
        }
        memcpy(reach, next, n + 1);
    }
    return reach[n];
}

}  // namespace

bool mask_matches(const char *mask, const char *name)
{
    size_t m = strlen(mask);
    if (strcmp(mask, "*") == 0 || strcmp(mask, "*.*") == 0)
        return true;
    bool has_dot = strchr(name, '.') != nullptr;
    if (m >= 2 && mask[m - 2] == '.' && mask[m - 1] == '*')
        return glob(mask, m, name) || (!has_dot && glob(mask, m - 2, name));
    if (m >= 1 && mask[m - 1] == '.')
        return !has_dot && glob(mask, m - 1, name);
    return glob(mask, m, name);
}
