/* The program `corvane`. It links the C library alone and answers
 * `--version` itself; every other run opens the tool's shared library,
 * which links the C++ library, SQLite, sodium, ICU and cmark-gfm, and
 * hands it the arguments. Loading and binding those libraries is most of
 * what a run of the tool costs before it reads the database: the version
 * answer pays for none of it.
 *
 * The library lies beside the program as installed (bin/ ->
 * ../lib/<group>/cli/), so a copy installed under any prefix finds its
 * own; a program run from the build tree opens the build tree's. It is
 * found by the program's own path, never by the loader's search path or
 * the environment. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef CORVANE_BUILD_TREE
#define CORVANE_BUILD_TREE ""
#endif
#ifndef CORVANE_CLI_BUILT
#define CORVANE_CLI_BUILT ""
#endif

static const char kVersionLine[] = "corvane " CORVANE_VERSION "\n";
static const char kInstalled[] = "/../lib/" CORVANE_GROUP "/cli/libcorvane-cli.so";

/* The version line on standard output: 0 when it was written or its
 * reader went away (as every command treats a closed pipe), -1 when
 * nothing could be written, which the tool then reports in the user's
 * language. */
static int print_version(void) {
  for (;;) {
    const ssize_t n = write(STDOUT_FILENO, kVersionLine, sizeof kVersionLine - 1);
    if (n == (ssize_t)(sizeof kVersionLine - 1)) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return 0;
    /* A part written is not written again. */
    return n > 0 ? 0 : -1;
  }
}

/* Whether `inner`, a path with no links in it (as the kernel names the
 * program's own file), starts with the folder `outer` as written. */
static int starts_with_folder(const char* inner, const char* outer) {
  const size_t n = strlen(outer);
  return strncmp(inner, outer, n) == 0 && (inner[n] == '\0' || inner[n] == '/' || (n == 1 && outer[0] == '/'));
}

/* Whether the folder `inner` is `outer` or lies below it, both with their
 * links followed. The program's own folder has none, so `outer` as written
 * settles it without a look at the disk (each folder followed is a system
 * call); only a tree named through a link needs both resolved. */
static int within(const char* inner, const char* outer) {
  if (!outer[0]) return 0;
  if (starts_with_folder(inner, outer)) return 1;
  char a[PATH_MAX], b[PATH_MAX];
  if (!realpath(inner, a) || !realpath(outer, b)) return 0;
  return starts_with_folder(a, b);
}

/* The path of the tool's library into `out`; 0, or -1 when the program's
 * own path cannot be read (then `out` holds the installed name, which is
 * not opened: relative, it would name a file of the working folder). */
static int library_path(char* out, size_t size) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    snprintf(out, size, "%s", kInstalled + 4);
    return -1;
  }
  exe[n] = '\0';
  char* slash = strrchr(exe, '/');
  if (slash) *slash = '\0';
  if ((size_t)snprintf(out, size, "%s%s", exe, kInstalled) >= size) return -1;
  if (access(out, F_OK) == 0) return 0;
  if (CORVANE_CLI_BUILT[0] && within(exe, CORVANE_BUILD_TREE)) {
    snprintf(out, size, "%s", CORVANE_CLI_BUILT);
    return 0;
  }
  return 0;
}

/* Which language `code` names, as the core reads it: its first two
 * letters, either case. */
static const char* language_of(const char* code) {
  if (!code[0] || !code[1]) return "en";
  if (((unsigned char)code[2] & 0xC0) == 0x80) return "en";
  const char a = (char)(code[0] | 0x20), b = (char)(code[1] | 0x20);
  if (a == 'p' && b == 'l') return "pl";
  if (a == 'd' && b == 'e') return "de";
  return "en";
}

static const char* set_env(const char* name) {
  const char* v = getenv(name);
  return v && v[0] ? v : NULL;
}

/* The plain C locale: "C", "POSIX", or either with a codeset. */
static int plain_c(const char* locale) {
  return strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 || strncmp(locale, "C.", 2) == 0 ||
         strncmp(locale, "POSIX.", 6) == 0;
}

/* The language of the one message this program gives itself, by the rule
 * every program follows: CORVANE_LANG, else LANGUAGE's first entry unless
 * the locale is C, POSIX or unset, else the locale. */
static const char* language(void) {
  const char* chosen = set_env("CORVANE_LANG");
  if (chosen) return language_of(chosen);
  const char* locale = set_env("LC_ALL");
  if (!locale) locale = set_env("LC_MESSAGES");
  if (!locale) locale = set_env("LANG");
  if (!locale) return "en";
  if (!plain_c(locale)) {
    const char* list = set_env("LANGUAGE");
    while (list && *list == ':') ++list;
    if (list && *list) return language_of(list);
  }
  return language_of(locale);
}

static int cannot_load(const char* path, const char* reason) {
  const char* lang = language();
  const char* format =
      strcmp(lang, "pl") == 0
          ? "corvane nie może się uruchomić: nie da się wczytać jego biblioteki %s (%s). Zainstaluj ponownie "
            "pakiet corvane.\n"
      : strcmp(lang, "de") == 0
          ? "corvane kann nicht starten: seine Bibliothek %s lässt sich nicht laden (%s). Installiere das Paket "
            "corvane neu.\n"
          : "corvane cannot start: its library %s cannot be loaded (%s). Reinstall the corvane package.\n";
  fprintf(stderr, format, path, reason);
  return 1;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the tool's library, opened here, keeps its
// thread-local data in blocks the loader hands out on demand. This
// compiler's leak checker tracks those blocks through __tls_get_addr and
// can crash in its exit scan doing so; it has nothing to find there, so
// that tracking is off unless ASAN_OPTIONS asks for it.
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  if (argc >= 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0) && print_version() == 0)
    return 0;
  char path[PATH_MAX];
  if (library_path(path, sizeof path) != 0) return cannot_load(path, strerror(errno ? errno : ENOENT));
  /* The library itself is linked to be bound whole as it loads (-z now);
   * the system libraries it pulls in are bound as they are in any program
   * that links them: each function when first called. Binding all of
   * libstdc++'s thousand functions up front took some 2 % of a `list`. */
  void* lib = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    const char* reason = dlerror();
    return cannot_load(path, reason ? reason : strerror(ENOENT));
  }
  int (*run)(int, char**) = (int (*)(int, char**))dlsym(lib, "corvane_cli_main");
  if (!run) {
    const char* reason = dlerror();
    return cannot_load(path, reason ? reason : "corvane_cli_main");
  }
  return run(argc, argv);
}
