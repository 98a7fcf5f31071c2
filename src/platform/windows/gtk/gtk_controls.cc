/*
 * Both functions make a widget, request its size, style it and put it in the caller's layout. The
 * layout then owns the widget, so the pointer returned is borrowed.
 */
#include "platform/windows/gtk/gtk_controls.h"

#include "platform/windows/gtk/gtk_style.h"

namespace plat::gtk {

GtkWidget* placeLabel(const Api& api, GtkFixed* layout, const std::string& text, TextFlow flow,
                      int left, int top, int width, int height, const std::string& look) {
  GtkWidget* widget = api.gtk_label_new(text.c_str());
  GtkLabel* label = reinterpret_cast<GtkLabel*>(widget);
  const bool centred = flow == TextFlow::kCentredLines;
  // Justify aligns the lines with one another, while xalign moves the whole block of text within
  // the box; centring needs both.
  api.gtk_label_set_justify(label, centred ? kJustifyCenter : kJustifyLeft);
  api.gtk_label_set_xalign(label, centred ? 0.5f : 0.0f);
  api.gtk_label_set_yalign(label, 0.0f);
  if (centred) {
    api.gtk_label_set_line_wrap(label, 1);
  } else {
    api.gtk_label_set_ellipsize(label, kEllipsizeEnd);
  }
  // The label asks for no more width than its box: a long text wraps or is cut short
  // instead of widening the window.
  api.gtk_label_set_max_width_chars(label, 1);
  api.gtk_widget_set_size_request(widget, width, height);
  style(api, widget, look);
  api.gtk_fixed_put(layout, widget, left, top);
  return widget;
}

GtkWidget* placeButton(const Api& api, GtkFixed* layout, const std::string& caption, int left,
                       int top, int width, int height, const std::string& look) {
  GtkWidget* button = api.gtk_button_new_with_label(caption.c_str());
  api.gtk_widget_set_size_request(button, width, height);
  // These follow the look so that they win over any padding it sets, and the look must end in a
  // semicolon for them to parse. A theme's minimum height could otherwise exceed the height
  // requested.
  style(api, button, look + " padding: 0px 4px; min-height: 0px;");
  api.gtk_fixed_put(layout, button, left, top);
  return button;
}

}  // namespace plat::gtk
