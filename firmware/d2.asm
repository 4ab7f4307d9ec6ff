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
; lines, mark after break, the start code on both, then slot by slot, each
; followed by the gap of row 6, then the pause of row 2: (44 + gap) * (slots +
; 1) + break + 8 + pause us from one break to the next, to within a machine
; cycle. Row 5: bit 7 set (128) sends frame after frame; otherwise (64) we wait
; for the PC's trigger, bit 5 (96), take it back to 64 and send one frame of
; both universes. A trigger that arrives during a frame is kept for the next.
;
; Sending keeps both UARTs busy on the schedule of a16.asm (see there): a write
; of SBUF and SBUF1 every 58 2/3 + gap cycles, as 59, 59, 58 by a 9-bit ring
; (r3 and C). Levels of universe B lie two pages above those of A, so one DPTR
; reaches both. The PC may change the block at any time: each break compares
; the block with the copy the plan was made from (constant time) and makes a
; new plan when they differ, which makes that break longer.
;
; Receiving runs in the serial interrupts, on both inputs, at all times: while
; we wait, in the break and mark, and in each slot from the writes until before
; a UART can raise TI (see the slot loop). A break reaches a UART as a zero byte
; whose 9th bit (the first stop bit) is 0; after start code 0 the slots are
; stored, at most 512. Each receiver keeps its state in its own register bank.
; A received slot delays the frame going out by its interrupt's cycles.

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
IE_RX	= 0xD0			; EA, ES1 and ES: both receivers interrupt
IE_TX	= 0x80			; EA alone: a slot's TI must not interrupt

