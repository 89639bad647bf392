; A PIC18F4550 program written for the listing tools' tests. The reset and interrupt
; vectors leave gaps of erased flash between them; the code uses every branch form (BRA,
; RCALL, the eight conditional branches, GOTO, CALL and CALL FAST, forwards and
; backwards) and every two-word instruction (GOTO, CALL, LFSR, MOVFF); a piece of code
; sits at the top of program memory, beyond branchscan's address limit. Configuration
; words and data EEPROM follow, which the listing leaves out.
	LIST P=18F4550
	#include <p18f4550.inc>

	CONFIG FOSC = HS, WDT = OFF, LVP = OFF, PBADEN = OFF

counter	EQU	0x20
flags	EQU	0x21

	ORG	0x0000
	goto	main

	ORG	0x0008
	goto	high_isr

	ORG	0x0018
	goto	low_isr

	ORG	0x0040
high_isr:
	movff	FSR0L, 0x30
	movff	FSR0H, 0x31
	bcf	INTCON, TMR0IF
	movff	0x30, FSR0L
	movff	0x31, FSR0H
	retfie	FAST

low_isr:
	btfss	PIR1, RCIF
	bra	low_done
	movff	RCREG, counter
low_done:
	retfie

main:
	lfsr	0, 0x100
	lfsr	1, 0x2FF
	lfsr	2, 0x0A0
	clrf	counter
	movlw	0x3A
	movwf	flags
	call	table_walk, FAST
	call	settle
	rcall	settle
	goto	conditions

settle:
	decfsz	counter, F
	bra	settle
	return

table_walk:
	movlw	upper(walk_data)
	movwf	TBLPTRU
	movlw	high(walk_data)
	movwf	TBLPTRH
	movlw	low(walk_data)
	movwf	TBLPTRL
	tblrd*+
	movff	TABLAT, POSTINC0
	tblrd*+
	movff	TABLAT, POSTINC0
	return	FAST

walk_data:
	DW	0x1234, 0x5678

; Each conditional branch once forwards and once backwards.
conditions:
	addlw	1
back_c:
	bc	fwd_c
	bnc	back_c
fwd_c:
	bz	fwd_z
	bnz	fwd_c
fwd_z:
	bn	fwd_n
	bnn	fwd_z
fwd_n:
	bov	fwd_ov
	bnov	fwd_n
fwd_ov:
	incf	counter, F
	bra	far_branches

; A long way from the conditions: branches near the ends of their range, and jumps
; close enough for a branch, which branchscan warns about.
	ORG	0x0400
far_branches:
	bra	far_target
	rcall	settle
	goto	far_next
far_next:
	call	settle
	goto	top_code

	ORG	0x0400 + 2 + 2 * d'600'
far_target:
	nop
	bra	far_branches

; The top of program memory: a jump back from beyond branchscan's address limit and a
; branch that ends at the last word.
	ORG	0x7F00
top_code:
	rcall	top_sub
	bra	top_code
top_sub:
	bra	last_word
	ORG	0x7FFE
last_word:
	return

	ORG	0xF00000
	DE	"vectors", 0
	END
