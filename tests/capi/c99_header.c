/* The C interface compiles as C99 and links from C: the version both ways,
 * and a NULL handle refused with its number. The driver library's header
 * compiles as C99 too, its structs with the layout the library fills. */
#include <kepdmx/kepdmx.h>
#include <kepdmx33/kepdmx33.h>
#include <stdio.h>
#include <string.h>

typedef char core_state_is_232_bytes[sizeof(kdx33_CoreState) == 232 ? 1 : -1];

int main(void) {
  int major = 0, minor = 0, revision = 0;
  char numbers[32];
  kepdmx_version_numbers(&major, &minor, &revision);
  snprintf(numbers, sizeof numbers, "%d.%d.%d", major, minor, revision);
  printf("%s %s\n", kepdmx_version(), numbers);
  if (strcmp(kepdmx_version(), numbers) != 0) return 1;
  return kepdmx_open(NULL, NULL) == KEPDMX_E_ARGUMENT && kepdmx_error_text()[0] != '\0' ? 0 : 1;
}
