/*
 * Puts one widget on the desktop and runs GTK until its window is destroyed. It writes the
 * optional autostart entry and takes the single-copy lock; if another copy already holds that
 * lock, it signals that copy and stops. It then fills a Placed with the widget's view, size and
 * opener and builds the window from it. The window goes to the remembered position, or else to the
 * first free corner slot. Every window callback and GLib source holds a pointer to the Placed on
 * this stack frame, so all the sources are removed before the function returns.
 */
#include "PlacedWidget.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Appearance.h"
#include "Autostart.h"
#include "DesktopPlacement.h"
#include "PlacedWindow.h"
#include "ProgramFolder.h"
#include "SingleCopy.h"
#include "WidgetHost.h"

namespace widgethost {

// Returns 1 when GTK cannot start or the autostart entry cannot be written, and 0 otherwise,
// including when another copy is already on the desktop.
int place(const widgetkit::HostedWidget& widget, const std::vector<std::string>& otherKinds,
          Opener opener, const std::vector<std::string>& autostart) {
  // The instance and class the window manager sees: window rules can find the widgets.
  g_set_prgname(widget.kind.c_str());
  if (!gtk_init_check()) {
    std::fprintf(stderr, "vorel-widget-host: no desktop to place the widget on\n");
    return 1;
  }
  if (!autostart.empty()) {
    if (auto written = writeAutostart(widget.kind, widget.displayName.key, autostart); !written) {
      std::fprintf(stderr, "vorel-widget-host: the widget cannot come back after login: %s\n",
                   written.error().c_str());
      return 1;
    }
  }
  // One copy on this desktop: a second place brings the first forward, with SIGUSR1, which
  // must not end this one before it listens for it.
  ::signal(SIGUSR1, SIG_IGN);
  std::string display = gdk_display_get_name(gdk_display_get_default());
  auto copy = PlacedCopy::take(widget.kind, display);
  // An error of -1 means there is nowhere to keep a lock: the widget is still placed, with `copy`
  // holding no lock. A positive error is the holder's pid, which is asked to come forward. An
  // error of 0 means the holder cannot be told, and only the message is printed.
  if (!copy && copy.error() != -1) {
    if (copy.error() > 0) ::kill(copy.error(), SIGUSR1);
    std::fprintf(stderr, "vorel-widget-host: %s is on the desktop already\n", widget.kind.c_str());
    return 0;
  }
  Placed placed;
  placed.kind = widget.kind;
  // Points into `copy`, which lives until this function returns, after the window is gone.
  if (copy) placed.copy = &*copy;
  // The placeholder stands until the timeline hands over entries; when it has any, the first one
  // replaces it.
  placed.view = widget.placeholder({}).view;
  placed.size = familySize(widgetkit::WidgetFamily::systemSmall);
  placed.opener = std::move(opener);
  widget.timeline({}, [&](const widgetkit::Timeline<widgetkit::HostedEntry>& timeline) {
    if (!timeline.entries.empty()) placed.view = timeline.entries.front().view;
  });
  GtkWidget* window = placedWindow(placed, widget.displayName.key);
  GtkSettings* settings = gtk_settings_get_default();
  PortalAppearance portal;

  // The window is realized first so that it has a surface to place and to compute a corner from.
  gtk_widget_realize(window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  auto where = rememberedPosition(widget.kind);
  if (!where) {
    // The first corner slot no other placed widget stands in.
    auto taken = takenSlots(otherKinds, display);
    // Example: with slots {0, 1, 3} taken, the loop stops at 2. The slot is written into the lock
    // so that widgets placed later skip it.
    int slot = 0;
    while (taken.contains(slot)) ++slot;
    if (copy) copy->standIn(slot);
    where = cornerPosition(surface, slot, static_cast<int>(placed.size.width));
  }
  prepareDesktopWindow(surface, widget.kind, where);
  watchDesktopWindow(surface, where, moved, &placed);

  // Cleared by the window's destroy signal, which stops the loop below.
  bool running = true;
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](bool* flag) { *flag = false; }),
                           &running);
  // Replaces the SIG_IGN set above: from here on, a second place of this widget brings this window
  // forward instead of ending the process.
  guint forward = g_unix_signal_add(
      SIGUSR1,
      +[](gpointer window) -> gboolean {
        gtk_window_present(GTK_WINDOW(window));
        return G_SOURCE_CONTINUE;
      },
      window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(placed.area);
  while (running) g_main_context_iteration(nullptr, TRUE);
  // These sources and handlers point at `placed`, which ends with this frame; each timer or idle
  // callback zeroes its own id when it finishes, so only live sources are removed here.
  g_source_remove(forward);
  if (placed.noticeTimer) g_source_remove(placed.noticeTimer);
  if (placed.styleIdle) g_source_remove(placed.styleIdle);
  g_signal_handlers_disconnect_by_data(settings, &placed);
  return 0;
}

}  // namespace widgethost
