/*
 * Reads GTK's current state to place and size windows: the active window leads to a monitor's work
 * area, in which a window sized through the dpi and mulDiv is centred. Nothing is cached between
 * calls.
 */
#include "platform/windows/gtk/gtk_screen.h"

#include <cmath>

namespace plat::gtk {

GtkWindow* activeWindow(const Api& api) {
  GtkWindow* active = nullptr;
  GList* toplevels = api.gtk_window_list_toplevels();
  for (GList* cell = toplevels; cell && !active; cell = cell->next) {
    GtkWindow* window = static_cast<GtkWindow*>(cell->data);
    if (api.gtk_widget_get_visible(reinterpret_cast<GtkWidget*>(window)) &&
        api.gtk_window_is_active(window)) {
      active = window;
    }
  }
  // This frees just the list cells; the windows still belong to GTK, so the result is a borrowed
  // pointer.
  api.g_list_free(toplevels);
  return active;
}

GdkRectangle workAreaNear(const Api& api, GtkWindow* owner) {
  GdkRectangle area = {0, 0, 0, 0};
  GdkDisplay* display = api.gdk_display_get_default();
  if (!display) return area;
  // A widget has a GdkWindow only once it is realized; an owner without one falls through to the
  // primary monitor, which can itself be null.
  GdkWindow* shown =
      owner ? api.gtk_widget_get_window(reinterpret_cast<GtkWidget*>(owner)) : nullptr;
  GdkMonitor* monitor = shown ? api.gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (!monitor) monitor = api.gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = api.gdk_display_get_monitor(display, 0);
  if (monitor) api.gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void centreIn(const Api& api, GtkWindow* window, const GdkRectangle& area, int width, int height) {
  api.gtk_window_move(window, area.x + (area.width - width) / 2,
                      area.y + (area.height - height) / 2);
}

int screenDpi(const Api& api) {
  GdkScreen* screen = api.gdk_screen_get_default();
  const double dpi = screen ? api.gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? static_cast<int>(std::lround(dpi)) : 96;
}

int mulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  // Integer division truncates toward zero, so half the divisor is added to the magnitude and the
  // sign is put back last: 54 * 120 / 96 becomes (6480 + 48) / 96 = 68, and -54 gives -68.
  const long long half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace plat::gtk
