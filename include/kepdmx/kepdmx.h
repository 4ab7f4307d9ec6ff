/* The C interface of libkepdmx.so: the DMX control on a ready host, for C
 * programs and any language's foreign-function interface. C99; usable from C++.
 *
 *   kepdmx_host* host;
 *   kepdmx_dmx* dmx;
 *   if (kepdmx_open(&host, NULL) == 0 && kepdmx_control(host, NULL, &dmx) == 0) {
 *     kepdmx_autoinit(dmx);
 *     kepdmx_set_enabled(dmx, KEPDMX_TRUE);
 *     kepdmx_send(dmx, 0, 10, 255, NULL);
 *   }
 *   kepdmx_close(host);
 *
 * Every function that can fail returns 0 on success or an error number: the
 * control's own (6 overflow, 9 subscript out of range, 13 type mismatch, 53 the
 * driver library missing, 453 a driver function missing, and the numbers the
 * driver library reports), or a negative KEPDMX_E_* for a failure outside the
 * control. kepdmx_error_text() then gives its text. Results come through the
 * pointer arguments, which are written only on success and may be NULL where
 * a result is not wanted. A host and its controls are used from one thread;
 * the refresh runs on its own. */
#ifndef KEPDMX_KEPDMX_H
#define KEPDMX_KEPDMX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEPDMX_C_API __attribute__((visibility("default")))

/* The control's 16-bit Booleans: True is -1, False 0. A property that takes a
 * Boolean counts only exactly KEPDMX_TRUE as true. */
#define KEPDMX_TRUE ((int16_t)-1)
#define KEPDMX_FALSE ((int16_t)0)

/* Failures outside the control. */
#define KEPDMX_E_ARGUMENT (-1) /* a NULL handle or result, a bad count or name */
#define KEPDMX_E_FORM (-2)     /* a form file that cannot be read, loaded or written */
#define KEPDMX_E_MEMORY (-3)   /* out of memory */
#define KEPDMX_E_INTERNAL (-4) /* anything else; the text says what */

/* A ready host: the instances of the control on the process's runtime. */
typedef struct kepdmx_host kepdmx_host;
/* One instance of the control; valid until its host is closed or the
 * instance removed. */
typedef struct kepdmx_dmx kepdmx_dmx;

/* What the host passes on to the program; any member may be NULL. Without a
 * message box or info window callback they are written to standard error.
 * The strings are valid during the call only. */
typedef struct kepdmx_callbacks {
  void* user; /* handed back to every callback */
  /* title is NULL when the box has none. Answered OK when the call returns. */
  void (*message_box)(void* user, const char* instance, const char* prompt, const char* title);
  void (*beep)(void* user);
  /* 0: the default pointer, 11: the hourglass (busy). */
  void (*pointer)(void* user, int pointer);
  /* The info window after every change: open (0/1), its caption, its text
   * lines and whether OK is enabled. */
  void (*info_window)(void* user, int open, const char* caption, const char* const* lines,
                      size_t line_count, int ok_enabled);
  void (*property_changed)(void* user, const char* instance, const char* property);
} kepdmx_callbacks;

/* The library's version, "0.15.7", and its parts. */
KEPDMX_C_API const char* kepdmx_version(void);
KEPDMX_C_API void kepdmx_version_numbers(int* major, int* minor, int* revision);

/* The text of the latest failure of a kepdmx_* call on the calling thread
 * ("error 9: Subscript out of range (...)"); "" before any. Valid until the
 * thread's next failing call. */
KEPDMX_C_API const char* kepdmx_error_text(void);

/* A host with one instance, "DMX1", with the defaults of a new control, in
 * run mode. callbacks may be NULL; it is copied. */
KEPDMX_C_API int kepdmx_open(kepdmx_host** host, const kepdmx_callbacks* callbacks);
/* A host with the instances a form file stores (KEPDMX_E_FORM, with the file
 * and line in the text, when it cannot be loaded). */
KEPDMX_C_API int kepdmx_open_form(kepdmx_host** host, const char* form_path,
                                  const kepdmx_callbacks* callbacks);
/* Terminates every instance and frees the host; NULL is ignored. */
KEPDMX_C_API void kepdmx_close(kepdmx_host* host);

/* The instance of that name; the first one when name is NULL. */
KEPDMX_C_API int kepdmx_control(kepdmx_host* host, const char* name, kepdmx_dmx** dmx);
/* A new instance with the defaults of a new control (letters, digits, _ and -). */
KEPDMX_C_API int kepdmx_add(kepdmx_host* host, const char* name, kepdmx_dmx** dmx);
KEPDMX_C_API int kepdmx_remove(kepdmx_host* host, const char* name);
KEPDMX_C_API int kepdmx_instance_count(kepdmx_host* host, size_t* count);
/* The name of instance index (from 0), copied as kepdmx_device_name does. */
KEPDMX_C_API int kepdmx_instance_name(kepdmx_host* host, size_t index, char* buffer, size_t size,
                                      size_t* length);
