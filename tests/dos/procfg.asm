; SPDX-License-Identifier: MIT
; A .COM image that stands in for the BBS's configuration program: it writes
; its command tail, exactly as DOS hands it over (without the length byte and
; the closing carriage return), into CFGTAIL.TXT, one line to standard output
; (with a code page 437 umlaut) and appends "PROCFG" and a line end to
; ORDER.LOG. The image has no header, so DOS loads it as a .COM
; program whatever its name.
        bits    16
        org     100h

start:
        mov     dx, tail_name
        mov     si, 81h                 ; the tail, after its length byte
        xor     ch, ch
        mov     cl, [80h]
        call    write_file
        jc      failed
        mov     si, report_line
        mov     cx, report_line_length
        call    write_output
        jc      failed
        mov     si, order_line
        mov     cx, order_line_length
        jmp     finish

%include "dos_io.inc"

tail_name       db      'CFGTAIL.TXT', 0
report_line     db      'PROCFG: Konfiguration gepr', 81h, 'ft', 13, 10
report_line_length equ  $ - report_line
order_line      db      'PROCFG', 13, 10
order_line_length equ   $ - order_line