GAP_ODD	= 0x02			; bit: the gap delay takes one cycle more
PLAN_GAP = 0x2A			; gap delay turns
TI_SEEN	= 0x2B			; 0x02 (SCON's TI) when an interrupt cleared TI
BLOCK_COPY = 0x30		; rows 0..6 as the plan read them
BLOCK_DIFF = 0x37		; the break's comparison
STACK_D2 = 0x37			; the stack above them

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
	.org	0x0003		; the slot loop's entry for a long mark after break
d_long:	clr	EA		; 1 (with the jump, 7 cycles more of mark after break)
	setb	BREAK_B		; 1 line B's mark after break
	setb	TI		; 1 UART 0 is free: the start code goes at once
	nop			; 1
	ljmp	d_slot		; 2 (its write turns receiving on again)
	.org	0x0023		; UART 0
	jbc	RI,rx_a		; 2 a received byte
	clr	TI		; 1 TI alone, as a received byte delayed the loop:
	mov	TI_SEEN,#0x02	; 2 the loop's next TI check finds it there
	reti			; 2
	.org	0x003B		; UART 1
	jbc	RI1,rx_b
	clr	TI1		; nothing checks UART 1's TI
	reti


; RX_BYTE sbuf, rb8, bank: the rest of a receive interrupt, RI cleared. The
; receiver's bank holds r2 its state, r3:r1 where the next level goes, r5 the
; page past the last level, r6 the first page; MOVX @r1 takes its page from P2,
; which nothing else uses. 30 cycles a stored level, call and return counted.
	.macro	RX_BYTE sbuf, rb8, bank
	push	psw		; 2
	push	acc		; 2
	mov	psw,#bank	; 2
	mov	a,sbuf		; 1
	jnb	rb8,40$		; 2 first stop bit 0: a break or a bad byte
	cjne	r2,#RX_STORE,20$ ; 2
	mov	P2,r3		; 2
	movx	@r1,a		; 2
	inc	r1		; 1
	cjne	r1,#0,90$	; 2
	inc	r3		; a page stored
	mov	a,r3
	xrl	a,r5
	jnz	90$
	mov	r2,#RX_IDLE	; all 512 slots stored
	sjmp	90$
20$:	cjne	r2,#RX_START,90$
	mov	r2,#RX_IDLE
	jnz	90$		; not start code 0: not levels, skip the frame
	mov	r2,#RX_STORE
	mov	a,r6
	mov	r3,a
	mov	r1,#0
	sjmp	90$
40$:	mov	r2,#RX_IDLE
	jnz	90$		; a bad byte: wait for the next break
	mov	r2,#RX_START	; a break: the start code comes next
90$:	pop	acc		; 2
	pop	psw		; 2
	reti			; 2
	.endm

rx_a:	RX_BYTE	SBUF, RB8, BANK_A

	.org	0x0081
start:
	mov	sp,#STACK_D2
	setb	TX_A		; both lines at mark
	setb	BREAK_B
	anl	PCON,#0x7F	; SMOD = 0: mode 2 at fosc/64
	mov	SCON,#SCON_RUN
	mov	SCON1,#SCON_RUN
	mov	BANK_A + 2,#RX_IDLE
	mov	BANK_A + 5,#>(LEVELS_IN + 512)
	mov	BANK_A + 6,#>LEVELS_IN
	mov	BANK_B + 2,#RX_IDLE
	mov	BANK_B + 5,#>(LEVELS_IN2 + 512)
	mov	BANK_B + 6,#>LEVELS_IN2
	sjmp	done

rx_b:	RX_BYTE	SBUF1, RB8_1, BANK_B

done:				; one triggered frame sent: wait for the next trigger
	mov	IE,#IE_RX	; receiving while we wait
wait_cycle:
	mov	dptr,#PB_REPEAT
	movx	a,@dptr
	jb	acc.7,cycle	; frame after frame
	jnb	acc.5,wait_cycle
	clr	acc.5		; take the trigger: 96 back to 64
	movx	@dptr,a
cycle:
	acall	plan
	sjmp	frame

	PAUSE_DELAY		; falls into the break
frame:
	clr	TX_A		; break (t = 0 on line A)
	mov	dptr,#PB_BREAK	; 2 compare the block with the plan's copy
	nop			; 1
	clr	BREAK_B		; 1 (t = 4 on line B)
	clr	TI		; 1 both UARTs are idle: receiving on until the
	clr	TI1		; 1 start code goes out
	mov	IE,#IE_RX	; 2
	mov	BLOCK_DIFF,#0	; 2
	movx	a,@dptr		; 2 row 0
	inc	dptr		; 2
	xrl	a,BLOCK_COPY	; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 1
	inc	dptr		; 2
	xrl	a,BLOCK_COPY + 1 ; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 2
	inc	dptr		; 2
	xrl	a,BLOCK_COPY + 2 ; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 3
	inc	dptr		; 2
	xrl	a,BLOCK_COPY + 3 ; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 4
	inc	dptr		; 2
	xrl	a,BLOCK_COPY + 4 ; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 5
	inc	dptr		; 2
	xrl	a,BLOCK_COPY + 5 ; 1
	orl	BLOCK_DIFF,a	; 1
	movx	a,@dptr		; 2 row 6
	xrl	a,BLOCK_COPY + 6 ; 1
	orl	a,BLOCK_DIFF	; 1
	jz	1$		; 2
	acall	plan		; the block changed: a new plan, a longer break
1$:	mov	r5,PLAN_R5	; 2
	mov	r6,PLAN_R6	; 2
	mov	r0,PLAN_R0	; 2
	push	PLAN_PAUSE	; 2 where the last slots' RET goes
	push	PLAN_PAUSE + 1	; 2
	push	PLAN_LOOP	; 2 where the mark's RET goes
	push	PLAN_LOOP + 1	; 2
	mov	dptr,#LEVELS_OUT ; 2
	mov	r2,PLAN_GAP	; 2
	mov	r7,PLAN_BREAK	; 2
	mov	a,PLAN_START	; 1 the start code on both
	mov	b,a		; 1
	nop			; 1
	djnz	r7,.		; 2 * (row 0 - BREAK_SETUP / 2)
	setb	TX_A		; 1 mark after break (t = 2 * row 0)
	ret			; 2, then d_long

; ---- sending, cycles counted from one write of SBUF to the next, 58 + gap +
; (0 or 1): TI check (2), writes, CLR TI, CLR TI1 and receiving on (8), jump
; (2), TI_SEEN cleared (2), fetch of both next bytes (11), ring (5 or 6),
; receive window (11), receiving off (2), TI_SEEN into TI (3), gap delay (2 + 2
; * PLAN_GAP + GAP_ODD = 6 + gap), loop count and pad (6). The serial
; interrupts are on from the writes until 41 or 42 cycles after them, before
; either UART can raise TI (53 1/3 cycles after its write at the earliest), so
; that without input the count holds. A received byte's interrupt (30 cycles)
; delays the loop; a TI that then rises while the interrupts are on is cleared
; by the interrupt and noted in TI_SEEN, which the loop puts back into SCON
; once the interrupts are off. The frame is longer by the interrupts' time. Universe
; B is written 4 cycles after A, on the same tick of the bit clock or the
; next; A's TI check covers both, as B's last slot started no earlier than A's
; and at most a tick later. Line B's break
; begins and ends 4 cycles after line A's: its frame is A's, 4 cycles on.
d_pad:	nop			; 4 cycles here, 2 past a pass boundary
	nop
d_pad1:	mov	r2,PLAN_GAP	; 2 gap delay turns
d_slot:	jb	TI,d_go		; 2 UART 0 has taken the last slot's data bits
	dec	r0		; 1 not yet: write 2 cycles later, one pause turn less
	nop			; 1
d_go:	mov	SBUF,b		; 2 universe A: written in the first cycle
	clr	TI		; 1
	nop			; 1
	mov	SBUF1,a		; 1 universe B
	clr	TI1		; 1
	mov	IE,#IE_RX	; 2 receiving on
	sjmp	d_fetch		; 2
d_fetch: mov	TI_SEEN,#0	; 2
	movx	a,@dptr		; 2 universe A at LEVELS_OUT + ch
	mov	b,a		; 1
	inc	dph		; 1 universe B two pages up, at LEVELS_OUT2 + ch
	inc	dph		; 1
	movx	a,@dptr		; 2
	dec	dph		; 1
	dec	dph		; 1
	inc	dptr		; 2
	xch	a,r3		; 1 ring: one cycle more on two slots of three
	rlc	a		; 1
	xch	a,r3		; 1
	jc	1$		; 2
	nop			; 1
1$:	mov	r4,#5		; 11 the receive window
	djnz	r4,.
	mov	IE,#IE_TX	; 2 receiving off before TI can rise
	xch	a,TI_SEEN	; 1 a TI the interrupt took back goes back
	orl	SCON,a		; 1
	xch	a,TI_SEEN	; 1
	djnz	r2,.		; 2 * r2 gap delay
	jnb	GAP_ODD,2$	; 2
	nop			; 1
2$:	djnz	r5,d_pad	; 2
	djnz	r6,d_pad1	; 2
	ret			; last slots written: to the pause delay

BREAK_SETUP = 76		; cycles of the break spent on the set-up in frame

; plan_loop: the gap delay for the gap r3, the block's copy and how the frame
; ends, as in a16.asm: the start code written 11 cycles after the break
; (d_long).
plan_loop:
	mov	a,r3		; 6 + gap = 2 * PLAN_GAP + 2 + GAP_ODD
	add	a,#4
	rrc	a
	mov	PLAN_GAP,a
	mov	GAP_ODD,c
	mov	dptr,#PB_BREAK	; the rows this plan is made from
	mov	r0,#BLOCK_COPY
1$:	movx	a,@dptr
	mov	@r0,a
	inc	dptr
	inc	r0
	cjne	r0,#BLOCK_COPY + 7,1$
	FRAME_END_CHOICE d_long
	mov	PLAN_LOOP,dpl
	mov	PLAN_LOOP + 1,dph
	ret

	PLAN_ROUTINE BREAK_SETUP, 0, 1


