# Start-up of FOLVANE.COM. DOS loads the image at offset 100h with every
# segment register on the program segment prefix and jumps to its first byte.
# The code compiled by GCC with -m16 is 32-bit code with operand and address
# size prefixes: it calls with calll/retl and addresses memory through the
# 32-bit registers, so the upper half of ESP must be clear.

    .code16
    .section .startup, "ax"
    .globl _start, processor_accepted
_start:
# The processor check, in 8086 instructions only, before anything else runs:
# FLAGS bits 12-15 always read as 1 on an 8086, 8088 or 80186, and as 0 on a
# 286 in real mode even after an attempt to set them; a 386 keeps bits 12-14.
    pushf                      # FLAGS as DOS left them, restored below
    pushf
    popw    %ax
    orb     $0x70, %ah         # try to set bits 12-14
    pushw   %ax
    popf
    pushf
    popw    %ax                # the bits the processor kept
    popf
    andb    $0xf0, %ah
    jz      too_old            # 286: none set
    jns     processor_accepted # 386 or later: bit 15 clear
too_old:                       # 8086, 8088, 80186: all set
    movw    $too_old_text, %dx
refuse:                        # print the text at DX and exit with status 1
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21

processor_accepted:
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
    jmp     refuse

too_old_text:
    .ascii  "FOLVANE needs a 386 or later\r\n$"
no_memory_text:
    .ascii  "Not enough memory for FOLVANE\r\n$"
