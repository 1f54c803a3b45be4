// print_grouped over any 64-bit value: the field reads back as the value,
// laid out by the grouping rules, in 11 columns or just as many as needed.
#include <stdint.h>
#include <string.h>

#include "fuzz_check.h"
#include "support/memory_volume.h"
#include "report/output.h"
#include "support/report_reader.h"
#include "report/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t value = 0;
    memcpy(&value, data, size < 8 ? size : 8);
    // Small inputs also give small values: shift by the spare bytes.
    if (size > 8)
        value >>= data[8] % 64;

    memory_volume::clear_output();
    static report_sink report;
    sink_open(&report, nullptr, nullptr);
    print_grouped(&report, value);
    FUZZ_CHECK(out_flush(&report), "write failed");
    const std::string field = memory_volume::output();

    uint64_t back = 0;
    FUZZ_CHECK(support::parse_grouped(field, &back), "[" + field + "]");
    FUZZ_CHECK(back == value, "[" + field + "] for " + std::to_string(value));
    std::string digits = std::to_string(value);
    size_t commas = value >= 1000000 ? 2 : value >= 1000 ? 1 : 0;
    size_t width = digits.size() + commas < 11 ? 11 : digits.size() + commas;
    FUZZ_CHECK(field.size() == width, "[" + field + "]");
    return 0;
}
