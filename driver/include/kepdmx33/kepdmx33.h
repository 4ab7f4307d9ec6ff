/* C interface of the card driver library libkepdmx33.so. Card addresses,
   offsets and values are 16-bit signed integers, one byte or one start/stop per
   call. A call that fails leaves an error number for the calling thread, which
   kdx33_TakeError returns (and clears); 0 means the last calls succeeded.

   The library holds virtual cards. Which cards, at which base addresses, comes
   from the TOML file that the environment variable KEPDMX33_CONFIG names, read
   when the library loads; without it there is a dual-universe card at 256 and a
   12 MHz single-universe card at 288. A configuration that cannot be used is
   reported once on standard error, and every call then fails with error 48.
   For an address without a card a read gives 255, anything else does nothing.

   The same file may send card universes onto the network as E1.31 (sACN) or
   Art-Net and feed receive areas from it (the project's README describes the file);
   without such entries nothing goes on the network. Unloading the library ends
   every E1.31 stream it sends with three stream-terminated packets. */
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

/* Optional fast paths: a host may use them where the library exports them and
   fall back on the calls above where it does not; they act exactly as the
   per-byte calls they stand for, but take each card's lock once per call. */

/* One byte of a card's memory window: its offset and its value. */
typedef struct kdx33_Byte {
  int16_t offset;
  int16_t value;
} kdx33_Byte;

/* As vbWByte(address, bytes[i].offset, bytes[i].value) for i = 0 .. count - 1,
   in that order. Returns the number of bytes stored: count, 0 without a card at
   address (or for a count of 0 or less, or null bytes). A write that fails
   leaves its error as vbWByte would and ends the call: the bytes before it are
   stored, it and those after it are not. */
KEPDMX33_API int32_t kdx33_WriteBytes(int16_t address, const kdx33_Byte* bytes, int32_t count);

/* As bytes[i].value = vbRByte(address, bytes[i].offset) for i = 0 .. count - 1,
   in that order, except that a read giving a value outside 0..255 (a faulty
   card) ends the call after it. Returns the number of values read, that read
   included; without a card at address every value is 255 as for vbRByte. A read
   that fails leaves its error as vbRByte would and ends the call before it. */
KEPDMX33_API int32_t kdx33_ReadBytes(int16_t address, kdx33_Byte* bytes, int32_t count);

/* The calls of this thread from kdx33_TickBegin to kdx33_TickEnd are one refresh
   of the cards: the network packets they cause may be held until
   kdx33_TickEnd and then leave together, one system call per socket. Packets
   that other threads send for the same universes never pass them. A second
   kdx33_TickBegin before the end changes nothing; kdx33_TickEnd without a
   beginning does nothing. */
KEPDMX33_API void kdx33_TickBegin(void);
KEPDMX33_API void kdx33_TickEnd(void);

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
/* One frame a card universe transmitted, as kdx33_FramesSince copies it. */
typedef struct kdx33_FrameRecord {
  uint64_t number; /* the universe's frames are numbered 1, 2, ... as they go out */
  int64_t timeNs;  /* when it went out: the steady clock (CLOCK_MONOTONIC) in ns */
  int32_t startCode;
  int32_t slotCount;  /* 1..512 */
  uint8_t slots[512]; /* the levels; 0 beyond slotCount */
} kdx33_FrameRecord;

/* How many of its last frames the library keeps per card universe. It keeps
   them from the first call of kdx33_FramesSince on (for every card universe):
   before that the frames are only numbered, so that a process that never reads
   them spends nothing on keeping them. */
#define KDX33_FRAME_HISTORY 512

