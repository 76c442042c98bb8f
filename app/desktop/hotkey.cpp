/*
 * Turns a stored shortcut into key grabs on the X root window and calls a callback when the key is
 * pressed. start_shortcut reads and parses the setting, apply_shortcut picks between refusing,
 * grabbing and releasing, and hotkey_set does the X work. One g_grab record links the two halves:
 * hotkey_set fills it and the GDK event filter compares each key press with it. A zero key code
 * there means nothing is held, so it is written last on success and cleared on release.
 */
#include "app/desktop/hotkey.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

#include "core/base/l10n.h"
#include "shim/hop.h"

// The X headers last: they define names (Status, None) that other
// headers use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace app::desktop {

namespace {

// Physical keys by their classic Mac code, as Linux input codes.
struct KeyCode {
  std::uint32_t mac;
  unsigned input;
};

// Searched from the start, so the order of the rows is free. Zero is a real code in the first
// column (0 maps to 30), so it can't stand for "no key" there.
constexpr KeyCode kCodes[] = {
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},  {18, 2},
    {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},   {27, 12},
    {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},
    {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},
    {46, 50},  {47, 52},  {49, 57},  {50, 41},  {123, 105}, {124, 106}, {125, 108}, {126, 103},
    {122, 59}, {120, 60}, {99, 61},  {118, 62}, {96, 63},  {97, 64},  {98, 65},  {100, 66}, {101, 67},
    {109, 68}, {103, 87}, {111, 88}, {105, 183}, {107, 184}, {113, 185}, {106, 186}, {64, 187},
    {79, 188}, {80, 189}, {90, 190},
};

// The one grab: its key code and modifiers, and the press callback.
struct Grab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  void (*press)() = nullptr;
  bool filter_added = false;
};
Grab g_grab;

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The modifier that Num Lock sets on this keyboard (usually Mod2).
unsigned num_lock_mask(Display* d) {
  // Xkb answers 0 when no modifier is bound to Num Lock; Mod2Mask then stands in.
  const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
  return mask ? mask : Mod2Mask;
}

// Sees GDK's raw X events and passes on whatever isn't the grabbed combination. Once a press
// matches, the event is removed so GDK does not handle it further.
GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress || g_grab.keycode == 0 || e->xkey.keycode != g_grab.keycode) return GDK_FILTER_CONTINUE;
  Display* d = e->xkey.display;
  const unsigned ignored = LockMask | num_lock_mask(d);
  // The low eight bits hold the modifiers; mouse button bits lie above them. With Control+Alt
  // grabbed and Num Lock on Mod2, state 0x1C loses 0x10 and leaves 0x0C, which matches.
  if ((e->xkey.state & ~ignored & 0xff) != g_grab.modifiers) return GDK_FILTER_CONTINUE;
  if (g_grab.press) g_grab.press();
  return GDK_FILTER_REMOVE;
}

// Releases the same four lock combinations that hotkey_set grabs. Callers hold an error trap,
// since X may report errors for these requests.
void ungrab(Display* d, unsigned keycode, unsigned modifiers) {
  const unsigned num = num_lock_mask(d);
  const Window root = DefaultRootWindow(d);
  for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num})
    XUngrabKey(d, int(keycode), modifiers | extra, root);
}

}  // namespace

unsigned x_keycode(std::uint32_t key) {
  // For example, code 40 finds input code 37 and gives X key code 45.
  for (const KeyCode& k : kCodes)
    if (k.mac == key) return k.input + 8;
  return 0;
}

unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned out = 0;
  if (modifiers & kControl) out |= ControlMask;
  if (modifiers & kOption) out |= Mod1Mask;
  if (modifiers & kShift) out |= ShiftMask;
  if (modifiers & kCommand) out |= Mod4Mask;
  return out;
}

// Does nothing without an X display or a held key, so it can be called at any time. The filter
// stays installed and lets everything through while the key code is 0.
void hotkey_off() {
  Display* d = x_display();
  if (!d || g_grab.keycode == 0) return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  ungrab(d, g_grab.keycode, g_grab.modifiers);
  gdk_x11_display_error_trap_pop_ignored(display);
  g_grab.keycode = 0;
}

int hotkey_set(const Shortcut& shortcut, void (*press)()) {
  hotkey_off();
  g_grab.press = press;
  Display* d = x_display();
  const unsigned keycode = x_keycode(shortcut.key);
  // The earlier shortcut is already released here, so a failure leaves none active.
  if (!d || keycode == 0) return -1;
  if (!g_grab.filter_added) {
    gdk_window_add_filter(nullptr, filter, nullptr);
    g_grab.filter_added = true;
  }
  const unsigned mods = x_modifiers(shortcut.modifiers);
  const unsigned num = num_lock_mask(d);
  const Window root = DefaultRootWindow(d);
  GdkDisplay* display = gdk_display_get_default();
  // Caps Lock and Num Lock change the state a press reports: each is
  // grabbed with them too. Another client holding any of them refuses the
  // whole (BadAccess), and what was grabbed is released again.
  gdk_x11_display_error_trap_push(display);
  for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num})
    XGrabKey(d, int(keycode), mods | extra, root, False, GrabModeAsync, GrabModeAsync);
  // Grab requests are sent without waiting for a reply; popping the trap syncs with the server, so
  // a refusal of any of the four shows up here.
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    gdk_x11_display_error_trap_push(display);
    ungrab(d, keycode, mods);
    gdk_x11_display_error_trap_pop_ignored(display);
    return error == BadAccess ? kHeldElsewhere : error;
  }
  g_grab.keycode = keycode;
  g_grab.modifiers = mods;
  return 0;
}

std::optional<std::string> apply_shortcut(const std::optional<Shortcut>& shortcut) {
  std::optional<std::string> problem;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty WAYLAND_DISPLAY counts as unset. Removing a shortcut skips this branch, even under
  // Wayland.
  if (shortcut && wayland && *wayland) {
    // No program may grab keys under Wayland; the desktop's own shortcut
    // settings can run the toggle instead.
    problem = l10n::fill("Global shortcuts need an X11 session here. In your desktop's keyboard settings, add one that runs: corvane-app --toggle-panel");
  } else if (shortcut) {
    const int status = shim::hop_for(-1, [&] { return hotkey_set(*shortcut, hotkey_pressed); });
    if (status == kHeldElsewhere) {
      problem = l10n::fill("Your desktop or another app already uses this shortcut. Choose another one.");
    } else if (status != 0) {
      problem = l10n::fill("Your desktop refused this shortcut (error {e}). Choose another one.",
                           {{"e", std::to_string(status)}});
    }
  } else {
    shim::hop([] { hotkey_off(); });
  }
  // On success the problem is empty, which replaces a message left by an earlier attempt.
  set_shortcut_problem(problem);
  return problem;
}

// A failed read or parse is put in the problem slot and nothing is grabbed.
void start_shortcut(Db& db) {
  auto stored = db.with([](store::Store& s) { return s.setting("shortcut"); });
  if (!stored) return set_shortcut_problem(stored.error());
  ParsedShortcut parsed = parse_shortcut(*stored ? **stored : std::string());
  if (parsed.error) return set_shortcut_problem(*parsed.error);
  if (parsed.shortcut) apply_shortcut(parsed.shortcut);
}

}  // namespace app::desktop
