; a16.asm: program of the 16 MHz single-universe card.
;
; Row 8 of the parameter block chooses the direction: 0 sends the universe,
; anything else receives it into LEVELS_OUT2.
;
; At 16 MHz the UART in mode 2 runs at fosc/64 = 250 kbit/s (SMOD = 0), the DMX512
; rate. Mode 2 shifts 9 data bits: the 9th (TB8 = 1) is the first stop bit and
; the UART's own stop bit the second, 11 bits or 44 us a slot. A machine cycle is
; 12 clocks = 0.75 us; the time rows count machine cycles, as on the 12 MHz card.
;
; Sending: break (TXD latch low, which holds the pin low while the UART is
; idle), mark after break, start code, the slots from LEVELS_OUT each followed
; by the gap of row 6, the pause of row 2: (44 + gap) * (slots + 1) + break + 8
; + pause us from one break to the next, to within a machine cycle. Row 5 bit 7
; set: frame after frame; otherwise one frame per start. The PC writes the block
; only while we are stopped, so we read it once per start (PLAN_ROUTINE).
;
; The UART starts a slot's start bit at the first tick of its 4 us bit clock
; after SBUF is written, and raises TI as the last stop bit begins; a write
; from then until the next tick sends the next slot right after it. We write
; SBUF on a schedule of our own: every 58 2/3 + gap cycles (44 us + gap), as
; 59, 59, 58 cycles by a 9-bit ring (r3 and C) turning once a slot. The slot
; starts then keep to the schedule within one bit time, and the frame lasts
; what the schedule says, within a cycle. The TI check before each write
; finds TI up unless the UART's bit clock let the slot before start late in
; its bit time: then TI comes within 32 clocks, and the write waits 2 cycles,
; which the pause delay gives back (one turn of r0 less). See plan_loop for
; the mark after break.
;
; Cycle budget from one write of SBUF to the next, 58 + gap + (0 or 1): TI
; check (2), write (1), CLR TI (1), fetch of the next byte (4), ring (5 or 6),
; gap delay (2 * PLAN_GAP + 2 + GAP_ODD = 39 + gap), loop count (2), pad and
; the gap delay's turns (4). A pass boundary takes the same; the last slot
; leaves through RET to the pause delay.
;
; Receiving: a break reaches the UART as a zero byte whose 9th bit (the first
; stop bit) is 0. The byte after it is the start code; after start code 0 the
; slots are stored from LEVELS_OUT2 on, at most 512. Any other byte with a
; missing stop bit drops the frame until the next break.

	.module	a16
	.include "card_map.inc"

TX	= P3.1			; TXD: its latch low holds the line at space
SCON_SEND	= 0x88		; mode 2, TB8 = 1
SCON_RECEIVE	= 0x90		; mode 2, REN = 1

want_start	= 0x00		; bit: the next byte is a start code
storing		= 0x01		; bit: slots go to memory
GAP_ODD		= 0x02		; bit: the gap delay takes one cycle more
PLAN_GAP	= 0x2A		; gap delay turns

	.area	CSEG (ABS,CODE)
	.org	0x0000
	ljmp	start

; ---- sending, in the bytes below the start (no interrupts here)
s_pad:	nop			; 4 cycles here, 2 past a pass boundary
	nop
s_pad1:	mov	r2,PLAN_GAP	; 2 gap delay turns
s_slot:	jb	TI,s_go		; 2 the UART has taken the last slot's data bits
	dec	r0		; 1 not yet: write 2 cycles later, one pause turn less
	nop			; 1
s_go:	mov	SBUF,a		; 1 the slot goes out at the next bit clock tick
	clr	TI		; 1
	movx	a,@dptr		; 2 the next slot's byte
	inc	dptr		; 2
	xch	a,r3		; 1 ring: one cycle more on two slots of three
	rlc	a		; 1
	xch	a,r3		; 1
	jc	1$		; 2
	nop			; 1
