// The wait window: the job runs on a worker thread while the calling (host) thread runs a
// nested main loop under a small always-on-top window that shows the job's status texts
// and, when the caller gives a stop confirmation, a button to stop waiting.
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/windows/gtk/gtk_controls.h"
#include "platform/windows/gtk/gtk_logo.h"
#include "platform/windows/gtk/gtk_screen.h"
#include "platform/windows/gtk/gtk_style.h"
#include "platform/windows/gtk/gtk_windows.h"
#include "platform/windows/window_texts.h"
#include "support/text.h"

namespace plat::gtk {

namespace {

// Also the window's role, by which other programs can tell it on the screen.
constexpr char kWaitWindowName[] = "OrvelaPOS1CWaitWindow";
constexpr char16_t kStopButtonCaption[] = u"Прервать ожидание";
constexpr Colour kWindowColour = {255, 255, 255};
constexpr Colour kTextColour = {0, 0, 0};
constexpr Colour kSeparatorColour = {225, 228, 235};
constexpr Colour kFooterColour = {90, 96, 110};

// The window's side of one runWithWaitWindow call, on that call's stack. The job's thread
// calls setText and isCancelled and, as its last act, jobEnded; everything else belongs to
// the calling thread. Texts and the end reach that thread through idle callbacks of its
// main loop, which run there.
class WaitState : public WaitContext {
 public:
  WaitState(const Api& api, const std::u16string& confirmation)
      : api(api), stopConfirmation(confirmation) {}

  void setText(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(lock);
    statusText = text;
    // One hand-over at a time: a text set meanwhile is picked up by the pending one.
    if (showing && textSource == 0) textSource = api.g_idle_add(showText, this);
  }

  bool isCancelled() override { return cancelled.load(); }

  // Called once by the worker after the job; the loop ends when the callback has run.
  void jobEnded() { api.g_idle_add(endLoop, this); }

  // After the worker has ended: a text hand-over still pending is dropped with the window.
  void stopShowing() {
    std::lock_guard<std::mutex> hold(lock);
    showing = false;
    if (textSource != 0) api.g_source_remove(textSource);
    textSource = 0;
  }

  const Api& api;
  GtkWidget* window = nullptr;
  GtkWidget* statusLabel = nullptr;
  GMainLoop* loop = nullptr;
  int dpi = 96;
  std::mutex lock;
  std::u16string statusText;  // guarded by lock
  bool showing = false;       // guarded by lock: the label exists and the loop will run
  unsigned textSource = 0;    // guarded by lock: the pending hand-over, 0 when none
  const std::u16string stopConfirmation;
  std::atomic<bool> cancelled{false};

 private:
  static gboolean showText(gpointer data) {
    WaitState& state = *static_cast<WaitState*>(data);
    std::string text;
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.textSource = 0;
      text = orvela::toUtf8(state.statusText);
    }
    state.api.gtk_label_set_text(reinterpret_cast<GtkLabel*>(state.statusLabel), text.c_str());
    return 0;  // once
  }

