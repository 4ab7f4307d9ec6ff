#!/usr/bin/python3
"""A chase over the three universes of the driver library's default rig for two
seconds, then what the virtual cards transmit read back through the driver
library's inspection call (kdx33_LastFrame, by ctypes)."""
import ctypes
import os
import sys
import time

import kepdmx

CARDS = [(256, 0), (256, 1), (288, 0)]  # (card address, universe on the card) per universe

with kepdmx.Host() as host:
    dmx = host.control()
    dmx.Autoinit()
    dmx.Enabled = True
    # 40 steps of 50 ms: one channel lit per universe, moving along.
    for step in range(40):
        for universe in range(3):
            frame = bytearray(512)
            frame[(step + 8 * universe) % 32] = 255
            dmx.send_universe(universe, frame)
        time.sleep(0.05)
    time.sleep(0.2)  # a few more refreshes

    # The control has loaded the driver library; read what its cards sent.
    driver = ctypes.CDLL("libkepdmx33.so", mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    ok = True
    for universe, (address, card_universe) in enumerate(CARDS):
        slots = (ctypes.c_uint8 * 512)()
        sent = driver.kdx33_LastFrame(ctypes.c_int16(address), ctypes.c_int32(card_universe),
                                      slots, None, None)
        slot = (step + 8 * universe) % 32
        print("universe %d (card %d): slot %d = %d" % (universe, address, slot + 1, slots[slot]))
        ok = ok and sent == 1 and slots[slot] == 255
    print("chase: ok" if ok else "chase: FAILED")
sys.exit(0 if ok else 1)
