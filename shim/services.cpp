/*
 * Takes the text of an --add-text start to the callback the app stored. add_text sorts out the
 * arguments: a text given there goes through hand at once, while - starts a chain of on_read calls
 * that collects standard input and ends in finish_reading, which passes the whole to hand. Both
 * routes report through answer, and g_callback is touched only inside hop.
 */
#include "shim/services.h"

#include <cerrno>
#include <cstdlib>

#include "core/ffi/ffi.h"
#include "core/base/l10n.h"
#include "core/base/utf8.h"
#include "shim/cv.h"
#include "shim/hop.h"

namespace shim::services {
namespace {

using Callback = char* (*)(const char*);
// Read and written on the main thread only.
Callback g_callback = nullptr;

int answer(GApplicationCommandLine* line, const std::optional<std::string>& refusal) {
  if (refusal) g_application_command_line_printerr(line, "%s\n", refusal->c_str());
  const int status = refusal ? 1 : 0;
  g_application_command_line_set_exit_status(line, status);
  return status;
}

// Standard input of the starting process, read without blocking the main
// loop: it may be a terminal that someone is still typing into.
struct Reading {
  GApplicationCommandLine* line;
  GInputStream* in;
  std::string text;
};

void finish_reading(Reading* r, const std::optional<std::string>& refusal) {
  answer(r->line, refusal ? refusal : hand(r->text));
  g_object_unref(r->in);
  // The starting process learns its status when the last reference goes.
  g_object_unref(r->line);
  delete r;
}

// Takes one chunk and starts the next read with the same r, until an error, too much text or a
// chunk of size 0, which marks the end of input. Each ending goes through finish_reading, which
// deletes r, so r must not be used after it.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reading*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    std::string why = error->message;
    g_error_free(error);
    return finish_reading(r, l10n::fill("Corvane could not read the text: {e}.", {{"e", why}}));
  }
  gsize size = 0;
  const auto* data_ = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  r->text.append(data_ ? data_ : "", size);
  g_bytes_unref(bytes);
  // Checked on every chunk, so endless input stops within one 64 KiB chunk past the limit. Exactly
  // 1048576 bytes pass; one more is refused.
  if (r->text.size() > kLongest) return finish_reading(r, l10n::fill("Corvane takes at most 1 MiB of text."));
  if (size == 0) return finish_reading(r, std::nullopt);
  g_input_stream_read_bytes_async(r->in, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, on_read, r);
}

}  // namespace

std::optional<std::string> hand(std::string_view text) {
  // The callback takes a C string: a zero byte would cut the text short.
  if (text.find('\0') != std::string_view::npos) return l10n::fill("Corvane cannot take text that holds a zero byte.");
  if (text.size() > kLongest) return l10n::fill("Corvane takes at most 1 MiB of text.");
  const std::string valid = utf8::repaired(text);
  std::optional<std::string> refusal;
  const bool ran = hop([&] {
    // Taking nothing while saying nothing would lose the text unseen.
    if (!g_callback) {
      refusal = l10n::fill("Corvane is not ready to take text yet. Try again in a moment.");
      return;
    }
    // Null means the text was taken. Otherwise the string is this code's to free, and is copied
    // into refusal first.
    char* said = g_callback(valid.c_str());
    if (said) {
      refusal = said;
      corvane_free(said);
    }
  });
  if (!ran) return l10n::fill("Corvane is not ready to take text yet. Try again in a moment.");
  return refusal;
}

std::optional<int> add_text(GApplicationCommandLine* line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  const bool ours = argc >= 2 && std::string_view(argv[1]) == kFlag;
  std::optional<std::string> text;
  // Copied, since g_strfreev frees the arguments next. With "--add-text a b" argc is 4, text stays
  // empty and the usage refusal follows.
  if (ours && argc == 3) text = argv[2];
  g_strfreev(argv);
  if (!ours) return std::nullopt;
  if (!text) return answer(line, l10n::fill("--add-text takes one text, or - to read it from standard input."));
  if (*text != "-") return answer(line, hand(*text));
  GInputStream* in = g_application_command_line_get_stdin(line);
  if (!in) return answer(line, l10n::fill("Corvane could not read the text: {e}.", {{"e", l10n::system_error(EBADF)}}));
  // The extra reference keeps the command line open after the handler returns; finish_reading
  // drops it.
  auto* r = new Reading{G_APPLICATION_COMMAND_LINE(g_object_ref(line)), in, {}};
  g_input_stream_read_bytes_async(in, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, on_read, r);
  return 0;
}

}  // namespace shim::services

extern "C" void cv_services(char* (*callback)(const char* text)) {
  shim::hop([callback] { shim::services::g_callback = callback; });
}
