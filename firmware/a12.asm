; a12.asm: program of the 12 MHz single-universe card, and the identification
; program that the PC first loads into every card.
;
; Identification: the card hardware presents its type code on port P1. We copy
; it to TYPE_REPORT, where the PC reads it after letting us run for a moment.
; Only a 12 MHz single card (code 128) goes on to send frames; any other card
; waits in a tight loop until the PC loads its own program.
;
; Sending at 12 MHz: a machine cycle is 12 clocks = 1 us, and a DMX512 bit is
; 4 us. The UART cannot make 250 kbit/s at this clock (mode 2 gives fosc/64 =
; 187.5k or fosc/32 = 375k, timer 1 at most fosc/384 = 31.25k), but four machine
; cycles are exactly one bit, so we shift each slot out on the TXD pin by
; software. Interrupts stay off, so every cycle below is counted.
;
; Frame: break (row 0 pairs of cycles), mark after break (8 us), start code,
; the slots from LEVELS_OUT each followed by the gap of row 6, then the pause
; of row 2: (44 + gap) * (slots + 1) + break + 8 + pause us from one break to
; the next. Row 5 bit 7 set: frame after frame; otherwise one frame per start,
; the PC restarting us for the next. The PC writes the block only while we are
; stopped, so we read it once per start (PLAN_ROUTINE) and each break just
; reloads the counters.
;
; The pin changes at the end of the instruction that writes it. Cycle budget of
; a slot, E0 the end of its start bit's CLR:
;   E0 .. E8   start bit and 8 data bits, 4 cycles each: MOV C,B.k or RRC A
;              (1) and MOV TX,C (2), with one spare cycle a bit (takes the byte
;              into B, loads the gap counter r7)
;   E8 .. E9   fetch of the next slot's byte (3), SETB TX: the stop bits begin
;   E9 .. E0'  8 + gap cycles: loop count (4), INC DPTR (2), the gap delay V =
;              1 + gap (three copies of the loop: gap 0, even and odd gaps) and
;              the next CLR (1)
; A pass boundary of the slot counter takes the same 4 cycles as the loop
; count; the last slot leaves through RET to the pause delay (see card_map.inc).

	.module	a12
	.include "card_map.inc"

TX	= P3.1			; TXD pin, driven by software here

	.area	CSEG (ABS,CODE)
	.org	0x0000
	ljmp	start

; ---- the slot loops, in the bytes below the start (no interrupts here)
	.org	0x0003

; Gap 0: V = 1 cycle. No gap counter to load, so the byte shifts out of A.
z_pad:	nop			; the loop count's 2 cycles past a pass boundary
	nop
z_inc:	inc	dptr
	nop			; V
z_slot:	clr	TX		; start bit (E0)
	nop
	rrc	a
	mov	TX,c		; bit 0 (E0 + 4)
	nop
	rrc	a
	mov	TX,c		; bit 1
	nop
	rrc	a
	mov	TX,c		; bit 2
	nop
	rrc	a
	mov	TX,c		; bit 3
	nop
	rrc	a
	mov	TX,c		; bit 4
	nop
	rrc	a
	mov	TX,c		; bit 5
	nop
	rrc	a
	mov	TX,c		; bit 6
	nop
	rrc	a
	mov	TX,c		; bit 7 (E0 + 32)
	movx	a,@dptr		; the next slot's byte
	nop
	setb	TX		; stop bits (E0 + 36)
	djnz	r5,z_pad
	djnz	r6,z_inc
	ret			; last slot sent: to the pause delay

	PAUSE_DELAY		; falls into the break
frame:
	clr	TX		; break (t = 0)
	mov	r5,PLAN_R5	; 2
	mov	r6,PLAN_R6	; 2
	mov	r0,PLAN_R0	; 2
	push	PLAN_PAUSE	; 2 where the last slot's RET goes
	push	PLAN_PAUSE + 1	; 2
	push	PLAN_LOOP	; 2 where the mark's RET goes
	push	PLAN_LOOP + 1	; 2
	mov	dptr,#LEVELS_OUT ; 2
	mov	r7,PLAN_BREAK	; 2
	nop			; 1
	djnz	r7,.		; 2 * (row 0 - BREAK_SETUP / 2)
	setb	TX		; 1: mark after break (t = 2 * row 0)
	mov	a,PLAN_START	; 1 the start code
	nop			; 4
	nop
	nop
	nop
	ret			; 2, then the loop's CLR (1): 8 cycles
done:
	sjmp	done		; one frame per start: the PC restarts us

; plan_loop: the copy of the slot loop for the gap r3, r2 = (gap + 1) / 2, and
; b = 1: the pause delay takes 1 + gap + pause cycles (E9 to the break: the
; loop count and RET (6), the delay, the CLR (1): 8 + gap + pause).
plan_loop:
	mov	dptr,#z_slot
	mov	a,r3
	jz	1$
	mov	dptr,#e_slot
	jnb	acc.0,1$
	mov	dptr,#o_slot
1$:	mov	PLAN_LOOP,dpl
	mov	PLAN_LOOP + 1,dph
	add	a,#1
	rrc	a
	mov	r2,a
	mov	b,#1
	ret

	.org	0x007D
start:
	mov	sp,#STACK
	setb	TX		; line at mark
	mov	P1,#0xFF	; ones in the latch, so the pins read as inputs
	mov	a,P1		; our type code
	mov	dptr,#TYPE_REPORT
	movx	@dptr,a
	cjne	a,#TYPE_A12,.	; not our card type: wait for the PC to load its program
	acall	plan
	sjmp	frame

; GAP_SLOT_BITS: one slot of A on TX with the gap loops' register moves between
; its bits (r2 into r7 for the next gap), the next byte fetched and the stop
; bits begun 36 cycles after the start bit, the same in both gap loops.
	.macro	GAP_SLOT_BITS
	clr	TX		; start bit
	mov	b,a
	mov	c,b.0
	mov	TX,c
	mov	a,r2
	mov	c,b.1
	mov	TX,c
	mov	r7,a
	mov	c,b.2
	mov	TX,c
	nop
	mov	c,b.3
	mov	TX,c
	nop
	mov	c,b.4
	mov	TX,c
	nop
	mov	c,b.5
	mov	TX,c
	nop
	mov	c,b.6
	mov	TX,c
	nop
	mov	c,b.7
	mov	TX,c
	movx	a,@dptr
	nop
	setb	TX		; stop bits
	.endm

; Even gap: V = 1 + 2 * r7 cycles, r7 = gap / 2.
e_pad:	nop
	nop
e_inc:	inc	dptr
	nop
	djnz	r7,.		; V
e_slot:
	GAP_SLOT_BITS
	djnz	r5,e_pad
	djnz	r6,e_inc
	ret

; Odd gap: V = 2 * r7 cycles, r7 = (gap + 1) / 2.
o_pad:	nop
	nop
o_inc:	inc	dptr
	djnz	r7,.		; V
o_slot:
	GAP_SLOT_BITS
	djnz	r5,o_pad
	djnz	r6,o_inc
	ret

BREAK_SETUP = 20		; cycles of the break spent on the set-up in frame

	PLAN_ROUTINE BREAK_SETUP, 1, 0
