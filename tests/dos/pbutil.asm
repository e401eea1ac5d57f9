; SPDX-License-Identifier: MIT
; An MZ executable that stands in for the BBS's utility. It writes
; - its command tail, exactly as DOS hands it over, into UTLTAIL.TXT;
; - the 31-byte name field (offset 2) of the first record of MSGAREAS.PB in
;   the current directory into AREA.TXT;
; - the value of PROBOARD in its environment into PROBOARD.TXT (nothing when
;   there is no such entry);
; one line to standard output (with a code page 437 umlaut), and appends
; "PBUTIL" and a line end to ORDER.LOG. The header is written out
; here by hand: one segment holds code, data and stack.
        bits    16

section header start=0
        db      'MZ'
        dw      file_size % 512         ; bytes in the last 512-byte page
        dw      (file_size + 511) / 512 ; pages in the file, header included
        dw      0                       ; relocations
        dw      2                       ; header size in paragraphs
        dw      (stack_size + 15) / 16  ; paragraphs needed beyond the image
        dw      0FFFFh                  ; paragraphs wanted beyond the image
        dw      0                       ; SS, relative to the image
        dw      image_size + stack_size ; SP
        dw      0                       ; checksum (not checked)
        dw      start                   ; IP
        dw      0                       ; CS, relative to the image
        dw      1Ch                     ; relocation table (empty)
        dw      0                       ; overlay number
        times   32 - ($ - $$) db 0

section image follows=header vstart=0

stack_size      equ     512

start:
        ; DS and ES address the PSP at the start. Keep what is needed of it,
        ; then address this segment.
        mov     ax, cs
        mov     es, ax
        mov     si, 80h
        mov     di, tail
        mov     cx, 128
        cld
        rep movsb
        mov     ax, [2Ch]
        mov     [es:environment], ax
        mov     ax, cs
        mov     ds, ax

        mov     dx, tail_name
        mov     si, tail + 1
        xor     ch, ch
        mov     cl, [tail]
        call    write_file
        jc      failed

        mov     dx, list_name
        mov     ax, 3D00h               ; open for reading
        int     21h
        jc      failed
        mov     bx, ax
        mov     dx, record
        mov     cx, 33                  ; the area number and the name
        mov     ah, 3Fh
        int     21h
        pushf
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
        popf
        jc      failed
        cmp     ax, 33
        jne     failed
        mov     dx, area_name
        mov     si, record + 2
        mov     cx, 31
        call    write_file
        jc      failed

        call    copy_proboard
        jc      failed

        mov     si, report_line
        mov     cx, report_line_length
        call    write_output
        jc      failed

        mov     si, order_line
        mov     cx, order_line_length
        jmp     finish

; Finds "PROBOARD=" at the start of an environment entry and copies the rest
; of that entry into value; writes PROBOARD.TXT when there is one.
copy_proboard:
        push    ds
        mov     ds, [environment]
        xor     si, si
.entry:
        cmp     byte [si], 0            ; an empty entry ends the environment
        je      .none
        mov     di, proboard_prefix
        mov     cx, proboard_prefix_length
        repe cmpsb
        je      .found
        dec     si                      ; back to the byte that differed
.skip:
        lodsb                           ; to the end of this entry
        test    al, al
        jnz     .skip
        jmp     .entry
.found:
        mov     di, value
        xor     cx, cx
.copy:
        cmp     cx, 255
        je      .copied
        lodsb
        test    al, al
        jz      .copied
        stosb
        inc     cx
        jmp     .copy
.copied:
        pop     ds
        mov     dx, proboard_name
        mov     si, value
        jmp     write_file
.none:
        pop     ds
        clc
        ret

%include "dos_io.inc"

tail_name       db      'UTLTAIL.TXT', 0
list_name       db      'MSGAREAS.PB', 0
area_name       db      'AREA.TXT', 0
proboard_name   db      'PROBOARD.TXT', 0
proboard_prefix db      'PROBOARD='
proboard_prefix_length equ $ - proboard_prefix
report_line     db      'PBUTIL FI: Dateien gez', 84h, 'hlt', 13, 10
report_line_length equ  $ - report_line
order_line      db      'PBUTIL', 13, 10
order_line_length equ   $ - order_line

environment     dw      0
tail            times 128 db 0
record          times 33 db 0
value           times 256 db 0

image_size      equ     $ - $$
file_size       equ     32 + image_size