/* The frames the universe transmitted after frame number `after`, oldest first,
   at most capacity of them, into frames, so that a reader that comes back within
   KDX33_FRAME_HISTORY frames gets every frame, each once and in order. Start
   with after = *latest of a first call (only the frames from then on) or 0
   (every frame still kept; none before the first call), and go on from the
   number of the last frame copied.
   *latest (may be null): the number of the universe's latest frame, 0 before its
   first. *lost (may be null): frames after `after` that are not kept (the reader
   fell behind, or they came before the first call); they came before the first
   frame copied. Returns the
   number of frames copied: 0 also for a card or universe that has not
   transmitted, and with a capacity below 1 or null frames, which only fills
   *latest and *lost. */
KEPDMX33_API int32_t kdx33_FramesSince(int16_t address, int32_t universe, uint64_t after,
                                       kdx33_FrameRecord* frames, int32_t capacity,
                                       uint64_t* latest, uint64_t* lost);
/* Levels the card receives on the universe's DMX line, 512 bytes. Returns 1,
   or 0 for a card or universe that does not exist. */
KEPDMX33_API int32_t kdx33_SetInput(int16_t address, int32_t universe, const uint8_t* levels512);

/* What the network does with one card universe (kdx33_UniverseNetStats,
   kdx33_UniverseNetStatsSized). Counters count from the library's load; texts
   are NUL-terminated and cut to fit. Later versions of this header only add
   fields at the end: the first version ended with source (464 bytes). */
typedef struct kdx33_NetStats {
  /* Where its frames go. */
  int32_t e131Universe;      /* 1..63999; 0 when its frames are not sent as E1.31 */
  int32_t artnetPortAddress; /* 0..32767; -1 when they are not sent as Art-Net */
  char destinations[256];    /* "E1.31 7 -> 239.255.0.7:5568; Art-Net 1 -> 127.0.0.1:6454",
                                "" when the frames stay off the network */
  uint64_t framesSent;       /* frames sent, one packet per protocol and destination */
  uint64_t packetsSent;      /* datagrams the system took */
  uint64_t sendErrors;       /* datagrams it refused */
  uint64_t framesReplaced;   /* frames the rate cap held and a newer frame replaced */
  uint64_t streamEnds;       /* E1.31 streams ended with stream-terminated packets */
  int32_t streaming;         /* 1 while an E1.31 stream goes on */

  /* Where its received levels come from. */
  int32_t inputProtocol;     /* 0 none, 1 E1.31, 2 Art-Net */
  int32_t inputUniverse;     /* the E1.31 universe or Art-Net port-address */
  int32_t activeSources;     /* sources heard within the last 2.5 s (10 s for an Art-Net
                                source that merges with another one still heard) */
  int32_t sourceLost;        /* 1: every source went silent; the card holds the last levels */
  int32_t reserved;          /* 0; keeps the counters below aligned */
  uint64_t packetsReceived;  /* packets for the universe that counted */
  uint64_t packetsDropped;   /* packets for the universe that did not: sender not named,
                                sequence, preview, start code, too many sources */
  uint64_t packetsMalformed; /* datagrams on the protocol's socket that were not well-formed */
  uint64_t packetsIgnored;   /* well-formed ones there for no input of this library, from a
                                sender no input accepts, come in on another interface, or
                                polls left unanswered to keep replies few */
  uint64_t sourcesLost;      /* sources lost after 2.5 s of silence or ending their stream (a
                                source pushed out of a full table by a higher priority is not) */
  char source[96];           /* the source in charge, "name (address)"; "" when none */

  /* What comes back from the network (kdx33_UniverseNetStatsSized only). A
     destination refuses from a send the system refused or a refusal that came
     back from it (ICMP port unreachable: "Connection refused"), until it has
     taken packets for 1 s without one. */
  int32_t refusing;            /* destinations of its frames that refuse them now */
  int32_t ownCidWatched;       /* 1: the library listens to its E1.31 universe's group for
                                  packets with the library's CID from other sources */
  uint64_t refusals;           /* refusals its destinations reported (shared with the other
                                  universes sent there) */
  char refusedDestination[64]; /* "E1.31 to 10.0.0.5:5568": the first destination that refuses
                                  now, else the one that refused last; "" when none has */
  char refusalError[96];       /* why it refused: "Connection refused" */
  int32_t ownCidConflict;      /* 1 while another source sends its E1.31 universe with the
                                  library's CID (heard within the last 2.5 s) */
  int32_t reserved2;           /* 0 */
  uint64_t ownCidPackets;      /* packets with the library's CID from other sources */
  char ownCidSource[32];       /* "10.0.0.9:5568": the other source heard last; "" when none */

  /* How the sources of its input make up the levels (kdx33_UniverseNetStatsSized only). */
  int32_t merging;        /* sources whose levels make up the input's levels now; 0 when none */
  int32_t mergeMode;      /* 0 no input, 1 HTP (highest level), 2 LTP (latest data),
                             3 single (one source in charge) */
  int32_t slotPriorities; /* 1: a source's per-slot priorities (E1.31 start code 0xDD) are in use */
  int32_t reserved3;      /* 0 */
  /* Synchronization (kdx33_UniverseNetStatsSized only; from a size of 704). */
  int32_t syncUniverse;        /* the E1.31 sync universe its frames' packets name; 0: none */
  int32_t inputSyncUniverse;   /* the sync universe the input's source names; 0: none */
  uint64_t syncPacketsSent;    /* sync packets sent to syncUniverse (one per tick) */
  int32_t inputSynchronized;   /* 1: received levels wait for their sync packet */
  int32_t inputSyncHeld;       /* 1: sync lost; levels held until it comes again */
  uint64_t inputSyncFallbacks; /* times sync was lost and levels went to the card at once */
} kdx33_NetStats;

