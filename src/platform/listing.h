// What the hosted back ends' searches share: the arrays a directory is read
// into, and the attribute rule of a find (platform.h, find_first).
#ifndef FOLVANE_LISTING_H
#define FOLVANE_LISTING_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "platform/platform.h"

namespace listing {

// Makes room for `needed` items in the array `*items` of `*capacity`,
// doubling it. Returns false, changing nothing, when memory runs out.
template <typename T>
bool grow(T **items, size_t *capacity, size_t needed)
{
    if (needed <= *capacity)
        return true;
    size_t size = *capacity ? *capacity : 64;
    while (size < needed)
        size *= 2;
    T *bigger = (T *)realloc(*items, size * sizeof(T));
    if (!bigger)
        return false;
    *items = bigger;
    *capacity = size;
    return true;
}

// An entry with none of the hidden, system, volume and directory bits is
// always wanted; one with any of them only when `mask` holds each it carries.
inline bool wanted(uint8_t attrib, unsigned mask)
{
    unsigned special = attrib & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY);
    return (special & ~mask) == 0;
}

}  // namespace listing

#endif
