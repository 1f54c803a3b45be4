// The properties of the POSIX program, in one place: posix.cpp defines the
// program's `platform` from them, and a back end that stands in for a POSIX
// system (the tests' in-memory host) takes the same values.
#ifndef FOLVANE_PLATFORM_POSIX_PROPERTIES_H
#define FOLVANE_PLATFORM_POSIX_PROPERTIES_H

#include <limits.h>

#include "platform/platform.h"

constexpr platform_properties posix_properties = {
    .switch_char = '-',
    .separator = '/',
    .drive_prefix = false,
    .fold_case = false,
    .canonical_texts = true,
    .crlf = false,
    .program_name = "folvane",
    .text_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    // a mask may be as long as a path: "*" three hundred times is a mask
    .mask_limit = (PATH_MAX < TEXT_BUFFER ? PATH_MAX : TEXT_BUFFER) - 1,
    .alt_separator = 0,
    .utf8_names = true,
    .unc_paths = false,
    .error_output = true,
};

#endif
