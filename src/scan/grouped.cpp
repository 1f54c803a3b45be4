/*
 * Prints a size as millions, thousands and units, dividing it down from the left; a missing
 * leading group becomes spaces, which keeps the columns aligned.
 */
#include "checksum/checksum.h"
#include "platform/output.h"
#include "scan/scan.h"

namespace {

// Prints `value` right-aligned in at least three columns.
void print_leading_group(file_size_t value)
{
    char digits[21];
    format_decimal(digits, value);
    unsigned length = 0;
    while (digits[length])
        length++;
    for (; length < 3; length++)
        out_char(' ');
    out_text(digits);
}

}  // namespace

void print_grouped(file_size_t value)
{
    // Set once a group is printed; later groups then need their zeros, as in 5,000,042.
    bool started = false;
    file_size_t millions = value / 1000000;
    if (millions != 0) {
        print_leading_group(millions);
        out_char(',');
        value %= 1000000;
        started = true;
    } else {
        out_text("    ");
    }

    // At most 999, since the value is below 1,000,000 on both paths.
    unsigned thousands = (unsigned)(value / 1000);
    if (started) {
        out_printf("%03u,", thousands);
        value %= 1000;
    } else if (thousands != 0) {
        out_printf("%3u,", thousands);
        value %= 1000;
        started = true;
    } else {
        out_text("    ");
    }

    out_printf(started ? "%03u" : "%3u", (unsigned)value);
}
