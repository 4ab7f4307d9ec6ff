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
; idle), mark after break (12 us), start code, the slots from LEVELS_OUT with the
; gap of row 6 before each, the pause of row 2. Row 5 bit 7 set: frame after
; frame; otherwise one frame per start.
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

	.area	CSEG (ABS,CODE)
	.org	0x0000
	ljmp	start

	.org	0x007D
start:
	mov	sp,#STACK
	setb	TX
	anl	PCON,#0x7F	; SMOD = 0: mode 2 at fosc/64
	mov	dptr,#PB_DIR
	movx	a,@dptr
	jnz	receive

; ---- sending
	mov	SCON,#SCON_SEND
frame:
	mov	dptr,#PB_DIR	; the PC may turn us round between frames
	movx	a,@dptr
	jnz	receive
	LOAD_FRAME_PARAMS
	clr	TX		; break
	mov	a,r7
	acall	delay_pairs
	setb	TX		; mark after break: 1 + 2 * 6 + 4 cycles to the
	mov	r7,#6		; write of SBUF, 12.75 us (the UART adds up to a
	djnz	r7,.		; bit time while it waits for its baud clock)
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
	mov	r7,#3		; TI rose at the start of the last stop bit:
	djnz	r7,.		; let it out (7 cycles, 5.25 us) before a new break
	mov	a,r3		; pause after the frame
	acall	delay_pairs
	mov	a,r4
	jb	acc.7,frame	; frame after frame
done:
	sjmp	done		; one frame per start: the PC restarts us

; send_slot: a through the UART as one slot; returns when the UART has taken
; the last data bit (TI), so the caller's gap begins with the stop bits.
send_slot:
	mov	SBUF,a
	jnb	TI,.
	clr	TI
	ret

; ---- receiving
receive:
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

	DELAY_PAIRS_ROUTINE
