/* A program outside the app, calling the core's C interface in a loop, for
 * tests that run several of them on one database at once.
 *
 *   ffi_loop tick <db> <date> <prefix> <n>  ticks "<prefix> <k>" for k < n,
 *       reading today after each; prints "tick <k> <1|0>" and
 *       "today <ok|null>" lines
 *   ffi_loop add <db> <prefix> <n>  adds "<prefix> <k>" to today; prints
 *       "add <k> <1|0>"
 * Exits 1 when an answer is neither 1 nor 0 or today's text is malformed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/ffi/ffi.h"

static int today_ok(const char* db) {
  char* answer = corvane_today(db);
  if (!answer) {
    puts("today null");
    return 1;
  }
  size_t n = strlen(answer);
  int ok = n > 2 && answer[0] == '{' && strstr(answer, "\"undo_seconds\":60}") == answer + n - 18;
  puts(ok ? "today ok" : "today malformed");
  corvane_free(answer);
  return ok;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "tick") == 0) {
    const int n = atoi(argv[5]);
    for (int k = 0; k < n; ++k) {
      char text[64];
      snprintf(text, sizeof text, "%s %d", argv[4], k);
      int32_t r = corvane_set_done(argv[2], argv[3], k, text, true);
      printf("tick %d %d\n", k, (int)r);
      if (r != 0 && r != 1) return 1;
      if (!today_ok(argv[2])) return 1;
    }
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "add") == 0) {
    const int n = atoi(argv[4]);
    for (int k = 0; k < n; ++k) {
      char text[64];
      snprintf(text, sizeof text, "%s %d", argv[3], k);
      char* answer = corvane_add_today(argv[2], text, "", true);
      if (!answer) return 1;
      printf("add %d %d\n", k, strstr(answer, "\"said\":") != NULL ? 1 : 0);
      corvane_free(answer);
    }
    return 0;
  }
  fputs("usage: ffi_loop tick DB DATE PREFIX N | add DB PREFIX N\n", stderr);
  return 2;
}
