// The window of a widget placed on the desktop: what it holds, how it is drawn, and the
// gestures, keys and menu that open its link, move it or remove it.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "DesktopPlacement.h"
#include "SingleCopy.h"
#include "WidgetHost.h"

namespace widgethost {

// A widget on the desktop: what it shows, how it opens its link, the short notice it shows
// when nothing could open it, and how it stands to the pointer and the keyboard.
struct Placed {
  std::string kind;
  widgetkit::View view;
  Size size;
  Opener opener;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* menu = nullptr;
  Palette palette = Palette::light();
  double radius = cornerRadius;  // 0 without a compositor: square, as nothing shows through
  std::string notice;
  guint noticeTimer = 0;
  guint styleIdle = 0;
  bool moving = false;         // a drag moves the widget instead of opening its link
  PlacedCopy* copy = nullptr;  // its lock, when it holds one
  Interaction interaction;
  // The keyboard was used since the last press of the pointer: its focus is shown (a ring), as
  // GTK shows focus only to those who move it with the keyboard.
  bool keyboardUsed = false;
};

// The widget's window, drawn by the widget with the desktop's colours (followed as they
// change), its gestures, keys and menu connected; not shown yet. `placed` outlives it.
GtkWidget* placedWindow(Placed& placed, const std::string& title);

// Remembers where the widget was dragged to (for watchDesktopWindow, `data` the Placed).
void moved(void* data);

}  // namespace widgethost