  static gboolean endLoop(gpointer data) {
    WaitState& state = *static_cast<WaitState*>(data);
    state.api.g_main_loop_quit(state.loop);
    return 0;
  }
};

std::string footerText() { return orvela::toUtf8(kProductTitle + (u"\n" + publisherFooterLine())); }

// Paints the separator and the logo under the footer text; the labels are drawn over it.
gboolean paintFooter(GtkWidget* area, cairo_t* cr, gpointer data) {
  const WaitState& state = *static_cast<WaitState*>(data);
  const Api& api = state.api;
  auto s = [&state](int size) { return scaled(size, state.dpi); };
  const int width = api.gtk_widget_get_allocated_width(area);
  const int line = api.gtk_widget_get_allocated_height(area) - s(58);

  api.cairo_save(cr);
  api.cairo_set_source_rgb(cr, kSeparatorColour.red / 255.0, kSeparatorColour.green / 255.0,
                           kSeparatorColour.blue / 255.0);
  api.cairo_set_line_width(cr, 1);
  // Through the middle of the pixel row, so the line is one pixel wide and sharp.
  api.cairo_move_to(cr, s(12), line + 0.5);
  api.cairo_line_to(cr, width - s(12), line + 0.5);
  api.cairo_stroke(cr);
  api.cairo_restore(cr);

  const int logoWidth = s(54);
  const int logoHeight = mulDiv(46, logoWidth, 64);
  drawLogo(api, cr, mulDiv(14, state.dpi, 96), line + (s(58) - logoHeight) / 2, logoWidth);
  return 0;  // the children are drawn next
}

gboolean refuseToClose(GtkWidget*, GdkEvent*, gpointer) { return 1; }

void askToStop(GtkWidget*, gpointer data) {
  WaitState& state = *static_cast<WaitState*>(data);
  if (state.stopConfirmation.empty()) return;
  if (askYesNo(state.api, reinterpret_cast<GtkWindow*>(state.window), state.stopConfirmation)) {
    state.cancelled.store(true);
  }
}

// The window with its controls, laid out as on Windows in a client area of width x height.
void createWindow(WaitState& state, const std::u16string& title, const std::u16string& message,
                  GtkWindow* owner, int width, int height) {
  const Api& api = state.api;
  auto s = [&state](int size) { return scaled(size, state.dpi); };
  state.window = api.gtk_window_new(kWindowToplevel);
  GtkWindow* window = reinterpret_cast<GtkWindow*>(state.window);
  api.gtk_widget_set_name(state.window, kWaitWindowName);
  api.gtk_window_set_role(window, kWaitWindowName);
  api.gtk_window_set_title(window, orvela::toUtf8(title).c_str());
  api.gtk_window_set_type_hint(window, kWindowTypeHintDialog);
  api.gtk_window_set_resizable(window, 0);
  api.gtk_window_set_deletable(window, 0);
  api.gtk_window_set_keep_above(window, 1);
  // Modal: the host's windows take no input while the job runs, as a disabled owner does.
  api.gtk_window_set_modal(window, 1);
  if (owner) api.gtk_window_set_transient_for(window, owner);
  connect(api, state.window, "delete-event", refuseToClose, nullptr);
  style(api, state.window, background(kWindowColour) + textColour(kTextColour));

  GtkWidget* layout = api.gtk_fixed_new();
  GtkFixed* fixed = reinterpret_cast<GtkFixed*>(layout);
  api.gtk_widget_set_size_request(layout, width, height);
  connect(api, layout, "draw", paintFooter, &state);
  api.gtk_container_add(reinterpret_cast<GtkContainer*>(state.window), layout);

  placeLabel(api, fixed, orvela::toUtf8(message), TextFlow::kCentredLines, s(10), s(16),
             width - s(20), s(40), font(26, true));
  state.statusLabel = placeLabel(api, fixed, "", TextFlow::kCentredLines, s(16), s(68),
                                 width - s(32), s(100), font(15, false));
  if (!state.stopConfirmation.empty()) {
    GtkWidget* button =
        placeButton(api, fixed, orvela::toUtf8(kStopButtonCaption), (width - s(200)) / 2,
                    height - s(58) - s(48), s(200), s(36), font(15, false));
    connect(api, button, "clicked", askToStop, &state);
  }
  const int footerLeft = s(14) + s(12) + s(54);
  const int footerTop = height - s(58) + s(10);
  placeLabel(api, fixed, footerText(), TextFlow::kLeftLines, footerLeft, footerTop,
             width - s(12) - footerLeft, height - s(6) - footerTop,
             font(12, false) + textColour(kFooterColour));

  centreIn(api, window, workAreaNear(api, owner), width, height);
}

void workerMain(const WaitJob* job, WaitState* state) {
  try {
    (*job)(*state);
  } catch (...) {
    // Nothing may escape a thread the host did not start; the caller reads what the job
    // left in its captured values.
  }
  state->jobEnded();
}

}  // namespace

void runWithWaitWindow(const Api& api, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job) {
  WaitState state(api, stopConfirmation);
  state.dpi = screenDpi(api);
  GtkWindow* owner = activeWindow(api);
  createWindow(state, title, message, owner, scaled(520, state.dpi), scaled(340, state.dpi));
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.showing = true;
  }
  api.gtk_widget_show_all(state.window);
  api.gtk_window_present(reinterpret_cast<GtkWindow*>(state.window));

  state.loop = api.g_main_loop_new(nullptr, 0);
  std::thread worker;
  try {
    worker = std::thread(workerMain, &job, &state);
  } catch (const std::system_error&) {
    // No thread: the job runs here, the window stays on screen unserviced until it ends.
    workerMain(&job, &state);
  }
  // Until the worker's end is seen here; a stop question still open holds the loop until
  // the cashier closes it.
  api.g_main_loop_run(state.loop);
  if (worker.joinable()) worker.join();
  api.g_main_loop_unref(state.loop);

  state.stopShowing();
  api.gtk_widget_destroy(state.window);
  state.window = nullptr;
  if (owner) api.gtk_window_present(owner);
}

}  // namespace plat::gtk
