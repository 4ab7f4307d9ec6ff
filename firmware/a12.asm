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
; software. Interrupts stay off, so the bit timing holds.
;
; Frame: break (TXD low for row 0 pairs of cycles), mark after break (12 us),
; start code, then the slots from LEVELS_OUT with the gap of row 6 before each,
; then the pause of row 2. Row 5 bit 7 set: frame after frame; otherwise one
; frame per start, the PC restarting us for the next.

	.module	a12
	.include "card_map.inc"

TX	= P3.1			; TXD pin, driven by software here

	.area	CSEG (ABS,CODE)
	.org	0x0000
	ljmp	start

	.org	0x007D
start:
	mov	sp,#STACK
	setb	TX		; line at mark
	mov	P1,#0xFF	; ones in the latch, so the pins read as inputs
	mov	a,P1		; our type code
	mov	dptr,#TYPE_REPORT
	movx	@dptr,a
	cjne	a,#TYPE_A12,idle
	sjmp	frame
idle:
	sjmp	idle		; not our card type: wait for the PC to load its program

frame:
	LOAD_FRAME_PARAMS
	clr	TX		; break
	mov	a,r7
	acall	delay_pairs
	setb	TX		; mark after break: 1 + 2 * 4 + 4 cycles to the
	mov	r7,#4		; start bit, 13 us
	djnz	r7,.
	mov	a,r1
	acall	send_slot	; start code
	mov	dptr,#LEVELS_OUT
slot:
	mov	a,r2		; gap between slots
	acall	delay_pairs
	movx	a,@dptr
	inc	dptr
	acall	send_slot
	djnz	r5,slot
	djnz	r6,slot
	mov	a,r3		; pause after the frame
	acall	delay_pairs
	mov	a,r4
	jb	acc.7,frame	; frame after frame
done:
	sjmp	done		; one frame per start: the PC restarts us

; send_slot: a on TX as one slot: start bit, 8 data bits LSB first, and the line
; left at mark for the two stop bits. Each bit lasts 4 cycles (4 us): the pin
; changes on the last cycle of each write. The stop bits take at least the 8
; cycles that the caller spends before the next start bit (return, loop, gap,
; fetch and call: 18 cycles or more).
send_slot:
	clr	TX		; start bit
	nop
	mov	c,acc.0
	mov	TX,c
	nop
	mov	c,acc.1
	mov	TX,c
	nop
	mov	c,acc.2
	mov	TX,c
	nop
	mov	c,acc.3
	mov	TX,c
	nop
	mov	c,acc.4
	mov	TX,c
	nop
	mov	c,acc.5
	mov	TX,c
	nop
	mov	c,acc.6
	mov	TX,c
	nop
	mov	c,acc.7
	mov	TX,c
	nop
	nop
	nop
	setb	TX		; stop bits
	ret

	DELAY_PAIRS_ROUTINE
