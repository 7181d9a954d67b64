/*
 * Builds and drives the window of a placed widget, with every callback sharing one Placed. The
 * window is transparent and undecorated and holds one focusable drawing area. Its draw function
 * paints the view, then the pointer and focus state, then any short notice. Click, drag, key,
 * motion and focus controllers update the Placed's flags and queue redraws. Clicks, Return and
 * Space open links through the opener, a drag hands the window to the window manager, and the
 * context menu opens or removes the widget. Theme setting changes re-read the palette on idle, so
 * the Placed must outlive the window.
 */
#include "PlacedWindow.h"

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
#include "ProgramFolder.h"
#include "SingleCopy.h"
#include "WidgetHost.h"

namespace widgethost {
namespace {

// The desktop style's window background, foreground and accent, as its theme names them.
Palette themePalette(GtkWidget* widget) {
  // The dark or light base palette is picked from the dark preference or a theme name ending in
  // "-dark"; the lookups below then override each colour the theme defines.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  bool dark = preferDark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  Palette palette = dark ? Palette::dark() : Palette::light();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  // Tries each name in order and keeps the first colour the style context defines; if none is
  // defined, the base palette's colour stays.
  auto look = [&](std::initializer_list<const char*> names, Colour& colour) {
    GdkRGBA found;
    for (const char* name : names) {
      if (gtk_style_context_lookup_color(style, name, &found)) {
        colour = {found.red, found.green, found.blue};
        return;
      }
    }
  };
  look({"window_bg_color", "theme_bg_color"}, palette.windowBackground);
  look({"window_fg_color", "theme_fg_color"}, palette.label);
  look({"accent_bg_color", "theme_selected_bg_color"}, palette.accent);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return palette;
}

// Paints the layers in order, each over the last: the view, then the hover, press and focus state,
// then the notice when one is set.
void drawPlaced(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  draw(cr, placed->view, placed->size, placed->palette, placed->radius);
  Interaction interaction = placed->interaction;
  // The focus ring shows only when the keyboard has been used since the last pointer press and the
  // area itself has focus.
  interaction.focusRing = placed->keyboardUsed && gtk_widget_has_focus(placed->area);
  drawInteraction(cr, placed->size, placed->palette, interaction, placed->radius);
  if (placed->notice.empty()) return;
  // The notice over the lower part of the widget, in its own colours, wrapped between words.
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 10");
  pango_layout_set_font_description(layout, font);
  // A 16-unit margin on each side: a small widget 170 wide wraps the text at 138, in Pango units.
  pango_layout_set_width(layout, static_cast<int>((placed->size.width - 32) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, placed->notice.c_str(), -1);
  auto [r, g, b] = placed->palette.label;
  cairo_set_source_rgb(cr, r, g, b);
  // The text starts 44 above the bottom edge, which is 126 down on a 170-high widget.
  cairo_move_to(cr, 16, placed->size.height - 44);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

void redraw(Placed& placed) {
  gtk_widget_queue_draw(placed.area);
}

// A new notice cancels any pending timer, so it gets its full 4 seconds. The timer clears the text
// and zeroes noticeTimer, so place() never removes a source that has already finished.
void showNotice(Placed& placed, const std::string& notice) {
  placed.notice = notice;
  if (placed.noticeTimer) g_source_remove(placed.noticeTimer);
  placed.noticeTimer = g_timeout_add_seconds(
      4,
      +[](gpointer data) {
        auto* placed = static_cast<Placed*>(data);
        placed->notice.clear();
        placed->noticeTimer = 0;
        redraw(*placed);
        return G_SOURCE_REMOVE;
      },
      &placed);
  redraw(placed);
}

void open(Placed& placed, const std::string& link) {
  // The lines go to standard output and are flushed at once, so a process reading over a pipe sees
  // each one as it happens.
  std::printf("opening %s\n", link.c_str());
  std::fflush(stdout);
  if (auto opened = placed.opener(link); !opened) {
    std::printf("not opened: %s\n", opened.error().c_str());
    std::fflush(stdout);
    showNotice(placed, opened.error());
  }
}

void openWidgetLink(Placed& placed) {
  // Does nothing when the view has no widget URL.
  if (const auto* url = placed.view.find(widgetkit::View::Kind::widgetURL)) open(placed, url->url);
}

// Takes the widget off the desktop for good: where it was left and its autostart entry go too.
// The window goes once the menu that asked for it has closed.
void remove(Placed& placed) {
  // Both removals run before the message, so a failure of either one still lets the other happen.
  bool forgotten = forgetPosition(placed.kind);
  bool unlisted = removeAutostart(placed.kind);
  if (placed.copy) placed.copy->forget();
  std::printf("removed%s\n", forgotten && unlisted ? "" : " (its state could not all be removed)");
  std::fflush(stdout);
  // The window is destroyed on idle, after the menu's activation has returned; its destroy signal
  // then ends place()'s loop.
  g_idle_add_once(
      +[](gpointer window) { gtk_window_destroy(GTK_WINDOW(window)); }, placed.window);
}

void pressed(GtkGestureClick*, int, double, double, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  placed->interaction.pressed = true;
  // A pointer press hides the keyboard focus ring until a key is pressed again.
  placed->keyboardUsed = false;
  redraw(*placed);
}

// One opening per click: the second press of a double click (and the third of a triple) opens
// nothing more.
void clicked(GtkGestureClick*, int presses, double x, double y, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  placed->interaction.pressed = false;
  redraw(*placed);
  // No link opens after a drag that moved the window, or on the later presses of a double or
  // triple click.
  if (placed->moving || presses > 1) return;
  if (auto link = linkAt(placed->view, placed->size, x, y, placed->radius)) open(*placed, *link);
}

// Bound to cancel and end: it clears the pressed look when no release cleared it, as when a drag
// takes the sequence.
void clickEnded(GtkGesture*, GdkEventSequence*, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  if (!placed->interaction.pressed) return;
  placed->interaction.pressed = false;
  redraw(*placed);
}

void showMenu(Placed& placed, double x, double y) {
  GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(placed.menu), &at);
  gtk_popover_popup(GTK_POPOVER(placed.menu));
}

void menuClicked(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  // Where linkAt finds nothing, the press is left unclaimed and no menu opens.
  if (!linkAt(placed->view, placed->size, x, y, placed->radius))
    return;  // not from a transparent corner
  // Claiming the sequence keeps the other gestures on the area from acting on this press.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  showMenu(*placed, x, y);
}

void hoverChanged(Placed& placed, bool hovered) {
  // Skips the redraw when the state has not changed.
  if (placed.interaction.hovered == hovered) return;
  placed.interaction.hovered = hovered;
  redraw(placed);
}

gboolean keyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers,
                    gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  if (!placed->keyboardUsed) {
    placed->keyboardUsed = true;
    redraw(*placed);
  }
  // The widget is the window's one place for the keyboard: Tab shows the focus where it is.
  if (key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab) return TRUE;
  if (key == GDK_KEY_Menu || (key == GDK_KEY_F10 && (modifiers & GDK_SHIFT_MASK))) {
    // The keyboard opens the menu at the widget's centre, (85, 85) on a small widget.
    showMenu(*placed, placed->size.width / 2, placed->size.height / 2);
    return TRUE;
  }
  // Any other key returns FALSE, so GTK goes on handling it.
  if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space) return FALSE;
  openWidgetLink(*placed);
  return TRUE;
}

void dragBegun(GtkGestureDrag*, double, double, gpointer data) {
  // Each drag decides afresh whether it moves the window.
  static_cast<Placed*>(data)->moving = false;
}

void dragged(GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  // A drag moves the window only after 6 units of travel: dx 3 and dy 4 are 5 and are ignored.
  // Once moving, later updates return at once.
  if (placed->moving || std::hypot(dx, dy) < 6) return;
  double x = 0, y = 0;
  gtk_gesture_drag_get_start_point(gesture, &x, &y);
  if (!linkAt(placed->view, placed->size, x, y, placed->radius))
    return;  // not from a transparent corner
  placed->moving = true;
  // The pressed look goes at once, and clicked() will see `moving` and open nothing.
  placed->interaction.pressed = false;
  // The window manager moves it from here, following the pointer.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(placed->window));
  gdk_toplevel_begin_move(
      GDK_TOPLEVEL(surface), gtk_gesture_get_device(GTK_GESTURE(gesture)),
      static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))), x, y,
      gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
  // The window manager now follows the pointer, so the gesture is reset and sends no further
  // updates.
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
}

