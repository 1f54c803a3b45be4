/* FOLVANE.COM: one flat image loaded at offset 100h of its segment, behind
   the program segment prefix, with CS = DS = ES = SS. The start-up code comes
   first because DOS jumps to the first byte. The BSS is not part of the file;
   the start-up code clears it. The stack grows down from the top of the
   segment towards the end of the BSS. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Bytes that must stay free between the end of the BSS and the top of the
   segment for the stack. A directory level of the walk takes about 370 bytes
   (scan_directory's frame, see the .su files the build writes), and reading
   a file about 2.6 KiB more at the deepest level. DOS takes full paths of at
   most 128 bytes, so a walk never goes deeper than about 62 levels: 28 KiB
   holds that with room to spare. start.S refuses to run when DOS gives the
   program less. */
STACK_RESERVE = 0x7000;

/* The program segment prefix sits at offset 0: the command tail at 80h. */
psp_command_tail = 0x80;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    /* The program has no global constructors; see the assertion below. */
    .init_array : {
        __init_array_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __init_array_end = .;
    }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __stack_lowest_top = __bss_end + STACK_RESERVE;

    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .comment .note .note.*)
    }
}

ASSERT(__init_array_end == __init_array_start,
       "FOLVANE.COM has global constructors, which its start-up code does not run")
ASSERT(__stack_lowest_top <= 0xFFFE,
       "FOLVANE.COM leaves too little of its 64 KiB segment for the stack")
