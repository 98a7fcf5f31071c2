// A small GTK host for the driver's Linux windows: it starts GTK as the host platform's
// client does, opens one window on request from its own active window, on its main thread,
// and reports what it finds of it as JSON lines on standard output, so that a test can
// press its buttons with real input and check the outcome.
//
//   gtk_window_probe wait [--hidden] [--owner none] [--title T] [--message M] [--stop QUESTION]
//                         [--text T]... [--throw]
//   gtk_window_probe ask TEXT
//   gtk_window_probe notice TEXT [--warning]
//   gtk_window_probe about [--address ADDRESS]
//
// While a window is up, standard input takes:
//   report   the wait or about window: title, flags, size, position, and its widgets
//   box      the message dialog: title, owner, its widgets (texts, icon, buttons)
//   finish   ends the wait window's job
//   close    asks the about window to close, as its close box does
// The window is inspected on the main thread (the toolkit's only thread) from an idle
// callback, which the window's own main loop runs.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "probe_output.h"
#include "support/text.h"
#include "windows/dialogs.h"

namespace {

using orvela::toWide;
using probe::emit;
using probe::event;
using probe::Json;

// ---- the toolkit, looked up by name as the driver does ------------------------------------

void* gtkSymbol(const char* name) {
  static void* const library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  void* symbol = library ? dlsym(library, name) : nullptr;
  if (!symbol) {
    std::fprintf(stderr, "gtk_window_probe: no %s in GTK 3\n", name);
    std::exit(3);
  }
  return symbol;
}

// Calls the toolkit's function of that name with the arguments as given (no variadic ones).
template <typename Result, typename... Args>
Result call(const char* name, Args... args) {
  return reinterpret_cast<Result (*)(Args...)>(gtkSymbol(name))(args...);
}

struct List {
  void* data;
  List* next;
  List* prev;
};

using Widget = void*;

std::thread::id mainThread;
Widget host = nullptr;
std::atomic<bool> finishRequested{false};

// ---- options ------------------------------------------------------------------------------

struct Options {
  std::string command;
  std::vector<std::string> positional;
  std::vector<std::string> texts;
  std::string title = "Orvela Smart POS";
  std::string message = "Оплата";
  std::string stop;
  std::string address;
  bool owner = true;
  bool hidden = false;
  bool warning = false;
  bool throws = false;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  if (argc > 1) o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return std::string(i + 1 < argc ? argv[++i] : ""); };
    if (a == "--hidden") {
      o.hidden = true;
    } else if (a == "--warning") {
      o.warning = true;
    } else if (a == "--throw") {
      o.throws = true;
    } else if (a == "--owner") {
      o.owner = next() != "none";
    } else if (a == "--title") {
      o.title = next();
    } else if (a == "--message") {
      o.message = next();
    } else if (a == "--stop") {
      o.stop = next();
    } else if (a == "--text") {
      o.texts.push_back(next());
    } else if (a == "--address") {
      o.address = next();
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

// ---- inspection ---------------------------------------------------------------------------

std::string typeName(Widget widget) { return call<const char*>("gtk_widget_get_name", widget); }

std::vector<Widget> toplevels() {
  std::vector<Widget> out;
  List* list = call<List*>("gtk_window_list_toplevels");
  for (List* cell = list; cell; cell = cell->next) out.push_back(cell->data);
  call<void>("g_list_free", list);
  return out;
}

Widget findToplevel(const char* name) {
  for (Widget window : toplevels()) {
    if (typeName(window) == name && call<int>("gtk_widget_get_visible", window)) return window;
  }
  return nullptr;
}

// Every widget inside the widget, depth first, the containers' internal ones included.
void descendants(Widget widget, std::vector<Widget>& out) {
  std::vector<Widget> direct;
  if (call<int>("g_type_check_instance_is_a", widget,
                call<unsigned long>("gtk_container_get_type"))) {
    call<void>("gtk_container_forall", widget,
               reinterpret_cast<void (*)(Widget, void*)>(+[](Widget child, void* data) {
                 static_cast<std::vector<Widget>*>(data)->push_back(child);
               }),
               &direct);
  }
  for (Widget child : direct) {
    out.push_back(child);
    descendants(child, out);
  }
}

std::string textViewText(Widget view, long long* cursor) {
  void* buffer = call<void*>("gtk_text_view_get_buffer", view);
  alignas(16) unsigned char start[256];
  alignas(16) unsigned char end[256];
  call<void>("gtk_text_buffer_get_bounds", buffer, static_cast<void*>(start),
             static_cast<void*>(end));
  char* text = call<char*>("gtk_text_buffer_get_text", buffer, static_cast<void*>(start),
                           static_cast<void*>(end), 1);
  std::string out = text ? text : "";
  call<void>("g_free", static_cast<void*>(text));
  alignas(16) unsigned char at[256];
  call<void>("gtk_text_buffer_get_iter_at_mark", buffer, static_cast<void*>(at),
             call<void*>("gtk_text_buffer_get_insert", buffer));
  *cursor = call<int>("gtk_text_iter_get_offset", static_cast<void*>(at));
  return out;
}

Json describeWidget(Widget widget, Widget toplevel) {
  int x = 0;
  int y = 0;
  call<int>("gtk_widget_translate_coordinates", widget, toplevel, 0, 0, &x, &y);
  Json w;
  const std::string type = typeName(widget);
  w.text("type", type)
      .numbers("rect", {x, y, call<int>("gtk_widget_get_allocated_width", widget),
                        call<int>("gtk_widget_get_allocated_height", widget)})
      .flag("visible", call<int>("gtk_widget_get_visible", widget))
      .flag("default", call<int>("gtk_widget_has_default", widget))
      .flag("focus", call<int>("gtk_widget_is_focus", widget));
  if (type == "GtkLabel") {
    w.text("text", call<const char*>("gtk_label_get_text", widget))
        .flag("mnemonic", call<int>("gtk_label_get_use_underline", widget))
        .flag("markup", call<int>("gtk_label_get_use_markup", widget));
  } else if (type == "GtkButton") {
    w.text("text", call<const char*>("gtk_button_get_label", widget));
  } else if (type == "GtkImage") {
    const char* icon = nullptr;
    int size = 0;
    call<void>("gtk_image_get_icon_name", widget, &icon, &size);
    w.text("icon", icon).number("iconSize", size);
  } else if (type == "GtkTextView") {
    long long cursor = -1;
    w.text("text", textViewText(widget, &cursor))
        .number("cursor", cursor)
        .flag("editable", call<int>("gtk_text_view_get_editable", widget));
  } else if (type == "GtkNotebook") {
    const int pages = call<int>("gtk_notebook_get_n_pages", widget);
    w.number("pages", pages);
    if (pages > 0) {
      w.text("tab", call<const char*>("gtk_notebook_get_tab_label_text", widget,
                                      call<Widget>("gtk_notebook_get_nth_page", widget, 0)));
    }
  }
  return w;
}

// The window and its widgets; positions of widgets are in the window's coordinates, the
// window's own on the screen.
Json describeWindow(const char* name, Widget window) {
  int x = 0;
  int y = 0;
  call<int>("gdk_window_get_origin", call<void*>("gtk_widget_get_window", window), &x, &y);
  Json j = event(name);
  j.flag("found", true)
      .text("name", typeName(window))
      .text("title", call<const char*>("gtk_window_get_title", window))
      .text("role", call<const char*>("gtk_window_get_role", window))
      .numbers("rect", {x, y, call<int>("gtk_widget_get_allocated_width", window),
                        call<int>("gtk_widget_get_allocated_height", window)})
      .flag("modal", call<int>("gtk_window_get_modal", window))
      .flag("resizable", call<int>("gtk_window_get_resizable", window))
      .flag("deletable", call<int>("gtk_window_get_deletable", window))
      .flag("ownedByHost", host && call<Widget>("gtk_window_get_transient_for", window) == host)
      .flag("owned", call<Widget>("gtk_window_get_transient_for", window) != nullptr)
      .flag("active", call<int>("gtk_window_is_active", window));
  std::vector<Widget> widgets;
  descendants(window, widgets);
  std::string list = "[";
  for (Widget widget : widgets) {
    list += (list.size() > 1 ? "," : "") + describeWidget(widget, window).str();
  }
  j.add("widgets", list + "]");
  return j;
}

// Runs on the main thread, from the main loop the driver's window runs.
int serveOnMainThread(void* data) {
  std::string* request = static_cast<std::string*>(data);
  if (*request == "report") {
    Widget window = findToplevel("OrvelaPOS1CWaitWindow");
    if (!window) window = findToplevel("OrvelaPOS1CAboutWindow");
    emit(window ? describeWindow("window", window) : event("window").flag("found", false));
  } else if (*request == "box") {
    Widget box = findToplevel("GtkMessageDialog");
    emit(box ? describeWindow("box", box) : event("box").flag("found", false));
  } else if (*request == "close") {
    if (Widget about = findToplevel("OrvelaPOS1CAboutWindow"))
      call<void>("gtk_window_close", about);
    emit(event("closing"));
  }
  delete request;
  return 0;
}

void serveRequests() {
  char line[256];
  while (std::fgets(line, sizeof(line), stdin)) {
    std::string request(line);
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r'))
      request.pop_back();
    if (request == "finish") {
      // Said before the job can see it, so "finishing" always comes before the job's "ended".
      emit(event("finishing"));
      finishRequested = true;
    } else if (!request.empty()) {
      call<unsigned>("g_idle_add", reinterpret_cast<int (*)(void*)>(serveOnMainThread),
                     static_cast<void*>(new std::string(request)));
    }
  }
}

// ---- the host's own window ----------------------------------------------------------------

// Runs the main loop for a while, until the condition holds or the time is up.
template <typename Condition>
void pumpUntil(Condition condition, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition() && std::chrono::steady_clock::now() < until) {
    while (call<int>("gtk_events_pending")) call<int>("gtk_main_iteration_do", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool hostActive() { return host && call<int>("gtk_window_is_active", host); }

void createHostWindow() {
  host = call<Widget>("gtk_window_new", 0);
  call<void>("gtk_window_set_title", host, "Orvela probe host");
  call<void>("gtk_window_set_default_size", host, 1200, 860);
  call<void>("gtk_window_move", host, 40, 40);
  // A darker grey than the toolkit's, so that the driver's windows stand out in screenshots.
  void* sheet = call<void*>("gtk_css_provider_new");
  call<int>("gtk_css_provider_load_from_data", sheet, "* { background-color: #c8ccd4; }", -1L,
            static_cast<void*>(nullptr));
  call<void>("gtk_style_context_add_provider", call<void*>("gtk_widget_get_style_context", host),
             sheet, 600u);
  call<void>("gtk_widget_show_all", host);
  call<void>("gtk_window_present", host);
  pumpUntil(hostActive, 3000);
}

void reportReady() { emit(event("ready").flag("hostActive", hostActive())); }

Json returned(const char* windowName) {
  pumpUntil(hostActive, 2000);
  return event("returned")
      .flag("hostActive", hostActive())
      .flag("windowGone", !findToplevel(windowName));
}

// ---- commands -----------------------------------------------------------------------------

int runWait(const Options& o) {
  plat::WaitJob job = [&](plat::WaitContext& wait) {
    emit(event("job").flag("onWorker", std::this_thread::get_id() != mainThread));
    for (const std::string& text : o.texts) wait.setText(toWide(text));
    // A hidden wait runs here on the calling thread; the test cannot finish it by input.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(o.hidden ? 0 : 120);
    while (!finishRequested && !wait.isCancelled() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    emit(event("ended").flag("cancelled", wait.isCancelled()));
    if (o.throws) throw std::runtime_error("the job failed");
  };
  plat::runWithWaitWindow(!o.hidden, toWide(o.title), toWide(o.message), toWide(o.stop), job);
  emit(returned("OrvelaPOS1CWaitWindow"));
  return 0;
}

int runAsk(const Options& o) {
  const bool yes =
      plat::askYesNo(toWide(o.positional.empty() ? "?" : o.positional[0])) == plat::Answer::kYes;
  emit(event("answer").flag("yes", yes));
  return 0;
}

int runNotice(const Options& o) {
  plat::showNotice(toWide(o.positional.empty() ? "" : o.positional[0]), o.warning);
  emit(event("closed"));
  return 0;
}

int runAbout(const Options& o) {
  orvela::DriverSettings settings;
  settings.address = toWide(o.address);
  plat::showAboutWindow(settings);
  emit(returned("OrvelaPOS1CAboutWindow"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mainThread = std::this_thread::get_id();
  const Options o = parseOptions(argc, argv);
  if (o.command != "wait" && o.command != "ask" && o.command != "notice" && o.command != "about") {
    std::fprintf(stderr, "usage: gtk_window_probe wait|ask|notice|about [options]\n");
    return 2;
  }
  // Started as the host platform's client starts it, before the driver is called.
  if (!call<int>("gtk_init_check", static_cast<int*>(nullptr), static_cast<char***>(nullptr))) {
    std::fprintf(stderr, "gtk_window_probe: no display\n");
    return 3;
  }
  if (o.owner) createHostWindow();
  reportReady();
  std::thread(serveRequests).detach();
  int status = 0;
  if (o.command == "wait") {
    status = runWait(o);
  } else if (o.command == "ask") {
    status = runAsk(o);
  } else if (o.command == "notice") {
    status = runNotice(o);
  } else {
    status = runAbout(o);
  }
  std::fflush(stdout);
  _exit(status);  // the request reader may still be blocked in its read
}
