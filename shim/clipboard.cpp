#include "shim/clipboard.h"

#include <gtk/gtk.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <utility>

#include "shim/cv.h"
#include "shim/hop.h"

namespace shim::clipboard {
namespace {

constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
constexpr const char* kHint = "secret";

enum Info : guint { kText = 1, kHintInfo = 2 };

// One copy on offer: its text, wiped when the clipboard lets it go.
struct Offer {
  unsigned number;
  std::string text;
};

// Main-thread state: which copy the clipboard holds now (0: none of ours).
unsigned copies = 0;
unsigned held = 0;

Schedule& schedule() {
  static Schedule chosen = [](unsigned seconds, std::function<void()> then) {
    auto* job = new std::function<void()>(std::move(then));
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, seconds,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  return chosen;
}

void offer_data(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<Offer*>(data);
  if (info == kHintInfo) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kHint), static_cast<gint>(std::strlen(kHint)));
    return;
  }
  gtk_selection_data_set_text(selection, offer->text.c_str(), static_cast<gint>(offer->text.size()));
}

// GTK lets an offer go when another owner takes the clipboard, when we
// copy again and when we clear it.
void let_go(GtkClipboard*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (held == offer->number) held = 0;
  sodium_memzero(offer->text.data(), offer->text.size());
  delete offer;
}

}  // namespace

void set_schedule(Schedule chosen) { schedule() = std::move(chosen); }

void copy(const char* text) {
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kHintInfo);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* offer = new Offer{++copies, text ? text : ""};
  if (gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), offer_data, let_go, offer)) {
    // Never handed to a clipboard manager to keep after we quit.
    held = offer->number;
  } else {
    let_go(board, offer);
  }
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  const unsigned number = copies;
  schedule()(kClearAfterSeconds, [number] {
    // Only our own copy is taken back; what the user copied since stays.
    if (held == number) gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  });
}

}  // namespace shim::clipboard

extern "C" {

void cv_copy_secret(const char* text) {
  std::string copied = text ? text : "";
  shim::hop([&] { shim::clipboard::copy(copied.c_str()); });
  sodium_memzero(copied.data(), copied.size());
}

}
