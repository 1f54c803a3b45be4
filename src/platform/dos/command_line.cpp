#include "platform/dos/command_line.h"

namespace {

bool is_separator(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

// Arguments are written back over the text they come from: removing the
// quotes only ever moves characters towards the start, so the write
// position never passes the read position.
int split_command_line(char *text, char **args, int capacity)
{
    int count = 0;
    char *read = text, *write = text;
    for (;;) {
        while (is_separator(*read))
            read++;
        if (*read == '\0')
            return count;
        char *start = write;
        bool quoted = false;
        for (; *read != '\0' && (quoted || !is_separator(*read)); read++) {
            if (*read == '"')
                quoted = !quoted;
            else
                *write++ = *read;
        }
        bool at_end = *read == '\0';
        *write++ = '\0';   // may overwrite the separator at `read`
        if (count < capacity)
            args[count++] = start;
        if (at_end)
            return count;
        read++;
    }
}
