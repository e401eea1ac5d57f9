; SPDX-License-Identifier: MIT
; A .COM image that stands in for an interactive BBS program: it writes one
; line to standard output, then waits for a key at the DOS console. Only when
; it has one does it append "WAITKEY" and a line end to ORDER.LOG. Under a
; DOS emulator with nobody at its screen the key never comes.
        bits    16
        org     100h

start:
        mov     si, prompt_line
        mov     cx, prompt_line_length
        call    write_output
        jc      failed
        mov     ah, 08h                 ; one key from the console, no echo
        int     21h
        mov     si, order_line
        mov     cx, order_line_length
        jmp     finish

%include "dos_io.inc"

prompt_line     db      'WAITKEY: Taste?', 13, 10
prompt_line_length equ  $ - prompt_line
order_line      db      'WAITKEY', 13, 10
order_line_length equ   $ - order_line
