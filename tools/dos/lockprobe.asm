; LKPROBE.COM: a DOS program that opens ALLFILES.DIA read/write with the share mode deny-all,
; locks byte 0 (the gate) with INT 21h function 5Ch, says what each call answered, holds both
; for about ten seconds, then unlocks and closes. nasm -f bin -o LKPROBE.COM lockprobe.asm
org 100h
start:
  mov ax, 3D12h            ; open, read/write, deny all
  mov dx, fname
  int 21h
  jc open_failed
  mov [handle], ax
  mov dx, msg_open_ok
  mov ah, 09h
  int 21h
  mov ax, 5C00h            ; lock region
  mov bx, [handle]
  xor cx, cx
  xor dx, dx
  xor si, si
  mov di, 1
  int 21h
  jc lock_failed
  mov dx, msg_lock_ok
  mov ah, 09h
  int 21h
  jmp hold
lock_failed:
  add al, '0'
  mov [lock_code], al
  mov dx, msg_lock_failed
  mov ah, 09h
  int 21h
hold:
  push ds
  mov ax, 40h
  mov es, ax
  mov bx, [es:6Ch]
  add bx, 182              ; ten seconds of timer ticks
wait_loop:
  mov ax, [es:6Ch]
  cmp ax, bx
  jb wait_loop
  pop ds
  mov ax, 5C01h            ; unlock
  mov bx, [handle]
  xor cx, cx
  xor dx, dx
  xor si, si
  mov di, 1
  int 21h
  mov ah, 3Eh
  mov bx, [handle]
  int 21h
  mov dx, msg_done
  mov ah, 09h
  int 21h
  mov ax, 4C00h
  int 21h
open_failed:
  add al, '0'
  mov [open_code], al
  mov dx, msg_open_failed
  mov ah, 09h
  int 21h
  mov ax, 4C01h
  int 21h
fname db 'ALLFILES.DIA', 0
handle dw 0
msg_open_ok db 'open deny-all: ok', 13, 10, '$'
msg_open_failed db 'open deny-all: failed, error '
open_code db '?', 13, 10, '$'
msg_lock_ok db 'lock byte 0: ok', 13, 10, '$'
msg_lock_failed db 'lock byte 0: failed, error '
lock_code db '?', 13, 10, '$'
msg_done db 'done', 13, 10, '$'
