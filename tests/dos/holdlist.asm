; SPDX-License-Identifier: MIT
; A .COM image that holds MSGAREAS.PB as a BBS program under DOS file
; sharing would: opened for reading and writing with every other program
; denied (share mode deny-all), and its first record locked (INT 21h 5Ch).
; Once it holds the list it writes HELD.TXT, "LOCKED" or "NOLOCK" as DOS
; granted the record lock or not; it keeps the list for about three seconds,
; then writes DONE.TXT, closes the list and ends.
        bits    16
        org     100h

start:
        mov     dx, list_name
        mov     ax, 3D12h               ; open read/write, deny all
        int     21h
        jc      failed
        mov     [handle], ax
        mov     bx, ax
        mov     ax, 5C00h               ; lock CX:DX for SI:DI bytes
        xor     cx, cx
        xor     dx, dx
        xor     si, si
        mov     di, 300
        int     21h
        mov     si, locked_text
        jnc     .report
        mov     si, nolock_text
.report:
        mov     dx, held_name
        mov     cx, 6
        call    write_file
        jc      failed
        xor     ah, ah                  ; timer ticks, 18.2 a second
        int     1Ah
        mov     bx, dx
.wait:
        xor     ah, ah
        int     1Ah
        mov     ax, dx
        sub     ax, bx
        cmp     ax, 55
        jb      .wait
        mov     dx, done_name
        mov     si, done_text
        mov     cx, 4
        call    write_file
        jc      failed
        mov     bx, [handle]
        mov     ah, 3Eh                 ; close the list
        int     21h
        mov     ax, 4C00h
        int     21h

%include "dos_io.inc"

list_name       db      'MSGAREAS.PB', 0
held_name       db      'HELD.TXT', 0
done_name       db      'DONE.TXT', 0
locked_text     db      'LOCKED'
nolock_text     db      'NOLOCK'
done_text       db      'DONE'
handle          dw      0
