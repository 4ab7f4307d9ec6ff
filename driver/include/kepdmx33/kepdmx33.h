/* C interface of the card driver library libkepdmx33.so. Card addresses,
   offsets and values are 16-bit signed integers, one byte or one start/stop per
   call. A call that fails leaves an error number for the calling thread, which
   kdx33_TakeError returns (and clears); 0 means the last calls succeeded.

   The library holds virtual cards. Which cards, at which base addresses, comes
   from the TOML file that the environment variable KEPDMX33_CONFIG names, read
   at the first call; without it there is a dual-universe card at 256 and a
   12 MHz single-universe card at 288. A configuration that cannot be used is
   reported once on standard error, and every call then fails with error 48.
   For an address without a card a read gives 255, anything else does nothing. */
#ifndef KEPDMX33_KEPDMX33_H_
#define KEPDMX33_KEPDMX33_H_

#include <stdint.h>

#if defined(__GNUC__)
#define KEPDMX33_API __attribute__((visibility("default")))
#else
#define KEPDMX33_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The seven driver functions. A failed call returns 0. */
KEPDMX33_API int32_t vbCardAdr(int16_t arg); /* number of cards, 0 without any */
KEPDMX33_API int16_t vbRByte(int16_t address, int16_t offset);
KEPDMX33_API int32_t vbWByte(int16_t address, int16_t offset, int16_t value);
KEPDMX33_API int32_t vbDMXStop(int16_t address);
KEPDMX33_API int16_t vbDMXStart(int16_t address);
KEPDMX33_API int16_t vbDMXReset(int16_t address);
KEPDMX33_API int16_t vbDMXResOff(int16_t address);

KEPDMX33_API int32_t kdx33_TakeError(void);

/* Inspection, for hosts that show what the cards do. These calls do not count
   as driver calls; pointer arguments may be null where a value is not wanted.
   universe is the universe within the card: 0, or 1 for a dual card's second. */

/* The number of virtual cards. */
KEPDMX33_API int32_t kdx33_CardCount(void);
/* Card number index (0-based, ascending addresses): its base address, type code
   (128, 1 or 5), number of universes (1 or 2) and processor state (0 stopped,
   1 running, 2 held in reset). Returns 1, or 0 when there is no such card. */
KEPDMX33_API int32_t kdx33_CardInfo(int32_t index, int16_t* address, int32_t* typeCode,
                                    int32_t* universes, int32_t* state);
/* Frames the universe has transmitted so far (saturating); 0 for a card or
   universe that does not exist. */
KEPDMX33_API int32_t kdx33_FrameCount(int16_t address, int32_t universe);
/* The universe's last frame: its slot levels into slots512 (512 bytes, the
   slots beyond slotCount as 0), its slot count and start code. Returns 1, or 0
   when the universe has not transmitted (nothing is written then). */
KEPDMX33_API int32_t kdx33_LastFrame(int16_t address, int32_t universe, uint8_t* slots512,
                                     int32_t* slotCount, int32_t* startCode);
/* The timing of that frame in microseconds: break, mark after break, gap
   between slots, pause after the frame. Returns 1, or 0 as kdx33_LastFrame. */
KEPDMX33_API int32_t kdx33_LastFrameTiming(int16_t address, int32_t universe, double* breakUs,
                                           double* markAfterBreakUs, double* slotGapUs,
                                           double* pauseUs);
/* Levels the card receives on the universe's DMX line, 512 bytes. Returns 1,
   or 0 for a card or universe that does not exist. */
KEPDMX33_API int32_t kdx33_SetInput(int16_t address, int32_t universe, const uint8_t* levels512);

#ifdef __cplusplus
}
#endif

#endif