/* Writes every instance to path, or to the host's form file when path is NULL. */
KEPDMX_C_API int kepdmx_save(kepdmx_host* host, const char* path);
/* Presses the info window's OK button; lets the host handle what is pending. */
KEPDMX_C_API int kepdmx_press_info_ok(kepdmx_host* host);
KEPDMX_C_API int kepdmx_pump_events(kepdmx_host* host);
/* The application's frame is complete (its sends are done): the refresh runs at
 * once when a frame time (kepdmx_package_length) has passed since the last
 * one, else as soon as it has, and the periodic refresh goes on from there;
 * many commits within a frame time give one refresh. *committed (when not
 * NULL) is 1, or 0 when no refresh runs (design mode, Enabled False). */
KEPDMX_C_API int kepdmx_commit_frame(kepdmx_host* host, int* committed);

/* The methods. Text results are copied into buffer (size bytes, the
 * terminating zero included, cut short when it does not fit); length, when not
 * NULL, receives the whole text's length. */
KEPDMX_C_API int kepdmx_autoinit(kepdmx_dmx* dmx);
KEPDMX_C_API int kepdmx_find_cards(kepdmx_dmx* dmx);
KEPDMX_C_API int kepdmx_send(kepdmx_dmx* dmx, uint8_t universe, int16_t channel, uint8_t level,
                             uint8_t* result);
KEPDMX_C_API int kepdmx_receive(kepdmx_dmx* dmx, uint8_t universe, int16_t channel, uint8_t* level);
KEPDMX_C_API int kepdmx_device_name(kepdmx_dmx* dmx, uint8_t universe, char* buffer, size_t size,
                                    size_t* length);
KEPDMX_C_API int kepdmx_universes_available(kepdmx_dmx* dmx, uint8_t* count);
KEPDMX_C_API int kepdmx_device_adr(kepdmx_dmx* dmx, uint8_t universe, int16_t* address);
KEPDMX_C_API int kepdmx_win_sys_path(kepdmx_dmx* dmx, char* buffer, size_t size, size_t* length);
KEPDMX_C_API int kepdmx_init_card(kepdmx_dmx* dmx, uint8_t universe);
KEPDMX_C_API int kepdmx_package_length(kepdmx_dmx* dmx, float* milliseconds);

/* A whole universe in one call: Send for channels 0 .. count - 1 with
 * levels[0 .. count - 1] (count at most 512), stopping at the first error;
 * and Receive of the same channels into levels. */
KEPDMX_C_API int kepdmx_send_universe(kepdmx_dmx* dmx, uint8_t universe, const uint8_t* levels,
                                      size_t count);
KEPDMX_C_API int kepdmx_receive_universe(kepdmx_dmx* dmx, uint8_t universe, uint8_t* levels,
                                         size_t count);

/* The properties, each read and written as the control does. */
KEPDMX_C_API int kepdmx_get_enabled(kepdmx_dmx* dmx, int16_t* value);
KEPDMX_C_API int kepdmx_set_enabled(kepdmx_dmx* dmx, int16_t value);
KEPDMX_C_API int kepdmx_get_channels(kepdmx_dmx* dmx, int16_t* value);
KEPDMX_C_API int kepdmx_set_channels(kepdmx_dmx* dmx, int16_t value);
KEPDMX_C_API int kepdmx_get_startsync(kepdmx_dmx* dmx, uint8_t* value);
KEPDMX_C_API int kepdmx_set_startsync(kepdmx_dmx* dmx, uint8_t value);
KEPDMX_C_API int kepdmx_get_startbyte(kepdmx_dmx* dmx, uint8_t* value);
KEPDMX_C_API int kepdmx_set_startbyte(kepdmx_dmx* dmx, uint8_t value);
KEPDMX_C_API int kepdmx_get_idle_time(kepdmx_dmx* dmx, uint8_t* value);
KEPDMX_C_API int kepdmx_set_idle_time(kepdmx_dmx* dmx, uint8_t value);
KEPDMX_C_API int kepdmx_get_softrepeat(kepdmx_dmx* dmx, int16_t* value);
KEPDMX_C_API int kepdmx_set_softrepeat(kepdmx_dmx* dmx, int16_t value);
KEPDMX_C_API int kepdmx_get_interdigit_time(kepdmx_dmx* dmx, uint8_t* value);
KEPDMX_C_API int kepdmx_set_interdigit_time(kepdmx_dmx* dmx, uint8_t value);
KEPDMX_C_API int kepdmx_get_interval_time(kepdmx_dmx* dmx, int16_t* value);
KEPDMX_C_API int kepdmx_set_interval_time(kepdmx_dmx* dmx, int16_t value);
KEPDMX_C_API int kepdmx_get_automatic_init(kepdmx_dmx* dmx, int16_t* value);
KEPDMX_C_API int kepdmx_set_automatic_init(kepdmx_dmx* dmx, int16_t value);

#ifdef __cplusplus
}
#endif

#endif /* KEPDMX_KEPDMX_H */
