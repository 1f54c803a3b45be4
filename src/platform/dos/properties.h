// The properties of FOLVANE.COM, in one place: dos.cpp defines the program's
// `platform` from them, and a back end that stands in for MS-DOS (the
// tests' in-memory volume) takes the same values.
#ifndef FOLVANE_PLATFORM_DOS_PROPERTIES_H
#define FOLVANE_PLATFORM_DOS_PROPERTIES_H

#include "platform/platform.h"

constexpr platform_properties dos_properties = {
    .switch_char = '/',
    .separator = '\\',
    .drive_prefix = true,
    .fold_case = true,
    .canonical_texts = false,
    .crlf = true,
    .program_name = "FOLVANE",
    .text_limit = 255,
    .mask_limit = 13,
    .alt_separator = '/',   // DOS takes C:/WORK/X.TXT as well
    .utf8_names = false,
    .unc_paths = false,
    .error_output = false,
};

#endif
