// The panel's place where a toplevel cannot be placed. Under Wayland no
// client moves its own window, so the panel would open wherever the
// compositor puts new windows; where the compositor offers the layer-shell
// protocol (sway, KDE Plasma and others), the panel is a layer surface
// anchored at the top right of the output instead, below any bar that
// reserves the top edge, at the margins of its place under X11, over every
// window. Elsewhere (X11, or a compositor without the protocol, such as
// GNOME's) the window stays a toplevel.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace app::desktop {

// The panel's margins from the top of the work area and from the right
// edge of the screen, as it is placed under X11 too.
inline constexpr int kPanelTop = 4;
inline constexpr int kPanelRight = 8;

// Makes `panel` (not yet realized) a layer surface at the top right, when
// the display is Wayland and its compositor offers layer-shell; true when
// it did.
bool anchor_panel(GtkWindow* panel);

// Whether `panel` is a layer surface.
bool panel_anchored(GtkWindow* panel);

// The panel's layer state as JSON, for tests: {"anchored": false}, or its
// layer, anchored edges, margins and keyboard mode.
std::string panel_anchor_state(GtkWindow* panel);

}  // namespace app::desktop
