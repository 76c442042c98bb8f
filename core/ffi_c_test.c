/* Calls the core's C interface from C, as the platform layer does: the
 * header must compile as C and the answers must be plain C strings. */
#include <stdio.h>
#include <string.h>

#include "core/ffi.h"

static int failures = 0;

static void expect_say(const char* text, const char* want) {
  char* got = corvane_say(text);
  if (!got || strcmp(got, want) != 0) {
    fprintf(stderr, "corvane_say(%s): got \"%s\", want \"%s\"\n", text ? text : "NULL",
            got ? got : "NULL", want);
    ++failures;
  }
  corvane_free(got);
}

int main(void) {
  expect_say(NULL, "");
  expect_say("\xc3(", "");
  expect_say("Sync is off.", "Sync is off.");
  expect_say("File##menu", "File");
  expect_say("Nothing to translate", "Nothing to translate");
  corvane_free(NULL);
  if (failures) return 1;
  puts("ffi_c_test: ok");
  return 0;
}
