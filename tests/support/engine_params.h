// Tests run once for each CRC-32 engine compiled in: the parameter is the
// engine's index in crc32_engines, and the test's name carries the engine's.
#ifndef FOLVANE_TESTS_SUPPORT_ENGINE_PARAMS_H
#define FOLVANE_TESTS_SUPPORT_ENGINE_PARAMS_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "checksum/crc32_engines.h"

namespace support {

// The engine's name, made fit for a test name ("arm64-crc32": arm64_crc32).
inline std::string engine_name(const ::testing::TestParamInfo<size_t> &info)
{
    std::string name = crc32_engines[info.param].name;
    for (char &c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
}

// Every engine's index, for INSTANTIATE_TEST_SUITE_P.
inline ::testing::internal::ParamGenerator<size_t> every_engine()
{
    return ::testing::Range<size_t>(0, crc32_engine_count);
}

}  // namespace support

#endif
