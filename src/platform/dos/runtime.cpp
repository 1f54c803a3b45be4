// What FOLVANE.COM needs in place of a C library: the memory functions GCC
// may call, and the arguments, split from the command tail.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/command_line.h"

extern "C" {

// The command tail in the program segment prefix (com.ld places it at 80h):
// a length byte, then the text as typed after the program name, ended by a
// carriage return.
extern const unsigned char psp_command_tail[128];

// The arguments for main: the program name, one entry per argument of the
// tail (at most 64 in 127 characters), and a null pointer.
char *command_argv[66];

void *memcpy(void *to, const void *from, size_t length);
void *memmove(void *to, const void *from, size_t length);
void *memset(void *to, int value, size_t length);
int memcmp(const void *a, const void *b, size_t length);
int split_command_tail(void);

// The string instructions address ES:DI and DS:SI with the low halves of the
// registers: every object of the program lies in its one segment.
void *memcpy(void *to, const void *from, size_t length)
{
    void *d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(length) : : "memory");
    return to;
}

void *memmove(void *to, const void *from, size_t length)
{
    if ((uintptr_t)to <= (uintptr_t)from || (uintptr_t)to >= (uintptr_t)from + length)
        return memcpy(to, from, length);
    // Overlapping with the destination above: copy from the last byte down.
    void *d = (char *)to + length - 1;
    const void *s = (const char *)from + length - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
    return to;
}

void *memset(void *to, int value, size_t length)
{
    void *d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
    return to;
}

int memcmp(const void *a, const void *b, size_t length)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    for (; length > 0; length--, p++, q++)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

// Copies the command tail out of the program segment prefix, where the
// default disk transfer area would overwrite it, and splits it into
// command_argv. Returns the argument count, the program name included.
// Called by start.S before main.
int split_command_tail(void)
{
    static char tail[128];
    static char program_name[] = "FOLVANE";
    unsigned length = psp_command_tail[0];
    unsigned n = 0;
    for (; n < length && n < sizeof tail - 1 && psp_command_tail[1 + n] != '\r'; n++)
        tail[n] = (char)psp_command_tail[1 + n];
    tail[n] = '\0';

    command_argv[0] = program_name;
    int argc = 1 + split_command_line(tail, command_argv + 1, 64);
    command_argv[argc] = nullptr;
    return argc;
}

}  // extern "C"
