// mask_matches against a plain backtracking reading of the rule in
// src/platform/mask_match.h, over any mask and name of up to 255 bytes.
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "platform/mask_match.h"

namespace {

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

struct reference {
    const std::string &mask;
    const std::string &name;
    size_t mask_end;
    std::map<std::pair<size_t, size_t>, bool> memo;

    // Does mask[i, mask_end) match name[j, end)?
    bool match(size_t i, size_t j)
    {
        auto key = std::make_pair(i, j);
        auto found = memo.find(key);
        if (found != memo.end())
            return found->second;
        bool result;
        if (i == mask_end) {
            result = j == name.size();
        } else if (mask[i] == '*') {
            // Any run, dots included: none here, or one more character.
            result = match(i + 1, j) || (j < name.size() && match(i, j + 1));
        } else if (mask[i] == '?') {
            size_t run = 0;
            while (i + run < mask_end && mask[i + run] == '?')
                run++;
            bool fewer = i + run == mask_end || mask[i + run] == '.';
            // Each '?' takes one character, never a dot.
            size_t plain = 0;
            while (plain < run && j + plain < name.size() && name[j + plain] != '.')
                plain++;
            result = false;
            for (size_t take = fewer ? 0 : run; take <= plain && !result; take++)
                result = match(i + run, j + take);
        } else {
            result = j < name.size() && upper(mask[i]) == upper(name[j]) && match(i + 1, j + 1);
        }
        memo[key] = result;
        return result;
    }
};

bool glob(const std::string &mask, size_t mask_end, const std::string &name)
{
    reference r{mask, name, mask_end, {}};
    return r.match(0, 0);
}

bool expected(const std::string &mask, const std::string &name)
{
    if (mask == "*" || mask == "*.*")
        return true;
    bool has_dot = name.find('.') != std::string::npos;
    size_t m = mask.size();
    if (m >= 2 && mask.compare(m - 2, 2, ".*") == 0)
        return glob(mask, m, name) || (!has_dot && glob(mask, m - 2, name));
    if (m >= 1 && mask[m - 1] == '.')
        return !has_dot && glob(mask, m - 1, name);
    return glob(mask, m, name);
}

std::string upper_all(std::string s)
{
    for (char &c : s)
        c = upper(c);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // mask NUL name; each cut at 255 bytes and at any further NUL.
    const char *text = (const char *)data;
    size_t cut = 0;
    while (cut < size && data[cut] != 0)
        cut++;
    std::string mask(text, cut < 255 ? cut : 255);
    std::string name;
    if (cut < size) {
        const char *rest = text + cut + 1;
        size_t n = strnlen(rest, size - cut - 1);
        name.assign(rest, n < 255 ? n : 255);
    }
    bool got = mask_matches(mask.c_str(), name.c_str());
    FUZZ_CHECK(got == expected(mask, name), "mask [" + mask + "] name [" + name + "]");
    // Letters match in either case.
    FUZZ_CHECK(mask_matches(upper_all(mask).c_str(), upper_all(name).c_str()) == got,
               "case changes the answer: mask [" + mask + "] name [" + name + "]");
    return 0;
}