/* The network figures of a card universe into stats, the fields of the first
   version only (up to source; the rest is left as it is). Returns 1, or 0 for
   a card or universe that does not exist or a null stats (nothing is written
   then). */
KEPDMX33_API int32_t kdx33_UniverseNetStats(int16_t address, int32_t universe,
                                            kdx33_NetStats* stats);
/* The same for the first size bytes of stats, at most sizeof(kdx33_NetStats):
   a host passes the size of the kdx33_NetStats it was built with. Returns 0
   also for a size below the first version's, 464. */
KEPDMX33_API int32_t kdx33_UniverseNetStatsSized(int16_t address, int32_t universe,
                                                 kdx33_NetStats* stats, int32_t size);

/* E1.31 universe discovery ([network] discovery): the library announces the
   E1.31 universes it sends every 10 s, and lists the sources on the network
   that announce theirs. Later versions of these structs only add fields at
   the end; a host passes the size of the one it was built with. */
typedef struct kdx33_DiscoveryStatus {
  int32_t announcing;       /* 1: the library announces its E1.31 universes */
  int32_t listening;        /* 1: it listens for the announcements of sources */
  uint64_t packetsSent;     /* discovery packets sent */
  uint64_t packetsReceived; /* well-formed discovery packets heard, the library's own among them */
  int32_t sources;          /* sources heard within the last 25 s */
  int32_t reserved;         /* 0 */
} kdx33_DiscoveryStatus;

typedef struct kdx33_DiscoveredSource {
  char name[64];         /* its E1.31 source name */
  char cid[40];          /* "0123abcd-4567-89ab-cdef-0123456789ab" */
  char address[64];      /* where its announcements come from: "10.0.0.9:5568" */
  int32_t ours;          /* 1: this library's own announcements */
  int32_t complete;      /* 1: a whole list has come (all its pages); 0: universeCount is 0 */
  int32_t universeCount; /* the universes it sends (kdx33_DiscoveredUniverses) */
  int32_t reserved;      /* 0 */
  int64_t heardAgoMs;    /* ms since it was last heard */
} kdx33_DiscoveredSource;

/* The first size bytes of status, at most sizeof(kdx33_DiscoveryStatus).
   Returns 1; 0 for a null status or a size below 32. Without a network side
   every figure is 0. */