// The theme's colours are read once GTK has taken in the change (its style is reloaded after
// the setting's notification).
void styleChanged(GObject*, GParamSpec*, gpointer data) {
  auto* placed = static_cast<Placed*>(data);
  // Several notifications before the idle runs are coalesced into a single re-read.
  if (placed->styleIdle) return;
  placed->styleIdle = g_idle_add(
      +[](gpointer data) {
        auto* placed = static_cast<Placed*>(data);
        placed->styleIdle = 0;
        // The palette is read from the area's style context, which GTK has reloaded by the time
        // the idle runs.
        placed->palette = themePalette(placed->area);
        redraw(*placed);
        return G_SOURCE_REMOVE;
      },
      placed);
}

// The context menu: Open, and Remove from desktop.
GtkWidget* contextMenu(Placed& placed) {
  // The actions are installed on the area under the prefix "widget", which is why the menu items
  // name "widget.open" and "widget.remove".
  GSimpleActionGroup* actions = g_simple_action_group_new();
  GSimpleAction* openAction = g_simple_action_new("open", nullptr);
  g_signal_connect_swapped(openAction, "activate",
                           G_CALLBACK(+[](Placed* placed) { openWidgetLink(*placed); }), &placed);
  GSimpleAction* removeAction = g_simple_action_new("remove", nullptr);
  g_signal_connect_swapped(removeAction, "activate",
                           G_CALLBACK(+[](Placed* placed) { remove(*placed); }), &placed);
  g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(openAction));
  g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(removeAction));
  // The group holds its own references to the actions, and the area holds one to the group, so
  // these references are dropped.
  g_object_unref(openAction);
  g_object_unref(removeAction);
  gtk_widget_insert_action_group(placed.area, "widget", G_ACTION_GROUP(actions));
  g_object_unref(actions);

  GMenu* model = g_menu_new();
  g_menu_append(model, "Open", "widget.open");
  g_menu_append(model, "Remove from Desktop", "widget.remove");
  GtkWidget* menu = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
  g_object_unref(model);
  // The popover is parented to the area and unparented when the area is destroyed, so it does not
  // outlive its parent.
  gtk_widget_set_parent(menu, placed.area);
  g_signal_connect_swapped(placed.area, "destroy", G_CALLBACK(gtk_widget_unparent), menu);
  gtk_popover_set_has_arrow(GTK_POPOVER(menu), FALSE);
  gtk_widget_set_halign(menu, GTK_ALIGN_START);
  return menu;
}

}  // namespace

