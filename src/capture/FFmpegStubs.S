/* The FFmpeg functions the capture engine calls, as stubs that load FFmpeg
   on the first call. Linking its libraries would map them, and the eighty
   libraries they pull in, at every start of a tray program that may never
   record; this way they come with the first recording.

   Each stub jumps through its slot of murlane_ffmpeg_table once the slot
   holds the function; until then it hands its index to the resolver
   (FFmpegLibraries.cpp), which loads the libraries, fills the slot and
   answers the function's address. The stubs are hidden: FFmpeg's own
   libraries, and Qt's media backend, keep calling one another directly. */

#include "capture/FFmpegFunctions.h"

    .text

/* \@ counts the expansions of the file's macros; this is its only one, so
   it is the index of the function in the list. */
.macro MURLANE_FFMPEG_STUB name
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 4
\name:
    movq murlane_ffmpeg_table+8*\@(%rip), %r11
    testq %r11, %r11
    jz 1f
    jmp *%r11
1:
    movl $\@, %r11d
    jmp murlane_ffmpeg_lazy
    .size \name, .-\name
.endm

#define MURLANE_FFMPEG_STUB_OF(name) MURLANE_FFMPEG_STUB name;
MURLANE_FFMPEG_FUNCTIONS(MURLANE_FFMPEG_STUB_OF)

/* The first call of a function: its arguments (in registers, %al the count
   of vector registers a variadic call uses) are kept across the resolver,
   then the call goes on to the function as if made to it. The stack is
   aligned to 16 bytes at the call, as the ABI asks. */
    .p2align 4
    .type murlane_ffmpeg_lazy, @function
murlane_ffmpeg_lazy:
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movl %r11d, %edi
    call murlane_ffmpeg_resolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    jmp *%r11
    .size murlane_ffmpeg_lazy, .-murlane_ffmpeg_lazy

    .section .note.GNU-stack, "", @progbits
