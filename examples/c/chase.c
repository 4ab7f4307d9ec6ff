/* A chase over the three universes of the driver library's default rig for
 * two seconds, then what the virtual cards transmit read back through the
 * driver library's inspection call. Build: cc chase.c $(pkg-config --cflags
 * --libs kepdmx-c) -ldl -o chase */
#include <dlfcn.h>
#include <kepdmx/kepdmx.h>
#include <kepdmx33/kepdmx33.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static const int16_t kAddress[3] = {256, 256, 288}; /* the card of each universe */
static const int32_t kCardUniverse[3] = {0, 1, 0};  /* its universe on that card */

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static int fail(const char* what) {
  fprintf(stderr, "%s: %s\n", what, kepdmx_error_text());
  return 1;
}

int main(void) {
  kepdmx_host* host = NULL;
  kepdmx_dmx* dmx = NULL;
  uint8_t frame[512];
  int step = 0, u, ok = 1;

  if (kepdmx_open(&host, NULL) != 0) return fail("open");
  if (kepdmx_control(host, NULL, &dmx) != 0 || kepdmx_autoinit(dmx) != 0 ||
      kepdmx_set_enabled(dmx, KEPDMX_TRUE) != 0) {
    ok = fail("start");
  }
  /* 40 steps of 50 ms: one channel lit per universe, moving along. */
  for (step = 0; ok && step < 40; ++step) {
    for (u = 0; u < 3; ++u) {
      memset(frame, 0, sizeof frame);
      frame[(step + 8 * u) % 32] = 255;
      if (kepdmx_send_universe(dmx, (uint8_t)u, frame, sizeof frame) != 0) ok = fail("send");
    }
    sleep_ms(50);
  }
  sleep_ms(200); /* a few more refreshes */

  if (ok) {
    /* The control has loaded the driver library; read what its cards sent. */
    void* driver = dlopen("libkepdmx33.so", RTLD_NOW | RTLD_NOLOAD);
    int32_t (*last_frame)(int16_t, int32_t, uint8_t*, int32_t*, int32_t*) = NULL;
    if (driver != NULL) *(void**)&last_frame = dlsym(driver, "kdx33_LastFrame");
    if (last_frame == NULL) ok = 0;
    for (u = 0; ok && u < 3; ++u) {
      const int slot = (step - 1 + 8 * u) % 32;
      if (!last_frame(kAddress[u], kCardUniverse[u], frame, NULL, NULL)) ok = 0;
      printf("universe %d (card %d): slot %d = %d\n", u, kAddress[u], slot + 1, frame[slot]);
      if (ok && frame[slot] != 255) ok = 0;
    }
    if (driver != NULL) dlclose(driver);
  }
  kepdmx_close(host);
  puts(ok ? "chase: ok" : "chase: FAILED");
  return ok ? 0 : 1;
}
