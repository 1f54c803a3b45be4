/*
 * Turns an entry's packed date, time and attributes into fixed-width, terminated texts, each in a
 * caller's buffer that must hold the field's length plus one.
 */
#include "report/format.h"

#include "platform/platform.h"
#include "report/output.h"

void format_date(char *out, uint16_t date)
{
    format_text(out, DATE_LENGTH + 1, "%02u-%02u-%04u", date_month(date), date_day(date),
                date_year(date));
}

void format_time(char *out, uint16_t time)
{
    unsigned hour = time_hour(time);
    // Hour 0 shows as 12a and 13 as 1p; a packed hour of 24 shows as 12p.
    format_text(out, TIME_LENGTH + 1, "%2u:%02u%c", hour % 12 == 0 ? 12 : hour % 12,
                time_minute(time), hour < 12 ? 'a' : 'p');
}

void format_letters(char *out, unsigned attrib)
{
    out[0] = (attrib & ATTR_SYSTEM) ? 'S' : ' ';
    out[1] = (attrib & ATTR_HIDDEN) ? 'H' : ' ';
    out[2] = (attrib & ATTR_READ_ONLY) ? 'R' : ' ';
    out[3] = '\0';
}

void format_entry_fields(entry_fields *fields, uint16_t date, uint16_t time, unsigned attrib)
{
    format_date(fields->date, date);
    format_time(fields->time, time);
    format_letters(fields->letters, attrib);
}
