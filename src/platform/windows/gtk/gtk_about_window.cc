// The about window: a modal window on the host's thread with the logo, the product title,
// publisher, version and contacts, a warning while no terminal is configured, and the
// connection instructions on a tab.
#include "platform/windows/about_window_content.h"
#include "platform/windows/gtk/gtk_controls.h"
#include "platform/windows/gtk/gtk_logo.h"
#include "platform/windows/gtk/gtk_screen.h"
#include "platform/windows/gtk/gtk_style.h"
#include "platform/windows/gtk/gtk_windows.h"
#include "support/text.h"

namespace plat::gtk {

namespace {

// Also the window's role, by which other programs can tell it on the screen.
constexpr char kAboutWindowName[] = "OrvelaPOS1CAboutWindow";
constexpr char16_t kCloseCaption[] = u"Закрыть";
constexpr Colour kWindowColour = {255, 255, 255};
constexpr Colour kTitleColour = {0, 61, 159};
constexpr Colour kSubtitleColour = {50, 55, 65};
constexpr Colour kWarningColour = {200, 70, 0};

// Lives on the stack of showAboutWindow, and the signal handlers get its address as their data.
// That stays valid because the function does not return until the window is destroyed and the loop
// has ended.
struct AboutWindowState {
  const Api* api = nullptr;
  GtkWidget* window = nullptr;
  GMainLoop* loop = nullptr;
  int dpi = 96;
};

// Runs on the layout's "draw" signal before the container's own drawing, so the logo lies beneath
// the labels. Its 18-unit margin and 150-unit width are repeated in createChildren, which places
// the text beside it; change both together.
gboolean paintLogo(GtkWidget*, cairo_t* cr, gpointer data) {
  const AboutWindowState& state = *static_cast<AboutWindowState*>(data);
  const int s18 = scaled(18, state.dpi);
  drawLogo(*state.api, cr, s18, s18, scaled(150, state.dpi));
  return 0;  // the children are drawn next
}

// Returning 0 passes every other key on to GTK, so Tab and Enter keep their usual effect.
// Returning 1 ends the handling of an Escape whose window is already gone.
gboolean closeOnEscape(GtkWidget* window, GdkEvent* event, gpointer data) {
  const AboutWindowState& state = *static_cast<AboutWindowState*>(data);
  guint key = 0;
  if (!state.api->gdk_event_get_keyval(event, &key) || key != kKeyEscape) return 0;
  state.api->gtk_widget_destroy(window);
  return 1;
}

// The first parameter is the clicked button, so the window to destroy has to come from the state.
void closeWindow(GtkWidget*, gpointer data) {
  const AboutWindowState& state = *static_cast<AboutWindowState*>(data);
  state.api->gtk_widget_destroy(state.window);
}

// Destroying the window emits "destroy", which leads here from the button and from Escape alike.
// This only asks the loop to stop; showAboutWindow releases it once g_main_loop_run has returned.
void windowGone(GtkWidget*, gpointer data) {
  AboutWindowState& state = *static_cast<AboutWindowState*>(data);
  state.window = nullptr;
  state.api->g_main_loop_quit(state.loop);
}

// The instruction tab: its text, read-only, shown from its first line.
GtkWidget* instructionPage(const Api& api, const AboutTab& tab, int dpi) {
  GtkWidget* scroller = api.gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* scrolled = reinterpret_cast<GtkScrolledWindow*>(scroller);
  // No sideways scrolling: long lines wrap at words instead, and a vertical bar appears only when
  // the text is taller than the tab.
  api.gtk_scrolled_window_set_policy(scrolled, kPolicyNever, kPolicyAutomatic);
  api.gtk_scrolled_window_set_shadow_type(scrolled, kShadowIn);
  GtkWidget* text = api.gtk_text_view_new();
  GtkTextView* view = reinterpret_cast<GtkTextView*>(text);
  api.gtk_text_view_set_editable(view, 0);
  api.gtk_text_view_set_wrap_mode(view, kWrapWord);
  api.gtk_text_view_set_left_margin(view, scaled(4, dpi));
  api.gtk_text_view_set_right_margin(view, scaled(4, dpi));
  style(api, text, font(14, false));
  GtkTextBuffer* buffer = api.gtk_text_view_get_buffer(view);
  api.gtk_text_buffer_set_text(buffer, orvela::toUtf8(tab.text).c_str(), -1);
  // Filling the buffer leaves the cursor behind the inserted text, so it is moved back to the
  // start.
  GtkTextIter start;
  api.gtk_text_buffer_get_start_iter(buffer, &start);
  api.gtk_text_buffer_place_cursor(buffer, &start);
  api.gtk_container_add(reinterpret_cast<GtkContainer*>(scroller), text);
  return scroller;
}

// Positions are absolute within one fixed layout. Everything above the tabs hangs from the top
// edge, the button hangs from the bottom, and the tabs take what is left, so a lower window
// shortens only the tabs.
void createChildren(AboutWindowState& state, const AboutContent& content, int width, int height) {
  const Api& api = *state.api;
  auto s = [&state](int size) { return scaled(size, state.dpi); };
  GtkWidget* layout = api.gtk_fixed_new();
  GtkFixed* fixed = reinterpret_cast<GtkFixed*>(layout);
  // The window cannot be resized by the user, so its size follows from this request.
  api.gtk_widget_set_size_request(layout, width, height);
  connect(api, layout, "draw", paintLogo, &state);
  api.gtk_container_add(reinterpret_cast<GtkContainer*>(state.window), layout);

  // The header beside the logo, whose height sets where the subtitle may end.
  const int logoHeight = mulDiv(46, s(150), 64);
  // Logo width, gap and left margin: 150 + 22 + 18 = 190 when s() leaves sizes unchanged.
  const int textLeft = s(150) + s(22) + s(18);
  placeLabel(api, fixed, orvela::toUtf8(content.productTitle), TextFlow::kLeftLines, textLeft,
             s(18) + s(2), width - s(18) - textLeft, s(38),
             font(22, true) + textColour(kTitleColour));
  const std::u16string subtitle = content.publisherLine + u"\n" + content.versionLine + u"\n" +
                                  content.contactLines[0] + u"\n" + content.contactLines[1];
  // The box starts at 62 and ends at 8 + logoHeight + 18. With a logo height of 108 that is 134,
  // just above the status line at 140.
  placeLabel(api, fixed, orvela::toUtf8(subtitle), TextFlow::kLeftLines, textLeft, s(18) + s(44),
             width - s(18) - textLeft, s(8) + logoHeight + s(18) - (s(18) + s(44)),
             font(14, false) + textColour(kSubtitleColour));

  const int statusTop = logoHeight + s(14) + s(18);
  // The key and the warning share one place, so only one of them is shown; an empty keyText leaves
  // the place blank.
  if (content.statusText.empty()) {
    placeLabel(api, fixed, orvela::toUtf8(content.keyText), TextFlow::kLeftLines, s(18), statusTop,
               width - 2 * s(18), s(40), font(13, false) + textColour(kSubtitleColour));
  } else {
    placeLabel(api, fixed, orvela::toUtf8(content.statusText), TextFlow::kLeftLines, s(18),
               statusTop, width - 2 * s(18), s(40), font(14, true) + textColour(kWarningColour));
  }

  const int tabsTop = statusTop + s(46);
  GtkWidget* tabs = api.gtk_notebook_new();
  style(api, tabs, font(14, false));
  for (const AboutTab& tab : content.tabs) {
    api.gtk_notebook_append_page(reinterpret_cast<GtkNotebook*>(tabs),
                                 instructionPage(api, tab, state.dpi),
                                 api.gtk_label_new(orvela::toUtf8(tab.caption).c_str()));
  }
  // At a height of 660 with tabsTop at 186 this gives 412: the tabs end at 598, 12 above the
  // button at 610.
  api.gtk_widget_set_size_request(tabs, width - 2 * s(18),
                                  height - s(32) - s(18) - s(12) - tabsTop);
  api.gtk_fixed_put(fixed, tabs, s(18), tabsTop);

  GtkWidget* close = placeButton(api, fixed, orvela::toUtf8(kCloseCaption), width - s(90) - s(18),
                                 height - s(32) - s(18), s(90), s(32), font(14, false));
  connect(api, close, "clicked", closeWindow, &state);
  // The default button, with the focus: Enter closes the window.
  api.gtk_widget_set_can_default(close, 1);
  // GTK needs the can-default flag set and the button already inside a window, which is why the
  // layout was added to the window first.
  api.gtk_widget_grab_default(close);
  api.gtk_widget_grab_focus(close);
}

}  // namespace

void showAboutWindow(const Api& api, const AboutContent& content) {
  AboutWindowState state;
  state.api = &api;
  state.dpi = screenDpi(api);
  // Looked up before the new window exists, so that it cannot be found as its own owner. It may be
  // null; the window then has no parent and nothing is brought forward at the end.
  GtkWindow* owner = activeWindow(api);
  const int width = scaled(860, state.dpi);
  int height = scaled(660, state.dpi);
  const GdkRectangle area = workAreaNear(api, owner);
  // A work area 600 high cuts the height from 660 to 600; a height of zero is ignored. The width
  // is never reduced.
  if (area.height > 0 && area.height < height) height = area.height;

  state.window = api.gtk_window_new(kWindowToplevel);
  GtkWindow* window = reinterpret_cast<GtkWindow*>(state.window);
  api.gtk_widget_set_name(state.window, kAboutWindowName);
  api.gtk_window_set_role(window, kAboutWindowName);
  api.gtk_window_set_title(window, orvela::toUtf8(content.windowTitle).c_str());
  api.gtk_window_set_type_hint(window, kWindowTypeHintDialog);
  api.gtk_window_set_resizable(window, 0);
  api.gtk_window_set_modal(window, 1);
  if (owner) api.gtk_window_set_transient_for(window, owner);
  style(api, state.window, background(kWindowColour));
  createChildren(state, content, width, height);
  centreIn(api, window, area, width, height);
  connect(api, state.window, "key-press-event", closeOnEscape, &state);
  connect(api, state.window, "destroy", windowGone, &state);

  // A null context means the default one, so the host's own events are still dispatched while this
  // call waits.
  state.loop = api.g_main_loop_new(nullptr, 0);
  api.gtk_widget_show_all(state.window);
  api.gtk_window_present(window);
  // The close button, Escape and the close box each destroy the window, and only that
  // ends the loop.
  api.g_main_loop_run(state.loop);
  api.g_main_loop_unref(state.loop);
  if (owner) api.gtk_window_present(owner);
}

}  // namespace plat::gtk