KEPDMX33_API int32_t kdx33_DiscoveryStatusSized(kdx33_DiscoveryStatus* status, int32_t size);
/* The sources heard, the library's own first, then by name: at most capacity
   of them into sources, each element size bytes apart (the host's
   sizeof(kdx33_DiscoveredSource), at least 192), the first size bytes of each
   written. Returns how many sources there are, also when more than capacity;
   with a null sources or a capacity below 1 only counts them. -1 for a size
   below 192. */
KEPDMX33_API int32_t kdx33_DiscoveredSources(kdx33_DiscoveredSource* sources, int32_t capacity,
                                             int32_t size);
/* The universes the source with this CID and address texts (as in
   kdx33_DiscoveredSource; a null address: the first source with the CID)
   sends, ascending, at most capacity of them into universes. Returns how many
   it sends, also when more than capacity; 0 for a source not heard. */
KEPDMX33_API int32_t kdx33_DiscoveredUniverses(const char* cid, const char* address,
                                               uint16_t* universes, int32_t capacity);

/* An emulated card's MCS-51 core (a card with model = "emulated"), read at one
   moment (kdx33_CardCoreStateSized). Later versions of this header only add
   fields at the end: the first version ends with lines (232 bytes). */
typedef struct kdx33_CoreLine {
  uint64_t frames;         /* frames with levels its transmit line carried so far */
  int32_t slots;           /* slots of the last one, start code included (513 for 512 levels) */
  int32_t startCode;       /* its start code */
  int32_t errors;          /* stretches of line that did not decode as frames */
  int32_t reserved;        /* 0 */
  double agoMs;            /* core time from its break to now (also from before a reset) */
  double breakUs;          /* its break */
  double markAfterBreakUs; /* its mark after break */
  double slotUs;           /* start of one slot to the next: 44 us and the gap */
  double slotGapUs;        /* the mean idle time between two of its slots */
  double pauseUs;          /* line idle after its last slot and gap; 0 before the next */
  double periodUs;         /* its break to the next one's: break, mark, slots, gaps, pause */
  double intervalUs;       /* the break of the frame before to its own; 0 for the first */
} kdx33_CoreLine;

typedef struct kdx33_CoreState {
  int32_t state;          /* processor state as kdx33_CardInfo gives it: 0 stopped, 1 running,
                             2 held in reset */
  int32_t clockHz;        /* 12000000 or 16000000 */
  uint64_t machineCycles; /* machine cycles (12 clocks each) since the core's reset */
  double coreMs;          /* the card time those cycles take */
  double clockMs;         /* the card's clock since the core's reset while it runs, else 0;
                             coreMs falls behind it when the core cannot keep up */
  int32_t activity;       /* 0 executing, 1 idle (PCON.IDL), 2 powered down (PCON.PD) */
  int32_t universes;      /* transmit lines: 1, 2 on a dual card */
  uint16_t pc;            /* program counter */
  uint8_t a, b, sp, psw;
  uint8_t p1, p3;      /* ports as the program reads them */
  uint8_t scon, scon1; /* serial port controls; scon1: the dual card's second, else 0 */
  uint8_t pcon, ie;
  uint8_t reserved[4];     /* 0 */
  kdx33_CoreLine lines[2]; /* per universe; lines[1] is all 0 on a single card */
} kdx33_CoreState;

/* What kdx33_CardCoreStateSized returns besides 1 (filled). */
#define KDX33_NO_CARD 0    /* no card at address, a null state or a size below 232 */
#define KDX33_NO_CORE (-1) /* a fast card: it acts out its firmware without a core */

/* The first size bytes of the core state of the card at address, at most
   sizeof(kdx33_CoreState): a host passes the size of the kdx33_CoreState it
   was built with. Returns 1, KDX33_NO_CARD or KDX33_NO_CORE (nothing is written
   then). */
KEPDMX33_API int32_t kdx33_CardCoreStateSized(int16_t address, kdx33_CoreState* state,
                                              int32_t size);

#ifdef __cplusplus
}
#endif

#endif
