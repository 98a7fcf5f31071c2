// The question and the notice: message dialogs with the product title, kept above every
// window and brought to the front, owned by the host window that is active.
#include "platform/windows/gtk/gtk_windows.h"
#include "platform/windows/window_texts.h"
#include "support/text.h"

namespace plat::gtk {

namespace {

struct Button {
  const char* label;  // "_" marks the access key, as "&" does on Windows
  int response;
};

struct BoxKind {
  int messageType;
  const char* icon;  // of the icon theme every desktop has
  Button buttons[2];
  int buttonCount;
  int defaultResponse;
};

const BoxKind kQuestion = {kMessageQuestion,
                           "dialog-question",
                           {{"_Да", kResponseYes}, {"_Нет", kResponseNo}},
                           2,
                           kResponseNo};
const BoxKind kWarning = {kMessageWarning, "dialog-warning", {{"ОК", kResponseOk}}, 1, kResponseOk};
const BoxKind kInformation = {
    kMessageInfo, "dialog-information", {{"ОК", kResponseOk}}, 1, kResponseOk};

int runBox(const Api& api, GtkWindow* owner, const std::u16string& text, const BoxKind& kind) {
  // The text goes through "%s": it is shown as it stands, never read as a format.
  GtkWidget* box =
      api.gtk_message_dialog_new(owner, kDialogModal | kDialogDestroyWithParent, kind.messageType,
                                 kButtonsNone, "%s", orvela::toUtf8(text).c_str());
  if (!box) return kResponseDeleteEvent;
  GtkWindow* window = reinterpret_cast<GtkWindow*>(box);
  api.gtk_window_set_title(window, orvela::toUtf8(kProductTitle).c_str());
  api.gtk_window_set_keep_above(window, 1);
  if (!owner) api.gtk_window_set_position(window, kWindowPositionCenter);
  // GTK 3 message dialogs show no icon of their own; the box gets the one Windows shows.
  GtkWidget* icon = api.gtk_image_new_from_icon_name(kind.icon, kIconSizeDialog);
  if (icon) {
    api.gtk_message_dialog_set_image(reinterpret_cast<GtkMessageDialog*>(box), icon);
    api.gtk_widget_show(icon);
  }
  GtkDialog* dialog = reinterpret_cast<GtkDialog*>(box);
  for (int i = 0; i < kind.buttonCount; ++i) {
    api.gtk_dialog_add_button(dialog, kind.buttons[i].label, kind.buttons[i].response);
  }
  api.gtk_dialog_set_default_response(dialog, kind.defaultResponse);
  // The focused button takes Enter before the default does: it must be the default one.
  if (GtkWidget* preset = api.gtk_dialog_get_widget_for_response(dialog, kind.defaultResponse)) {
    api.gtk_widget_grab_focus(preset);
  }
  api.gtk_window_present(window);
  const int response = api.gtk_dialog_run(dialog);
  api.gtk_widget_destroy(box);
  return response;
}

}  // namespace

bool askYesNo(const Api& api, GtkWindow* owner, const std::u16string& text) {
  return runBox(api, owner, text, kQuestion) == kResponseYes;
}

void showNotice(const Api& api, GtkWindow* owner, const std::u16string& text, bool warning) {
  runBox(api, owner, text, warning ? kWarning : kInformation);
}

}  // namespace plat::gtk
