; d2.asm: program of the 16 MHz dual-universe card.
;
; The card's processor is an 8051 core with a second UART (SCON1/SBUF1 at SFR
; 0xC0/0xC1, interrupt vector 0x3B, enable bit IE.6). UART 0 carries universe A
; (levels LEVELS_OUT, received LEVELS_IN), UART 1 universe B (levels
; LEVELS_OUT2, received LEVELS_IN2). Both run in mode 2 at fosc/64 = 250 kbit/s
; with TB8 = 1 as the first stop bit, 11 bits or 44 us a slot. A machine cycle
; is 12 clocks = 0.75 us; the time rows count machine cycles, as on the 12 MHz
; card.
;
; Both universes go out in step, from the one parameter block: break on both
; lines, mark after break, the start code on both, then slot by slot. Row 5:
; bit 7 set (128) sends frame after frame; otherwise (64) we wait for the PC's
; trigger, bit 5 (96), take it back to 64 and send one frame of both universes.
; A trigger that arrives during a frame is kept for the next one.
;
; Receiving runs in the serial interrupts, on both inputs at all times. A break
; reaches a UART as a zero byte whose 9th bit (the first stop bit) is 0; after
; start code 0 the slots are stored, at most 512. Each receiver keeps its state
; in its own register bank, so one routine serves both.
;
; The interrupts also turn TI into a flag for the sender. Delays may stretch by
; an interrupt's length (up to about 45 cycles); DMX512 allows the longer marks.

	.module	d2
	.include "card_map.inc"

SCON1	= 0xC0			; second UART, bit addressable
SBUF1	= 0xC1
RI1	= 0xC0
TI1	= 0xC1
RB8_1	= 0xC2
ES1	= 0xAE			; IE.6: second UART interrupt enable

TX_A	= P3.1			; TXD: its latch low holds line A at space
BREAK_B	= P3.4			; line B's driver takes TXD1 AND P3.4: low is space
SCON_RUN = 0x98			; mode 2, REN = 1, TB8 = 1

txa_done = 0x00			; bit: UART 0 has taken its slot
txb_done = 0x01			; bit: UART 1 has taken its slot

; Receiver state, one register bank each: r2 state, r3:r4 where the next level
; goes, r5 the page past the last level, r6 the first page.
RX_IDLE	 = 0			; waiting for a break
RX_START = 1			; the next byte is the start code
RX_STORE = 2			; storing levels
BANK_A	= 0x08			; psw value of register bank 1
BANK_B	= 0x10			; psw value of register bank 2

	.area	CSEG (ABS,CODE)
	.org	0x0000
	ljmp	start
	.org	0x0023		; UART 0
	ljmp	uart_a_isr
	.org	0x003B		; UART 1
	ljmp	uart_b_isr

	.org	0x0081
start:
	mov	sp,#STACK
	setb	TX_A		; both lines at mark
	setb	BREAK_B
	anl	PCON,#0x7F	; SMOD = 0: mode 2 at fosc/64
	mov	SCON,#SCON_RUN
	mov	SCON1,#SCON_RUN
	clr	txa_done
	clr	txb_done
	mov	BANK_A + 2,#RX_IDLE
	mov	BANK_A + 5,#>(LEVELS_IN + 512)
	mov	BANK_A + 6,#>LEVELS_IN
	mov	BANK_B + 2,#RX_IDLE
	mov	BANK_B + 5,#>(LEVELS_IN2 + 512)
	mov	BANK_B + 6,#>LEVELS_IN2
	setb	ES
	setb	ES1
	setb	EA

wait_cycle:
	mov	dptr,#PB_REPEAT
	movx	a,@dptr
	jb	acc.7,cycle	; frame after frame
	jnb	acc.5,wait_cycle
	clr	acc.5		; take the trigger: 96 back to 64
	movx	@dptr,a
cycle:
	acall	send_frame
	sjmp	wait_cycle

; send_frame: one frame on both lines.
send_frame:
	LOAD_FRAME_PARAMS
	clr	TX_A		; break
	clr	BREAK_B
	mov	a,r7
	acall	delay_pairs
	setb	TX_A		; mark after break: 1 + 2 * 4 + 9 cycles to the
	setb	BREAK_B		; first SBUF write, 13.5 us (the UARTs add up to
	mov	r7,#4		; a bit time while they wait for their baud clock)
	djnz	r7,.
	mov	a,r1		; start code on both
	mov	b,r1
	acall	send_pair
	mov	dptr,#LEVELS_OUT
slot:
	mov	a,r2		; gap between slots
	acall	delay_pairs
	movx	a,@dptr		; universe A at LEVELS_OUT + ch
	mov	b,a
	inc	dph		; universe B two pages up, at LEVELS_OUT2 + ch
	inc	dph
	movx	a,@dptr
	dec	dph
	dec	dph
	inc	dptr
	acall	send_pair
	djnz	r5,slot
	djnz	r6,slot
	mov	r7,#3		; TI rose at the start of the last stop bit:
	djnz	r7,.		; let it out (7 cycles, 5.25 us)
	mov	a,r3		; pause after the frame
	ajmp	delay_pairs

; send_pair: b to universe A and a to universe B as one slot each; returns when
; both UARTs have taken their last data bit.
send_pair:
	clr	txa_done
	clr	txb_done
	mov	SBUF,b
	mov	SBUF1,a
	jnb	txa_done,.
	jnb	txb_done,.
	ret

uart_a_isr:
	jnb	TI,10$
	clr	TI
	setb	txa_done
10$:	jnb	RI,20$
	push	psw
	push	acc
	push	dpl
	push	dph
	mov	psw,#BANK_A
	mov	a,SBUF
	mov	c,RB8
	clr	RI
	acall	rx_byte
	pop	dph
	pop	dpl
	pop	acc
	pop	psw
20$:	reti

uart_b_isr:
	jnb	TI1,10$
	clr	TI1
	setb	txb_done
10$:	jnb	RI1,20$
	push	psw
	push	acc
	push	dpl
	push	dph
	mov	psw,#BANK_B
	mov	a,SBUF1
	mov	c,RB8_1
	clr	RI1
	acall	rx_byte
	pop	dph
	pop	dpl
	pop	acc
	pop	psw
20$:	reti

; rx_byte: one received byte a with its 9th bit in c, for the receiver whose
; register bank is selected.
rx_byte:
	jc	10$
	mov	r2,#RX_IDLE	; first stop bit missing
	jnz	30$		; a bad byte: wait for the next break
	mov	r2,#RX_START	; a break: the start code comes next
	ret
10$:	cjne	r2,#RX_START,20$
	mov	r2,#RX_IDLE
	jnz	30$		; not start code 0: not levels, skip the frame
	mov	r2,#RX_STORE
	mov	a,r6
	mov	r3,a
	mov	r4,#0
	ret
20$:	cjne	r2,#RX_STORE,30$
	mov	dph,r3
	mov	dpl,r4
	movx	@dptr,a
	inc	dptr
	mov	r3,dph
	mov	r4,dpl
	mov	a,dph
	xrl	a,r5
	jnz	30$
	mov	r2,#RX_IDLE	; all 512 slots stored
30$:	ret

	DELAY_PAIRS_ROUTINE
