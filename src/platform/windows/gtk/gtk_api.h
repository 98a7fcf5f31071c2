// GTK 3, loaded at run time. The add-in must load where no GTK is installed and no display
// exists, so nothing here is linked: the library is opened with dlopen when the first
// window is to be shown, and the few functions the windows use are looked up once, by
// name, into one table. The toolkit's types stay opaque; only the two small records the
// windows read (a list cell and a rectangle) are declared, as their stable public layout,
// and a text iterator by the room it takes.
#pragma once

namespace plat::gtk {

using gboolean = int;
using guint = unsigned int;
using gulong = unsigned long;
using gpointer = void*;
using GCallback = void (*)();
using GSourceFunc = gboolean (*)(gpointer);
using GClosureNotify = void (*)(gpointer, void*);

struct GMainContext;
struct GMainLoop;
struct GdkDisplay;
struct GdkScreen;
struct GdkMonitor;
struct GdkWindow;
struct GdkEvent;
struct GtkWidget;
struct GtkWindow;
struct GtkContainer;
struct GtkFixed;
struct GtkLabel;
struct GtkDialog;
struct GtkMessageDialog;
struct GtkNotebook;
struct GtkScrolledWindow;
struct GtkTextView;
struct GtkTextBuffer;
struct GtkStyleContext;
struct GtkStyleProvider;
struct GtkCssProvider;
struct cairo_t;
struct cairo_surface_t;

struct GList {
  gpointer data;
  GList* next;
  GList* prev;
};

struct GdkRectangle {
  int x;
  int y;
  int width;
  int height;
};

// A text iterator is a caller-allocated record of the toolkit's (80 bytes on 64-bit
// systems); this buffer holds it with room to spare.
struct GtkTextIter {
  alignas(16) unsigned char opaque[256];
};

// The values of the toolkit's enumerations the windows pass.
enum : int {
  kWindowToplevel = 0,
  kDialogModal = 1,
  kDialogDestroyWithParent = 2,
  kMessageInfo = 0,
  kMessageWarning = 1,
  kMessageQuestion = 2,
  kButtonsNone = 0,
  kResponseDeleteEvent = -4,
  kResponseOk = -5,
  kResponseYes = -8,
  kResponseNo = -9,
  kIconSizeDialog = 6,
  kJustifyLeft = 0,
  kJustifyCenter = 2,
  kEllipsizeEnd = 3,
  kWindowTypeHintDialog = 1,
  kWindowPositionCenter = 1,
  kPolicyNever = 2,
  kPolicyAutomatic = 1,
  kShadowIn = 1,
  kWrapWord = 2,
  kCairoFormatArgb32 = 0,
  kStyleProviderPriorityApplication = 600,
  kKeyEscape = 0xff1b,
};

// Return type, name, parameter list: one line per function the windows call.
#define ORVELA_GTK_FUNCTIONS(F)                                                              \
  F(GMainContext*, g_main_context_default, ())                                               \
  F(gboolean, g_main_context_acquire, (GMainContext*))                                       \
  F(void, g_main_context_release, (GMainContext*))                                           \
  F(GMainLoop*, g_main_loop_new, (GMainContext*, gboolean))                                  \
  F(void, g_main_loop_run, (GMainLoop*))                                                     \
  F(void, g_main_loop_quit, (GMainLoop*))                                                    \
  F(void, g_main_loop_unref, (GMainLoop*))                                                   \
  F(guint, g_idle_add, (GSourceFunc, gpointer))                                              \
  F(gboolean, g_source_remove, (guint))                                                      \
  F(void, g_list_free, (GList*))                                                             \
  F(gulong, g_signal_connect_data,                                                           \
    (gpointer, const char*, GCallback, gpointer, GClosureNotify, int))                       \
  F(void, g_object_unref, (gpointer))                                                        \
  F(GdkDisplay*, gdk_display_get_default, ())                                                \
  F(GdkScreen*, gdk_screen_get_default, ())                                                  \
  F(double, gdk_screen_get_resolution, (GdkScreen*))                                         \
  F(GdkMonitor*, gdk_display_get_monitor_at_window, (GdkDisplay*, GdkWindow*))               \
  F(GdkMonitor*, gdk_display_get_primary_monitor, (GdkDisplay*))                             \
  F(GdkMonitor*, gdk_display_get_monitor, (GdkDisplay*, int))                                \
  F(void, gdk_monitor_get_workarea, (GdkMonitor*, GdkRectangle*))                            \
  F(gboolean, gdk_event_get_keyval, (const GdkEvent*, guint*))                               \
  F(guint, gtk_get_major_version, ())                                                        \
  F(void, gtk_disable_setlocale, ())                                                         \
  F(gboolean, gtk_init_check, (int*, char***))                                               \
  F(GtkWidget*, gtk_window_new, (int))                                                       \
  F(void, gtk_window_set_title, (GtkWindow*, const char*))                                   \
  F(void, gtk_window_set_role, (GtkWindow*, const char*))                                    \
  F(void, gtk_window_set_resizable, (GtkWindow*, gboolean))                                  \
  F(void, gtk_window_set_deletable, (GtkWindow*, gboolean))                                  \
  F(void, gtk_window_set_keep_above, (GtkWindow*, gboolean))                                 \
  F(void, gtk_window_set_modal, (GtkWindow*, gboolean))                                      \
  F(void, gtk_window_set_transient_for, (GtkWindow*, GtkWindow*))                            \
  F(void, gtk_window_set_type_hint, (GtkWindow*, int))                                       \
  F(void, gtk_window_set_position, (GtkWindow*, int))                                        \
  F(void, gtk_window_move, (GtkWindow*, int, int))                                           \
  F(void, gtk_window_present, (GtkWindow*))                                                  \
  F(GList*, gtk_window_list_toplevels, ())                                                   \
  F(gboolean, gtk_window_is_active, (GtkWindow*))                                            \
  F(void, gtk_widget_show, (GtkWidget*))                                                     \
  F(void, gtk_widget_show_all, (GtkWidget*))                                                 \
  F(void, gtk_widget_destroy, (GtkWidget*))                                                  \
  F(void, gtk_widget_set_name, (GtkWidget*, const char*))                                    \
  F(void, gtk_widget_set_size_request, (GtkWidget*, int, int))                               \
  F(gboolean, gtk_widget_get_visible, (GtkWidget*))                                          \
  F(GdkWindow*, gtk_widget_get_window, (GtkWidget*))                                         \
  F(int, gtk_widget_get_allocated_width, (GtkWidget*))                                       \
  F(int, gtk_widget_get_allocated_height, (GtkWidget*))                                      \
  F(GtkStyleContext*, gtk_widget_get_style_context, (GtkWidget*))                            \
  F(void, gtk_widget_grab_focus, (GtkWidget*))                                               \
  F(void, gtk_widget_set_can_default, (GtkWidget*, gboolean))                                \
  F(void, gtk_widget_grab_default, (GtkWidget*))                                             \
  F(void, gtk_container_add, (GtkContainer*, GtkWidget*))                                    \
  F(GtkWidget*, gtk_fixed_new, ())                                                           \
  F(void, gtk_fixed_put, (GtkFixed*, GtkWidget*, int, int))                                  \
  F(GtkWidget*, gtk_label_new, (const char*))                                                \
  F(void, gtk_label_set_text, (GtkLabel*, const char*))                                      \
  F(void, gtk_label_set_justify, (GtkLabel*, int))                                           \
  F(void, gtk_label_set_line_wrap, (GtkLabel*, gboolean))                                    \
  F(void, gtk_label_set_xalign, (GtkLabel*, float))                                          \
  F(void, gtk_label_set_yalign, (GtkLabel*, float))                                          \
  F(void, gtk_label_set_ellipsize, (GtkLabel*, int))                                         \
  F(void, gtk_label_set_max_width_chars, (GtkLabel*, int))                                   \
  F(GtkWidget*, gtk_button_new_with_label, (const char*))                                    \
  F(GtkCssProvider*, gtk_css_provider_new, ())                                               \
  F(gboolean, gtk_css_provider_load_from_data, (GtkCssProvider*, const char*, long, void**)) \
  F(void, gtk_style_context_add_provider, (GtkStyleContext*, GtkStyleProvider*, guint))      \
  F(GtkWidget*, gtk_message_dialog_new, (GtkWindow*, int, int, int, const char*, ...))       \
  F(void, gtk_message_dialog_set_image, (GtkMessageDialog*, GtkWidget*))                     \
  F(GtkWidget*, gtk_image_new_from_icon_name, (const char*, int))                            \
  F(GtkWidget*, gtk_dialog_add_button, (GtkDialog*, const char*, int))                       \
  F(void, gtk_dialog_set_default_response, (GtkDialog*, int))                                \
  F(GtkWidget*, gtk_dialog_get_widget_for_response, (GtkDialog*, int))                       \
  F(int, gtk_dialog_run, (GtkDialog*))                                                       \
  F(GtkWidget*, gtk_notebook_new, ())                                                        \
  F(int, gtk_notebook_append_page, (GtkNotebook*, GtkWidget*, GtkWidget*))                   \
  F(GtkWidget*, gtk_scrolled_window_new, (void*, void*))                                     \
  F(void, gtk_scrolled_window_set_policy, (GtkScrolledWindow*, int, int))                    \
  F(void, gtk_scrolled_window_set_shadow_type, (GtkScrolledWindow*, int))                    \
  F(GtkWidget*, gtk_text_view_new, ())                                                       \
  F(void, gtk_text_view_set_editable, (GtkTextView*, gboolean))                              \
  F(void, gtk_text_view_set_wrap_mode, (GtkTextView*, int))                                  \
  F(void, gtk_text_view_set_left_margin, (GtkTextView*, int))                                \
  F(void, gtk_text_view_set_right_margin, (GtkTextView*, int))                               \
  F(GtkTextBuffer*, gtk_text_view_get_buffer, (GtkTextView*))                                \
  F(void, gtk_text_buffer_set_text, (GtkTextBuffer*, const char*, int))                      \
  F(void, gtk_text_buffer_get_start_iter, (GtkTextBuffer*, GtkTextIter*))                    \
  F(void, gtk_text_buffer_place_cursor, (GtkTextBuffer*, const GtkTextIter*))                \
  F(cairo_surface_t*, cairo_image_surface_create, (int, int, int))                           \
  F(unsigned char*, cairo_image_surface_get_data, (cairo_surface_t*))                        \
  F(int, cairo_image_surface_get_stride, (cairo_surface_t*))                                 \
  F(void, cairo_surface_flush, (cairo_surface_t*))                                           \
  F(void, cairo_surface_mark_dirty, (cairo_surface_t*))                                      \
  F(void, cairo_surface_destroy, (cairo_surface_t*))                                         \
  F(void, cairo_save, (cairo_t*))                                                            \
  F(void, cairo_restore, (cairo_t*))                                                         \
  F(void, cairo_translate, (cairo_t*, double, double))                                       \
  F(void, cairo_scale, (cairo_t*, double, double))                                           \
  F(void, cairo_set_source_surface, (cairo_t*, cairo_surface_t*, double, double))            \
  F(void, cairo_set_source_rgb, (cairo_t*, double, double, double))                          \
  F(void, cairo_set_line_width, (cairo_t*, double))                                          \
  F(void, cairo_move_to, (cairo_t*, double, double))                                         \
  F(void, cairo_line_to, (cairo_t*, double, double))                                         \
  F(void, cairo_stroke, (cairo_t*))                                                          \
  F(void, cairo_paint, (cairo_t*))

// Every function of the list above, found in the loaded toolkit.
struct Api {
#define ORVELA_GTK_MEMBER(result, name, parameters) result(*name) parameters = nullptr;
  ORVELA_GTK_FUNCTIONS(ORVELA_GTK_MEMBER)
#undef ORVELA_GTK_MEMBER
};

// The toolkit for a window shown from the calling thread, or null when none can be shown:
// no display (neither DISPLAY nor WAYLAND_DISPLAY set), no GTK 3 on the system, another
// GTK major version already in the process (a second toolkit is never loaded beside it),
// GTK 3 that cannot be initialised, or a main context another thread owns (GTK is touched
// only from the thread that runs it). The library is opened, its functions looked up and,
// in a process that has not done so itself, GTK initialised (leaving the process locale as
// it is) once per process, on the first call; a failure then is final.
const Api* toolkit();

// The toolkit's signal connection for a handler of any signature.
template <typename Handler>
gulong connect(const Api& api, void* instance, const char* signal, Handler handler, void* data) {
  return api.g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                                   nullptr, 0);
}

}  // namespace plat::gtk