1$:	djnz	r2,.		; 2 * r2 gap delay
	jnb	GAP_ODD,2$	; 2
	nop			; 1
2$:	djnz	r5,s_pad	; 2
	djnz	r6,s_pad1	; 2
	ret			; last slot written: to the pause delay
s_long:	nop			; 6 cycles more of mark after break
	nop
	nop
	nop
	sjmp	s_slot

	PAUSE_DELAY		; falls into the break
frame:
	clr	TX		; break (t = 0)
	mov	dptr,#PB_DIR	; 2 the PC may turn us round between frames
	movx	a,@dptr		; 2
	jnz	turn		; 2
	mov	r5,PLAN_R5	; 2
	mov	r6,PLAN_R6	; 2
	mov	r0,PLAN_R0	; 2
	push	PLAN_PAUSE	; 2 where the last slot's RET goes
	push	PLAN_PAUSE + 1	; 2
	push	PLAN_LOOP	; 2 where the mark's RET goes
	push	PLAN_LOOP + 1	; 2
	mov	dptr,#LEVELS_OUT ; 2
	mov	r2,PLAN_GAP	; 2
	mov	r7,PLAN_BREAK	; 2
	mov	a,PLAN_START	; 1 the start code
	djnz	r7,.		; 2 * (row 0 - BREAK_SETUP / 2)
	setb	TX		; 1 mark after break (t = 2 * row 0)
	ret			; 2, then (s_long 6), JB TI (2), the write (1)
done:
	sjmp	done		; one frame per start: the PC restarts us
turn:
	ljmp	receive

BREAK_SETUP = 28		; cycles of the break spent on the set-up in frame

	.org	0x007D
start:
	mov	sp,#STACK
	setb	TX
	anl	PCON,#0x7F	; SMOD = 0: mode 2 at fosc/64
	mov	dptr,#PB_DIR
	movx	a,@dptr
	jnz	turn

; ---- sending
	mov	SCON,#SCON_SEND
	setb	TI		; nothing in the UART: the first write may go
	acall	plan
	ajmp	frame

; plan_loop: the gap delay for the gap r3, and how the frame ends
; (FRAME_END_CHOICE): the last write to the break takes 56 + gap + Y cycles
; and the ring's one. The start code is written 11 cycles after the break
; (s_long): its start bit begins 8.25 to 12.25 us after it.
plan_loop:
	mov	a,r3		; 39 + gap = 2 * PLAN_GAP + 2 + GAP_ODD
	add	a,#37
	rrc	a
	mov	PLAN_GAP,a
	mov	GAP_ODD,c
	FRAME_END_CHOICE s_long
	mov	PLAN_LOOP,dpl
	mov	PLAN_LOOP + 1,dph
	ret

	PLAN_ROUTINE BREAK_SETUP, 0, 1

; ---- receiving
receive:
	setb	TX		; the line at mark: we may come from a break
	mov	SCON,#SCON_RECEIVE
	clr	want_start
	clr	storing
rx_byte:
	jnb	RI,.
	mov	a,SBUF
	mov	c,RB8
	clr	RI
	jc	rx_slot
	clr	storing		; first stop bit missing: a break or a bad byte
	clr	want_start
	jnz	rx_byte		; a bad byte: wait for the next break
	setb	want_start	; a break
	mov	dptr,#PB_DIR	; the PC may turn us round between frames
	movx	a,@dptr
	jnz	rx_byte
	ljmp	start
rx_slot:
	jbc	want_start,rx_start
	jnb	storing,rx_byte
	movx	@dptr,a
	inc	dptr
	mov	a,dph		; all 512 slots stored?
	cjne	a,#>(LEVELS_OUT2 + 512),rx_byte
	clr	storing
	sjmp	rx_byte
rx_start:
	jnz	rx_byte		; not start code 0: not levels, skip the frame
	mov	dptr,#LEVELS_OUT2
	setb	storing
	sjmp	rx_byte