// Remembers where the widget was dragged to; where the window manager first put it is not a
// place the user chose (the corner is worked out afresh at each start).
void moved(void* data) {
  // Only drags move the remembered position; a move the window manager makes on its own is ignored
  // here.
  auto* placed = static_cast<Placed*>(data);
  if (!placed->moving) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(placed->window));
  // When positionOf gives nothing, nothing is remembered.
  if (auto where = positionOf(surface)) rememberPosition(placed->kind, *where);
  // Dragged away, it leaves its corner slot to the next widget placed.
  if (placed->copy) placed->copy->standIn(-1);
}

GtkWidget* placedWindow(Placed& placed, const std::string& title) {
  // The window itself is transparent: the widget draws its rounded shape, the desktop shows
  // through the corners.
  // Without a compositor nothing shows through, and what is see-through is shown black: the
  // widget is drawn square, and its menu square and without a shadow.
  std::string style = "window.vorel-widget { background: none; box-shadow: none; }";
  // Without compositing the corner radius drops to 0 and the popover loses its shadow and
  // rounding, as the header's comment explains.
  if (!gdk_display_is_composited(gdk_display_get_default())) {
    placed.radius = 0;
    style += " popover, popover > contents { box-shadow: none; border-radius: 0; margin: 0; }";
  }
  GtkCssProvider* css = gtk_css_provider_new();
  // The provider applies to the whole display; the window opts in through its "vorel-widget" CSS
  // class, and the display keeps its own reference to the provider.
  gtk_css_provider_load_from_data(css, style.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* window = gtk_window_new();
  placed.window = window;
  gtk_widget_add_css_class(window, "vorel-widget");
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* area = gtk_drawing_area_new();
  placed.area = area;
  gtk_widget_set_focusable(area, TRUE);
  // The area's content size is fixed to the widget's size in points.
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), static_cast<int>(placed.size.width));
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), static_cast<int>(placed.size.height));
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawPlaced, &placed, nullptr);
  GtkGesture* click = gtk_gesture_click_new();
  g_signal_connect(click, "pressed", G_CALLBACK(pressed), &placed);
  // "released" goes to clicked(), which may open a link; "cancel" and "end" only undo the pressed
  // look.
  g_signal_connect(click, "released", G_CALLBACK(clicked), &placed);
  g_signal_connect(click, "cancel", G_CALLBACK(clickEnded), &placed);
  g_signal_connect(click, "end", G_CALLBACK(clickEnded), &placed);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));
  GtkGesture* menuClick = gtk_gesture_click_new();
  // This second click gesture listens only to the secondary button, for the menu.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(menuClick), GDK_BUTTON_SECONDARY);
  g_signal_connect(menuClick, "pressed", G_CALLBACK(menuClicked), &placed);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(menuClick));
  GtkGesture* drag = gtk_gesture_drag_new();
  g_signal_connect(drag, "drag-begin", G_CALLBACK(dragBegun), &placed);
  g_signal_connect(drag, "drag-update", G_CALLBACK(dragged), &placed);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), &placed);
  gtk_widget_add_controller(area, keys);
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect_swapped(
      motion, "enter", G_CALLBACK(+[](Placed* placed) { hoverChanged(*placed, true); }), &placed);
  g_signal_connect_swapped(
      motion, "leave", G_CALLBACK(+[](Placed* placed) { hoverChanged(*placed, false); }), &placed);
  gtk_widget_add_controller(area, motion);
  GtkEventController* focus = gtk_event_controller_focus_new();
  // Focus entering or leaving the area redraws it, so the focus ring follows the focus.
  g_signal_connect_swapped(focus, "enter", G_CALLBACK(redraw), &placed);
  g_signal_connect_swapped(focus, "leave", G_CALLBACK(redraw), &placed);
  gtk_widget_add_controller(area, focus);
  gtk_window_set_child(GTK_WINDOW(window), area);
  // Built after placed.area is set, since the menu's actions and its parent are both on the area.
  placed.menu = contextMenu(placed);

  // Read from the area's style context, which exists only once the area has been created.
  placed.palette = themePalette(area);
  GtkSettings* settings = gtk_settings_get_default();
  // Both settings feed themePalette, so either change re-reads it; place() disconnects these
  // handlers by their data.
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(styleChanged), &placed);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(styleChanged),
                   &placed);
  return window;
}

}  // namespace widgethost
