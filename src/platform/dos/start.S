# Start-up of FOLVANE.COM. DOS loads the image at offset 100h with every
# segment register on the program segment prefix and jumps to its first byte.
# The code compiled by GCC with -m16 is 32-bit code with operand and address
# size prefixes: it calls with calll/retl and addresses memory through the
# 32-bit registers, so the upper half of ESP must be clear.

    .code16
    .section .startup, "ax"
    .globl _start
_start:
    movzwl  %sp, %esp          # DOS leaves the upper half of ESP undefined
    cld
    cmpw    $__stack_lowest_top, %sp
    jb      no_memory

    movw    $__bss_start, %di  # the BSS is not in the file: clear it
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb

    calll   split_command_tail # the argument count in EAX, the arguments in command_argv
    pushl   $command_argv
    pushl   %eax
    calll   main               # the exit status in EAX
    movb    $0x4c, %ah
    int     $0x21

# DOS gave the program less than its segment and the stack it needs.
no_memory:
    movw    $no_memory_text, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21

no_memory_text:
    .ascii  "Not enough memory for FOLVANE\r\n$"
