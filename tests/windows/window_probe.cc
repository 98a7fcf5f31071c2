// A small host for the driver's windows under Wine: opens one window on request, the way
// the host platform would (from its own active window, on its user-interface thread), and
// reports what it finds of it as JSON lines on standard output, so that a test can press
// its buttons with real input and check the outcome.
//
//   window_probe warmup
//   window_probe wait [--hidden] [--owner enabled|disabled|none] [--title T] [--message M]
//                     [--stop QUESTION] [--text T]... [--quit CODE] [--throw]
//   window_probe ask TEXT
//   window_probe notice TEXT [--warning]
//   window_probe about [--address ADDRESS]
//   window_probe watch
//
// watch opens nothing: it reports the windows another program (orvela-host) opens, until its
// standard input ends.
// Texts on the command line are percent-encoded UTF-8 (Wine decodes command lines by the
// locale, which a test run does not control). While a window is up, standard input takes:
//   report   the wait or about window: rectangles, styles, texts, owner state
//   box      the message box of this process: caption, text, icon, buttons
//   finish   ends the wait window's job
#include <windows.h>
// after windows.h, which they build on
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "probe_output.h"
#include "support/text.h"
#include "windows/dialogs.h"

namespace {

using orvela::toUtf8;
using orvela::toWide;
using probe::emit;
using probe::event;
using probe::Json;

constexpr UINT kQuitOnRequest = WM_APP + 1;  // the owner's procedure posts a quit message

DWORD mainThread = 0;
HWND owner = nullptr;
bool watching = false;  // the windows are another process's
std::atomic<bool> finishRequested{false};

// A rectangle as [left, top, right, bottom].
std::vector<long long> corners(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

long long handle(HWND window) { return static_cast<long long>(reinterpret_cast<intptr_t>(window)); }

// ---- input --------------------------------------------------------------------------------

std::u16string decodeArgument(const char* text) {
  std::string bytes;
  for (const char* p = text; *p; ++p) {
    if (*p == '%' && p[1] && p[2]) {
      const char hex[3] = {p[1], p[2], 0};
      bytes += static_cast<char>(std::strtol(hex, nullptr, 16));
      p += 2;
    } else {
      bytes += *p;
    }
  }
  return toWide(bytes);
}

struct Options {
  std::string command;
  std::vector<std::u16string> positional;
  std::vector<std::u16string> texts;
  std::u16string title = u"Orvela Smart POS";
  std::u16string message = u"Оплата";
  std::u16string stop;
  std::u16string address;
  std::string ownerMode = "enabled";
  bool hidden = false;
  bool warning = false;
  bool throws = false;
  bool quit = false;
  int quitCode = 0;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  if (argc > 1) o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? decodeArgument(argv[++i]) : std::u16string(); };
    if (a == "--hidden") {
      o.hidden = true;
    } else if (a == "--warning") {
      o.warning = true;
    } else if (a == "--throw") {
      o.throws = true;
    } else if (a == "--owner") {
      o.ownerMode = toUtf8(next());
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
    } else if (a == "--quit") {
      o.quit = true;
      o.quitCode = std::atoi(toUtf8(next()).c_str());
    } else {
      o.positional.push_back(decodeArgument(argv[i]));
    }
  }
  return o;
}

// ---- inspection ---------------------------------------------------------------------------

std::u16string windowText(HWND window) {
  wchar_t buffer[4096] = {};
  const int length = GetWindowTextW(window, buffer, 4096);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length > 0 ? length : 0);
}

std::u16string className(HWND window) {
  wchar_t buffer[256] = {};
  const int length = GetClassNameW(window, buffer, 256);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length > 0 ? length : 0);
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

RECT windowRect(HWND window) {
  RECT r = {0, 0, 0, 0};
  GetWindowRect(window, &r);
  return r;
}

std::string controlList(HWND parent) {
  std::string list = "[";
  for (HWND child : children(parent)) {
    if (GetParent(child) != parent) continue;  // the tab control's own parts
    Json c;
    c.text("class", className(child))
        .number("id", GetDlgCtrlID(child))
        .text("text", windowText(child))
        .number("style", GetWindowLongW(child, GWL_STYLE))
        .flag("visible", IsWindowVisible(child))
        .numbers("rect", corners(windowRect(child)));
    list += (list.size() > 1 ? "," : "") + c.str();
  }
  return list + "]";
}

// The point of the caption's close box in screen coordinates, found by asking the window.
POINT closeBoxPoint(HWND window) {
  const RECT r = windowRect(window);
  const int captionMiddle =
      r.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  for (int x = r.right - 1; x > r.left; --x) {
    const LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, captionMiddle));
    if (hit == HTCLOSE) {
      // The middle of the box, not its edge.
      int left = x;
      while (left > r.left && SendMessageW(window, WM_NCHITTEST, 0,
                                           MAKELPARAM(left - 1, captionMiddle)) == HTCLOSE) {
        --left;
      }
      return {(left + x) / 2, captionMiddle};
    }
  }
  return {-1, -1};
}

Json describeWindow(const char* name, HWND window) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  const HWND windowOwner = GetWindow(window, GW_OWNER);
  Json j = event(name);
  j.flag("found", true)
      .text("class", className(window))
      .number("handle", handle(window))
      .text("title", windowText(window))
      .numbers("rect", corners(windowRect(window)))
      .numbers("client", corners(client))
      .number("style", GetWindowLongW(window, GWL_STYLE))
      .number("exStyle", GetWindowLongW(window, GWL_EXSTYLE))
      .flag("topmost", (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)
      .number("owner", handle(windowOwner))
      .flag("ownedByHost", owner && windowOwner == owner)
      .flag("hostEnabled", owner && IsWindowEnabled(owner))
      .flag("foreground", GetForegroundWindow() == window)
      .add("controls", controlList(window));
  return j;
}

void reportWaitWindow(HWND window) { emit(describeWindow("window", window)); }

void reportAboutWindow(HWND window) {
  Json j = describeWindow("window", window);
  const HWND tabs = GetDlgItem(window, 2001);
  const HWND text = GetDlgItem(window, 2002);
  std::u16string tabCaption;
  if (tabs) {
    wchar_t buffer[256] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    tabCaption = reinterpret_cast<const char16_t*>(buffer);
  }
  DWORD selStart = 0;
  DWORD selEnd = 0;
  SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
               reinterpret_cast<LPARAM>(&selEnd));
  const POINT close = closeBoxPoint(window);
  j.number("tabCount", tabs ? SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) : -1)
      .text("tabCaption", tabCaption)
      .number("firstVisibleLine", SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0))
      .number("selectionStart", selStart)
      .number("selectionEnd", selEnd)
      .add("closeBox", "[" + std::to_string(close.x) + "," + std::to_string(close.y) + "]");
  emit(j);
}

const char* iconName(HICON icon) {
  if (!icon) return "none";
  const struct {
    LPCWSTR id;
    const char* name;
  } icons[] = {{IDI_QUESTION, "question"},
               {IDI_WARNING, "warning"},
               {IDI_INFORMATION, "information"},
               {IDI_ERROR, "error"}};
  for (const auto& known : icons) {
    if (LoadIconW(nullptr, known.id) == icon) return known.name;
  }
  return "other";
}

// The message box of this process, or of any when watching (a top-level dialog window), or null.
HWND findMessageBox() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if ((!watching && process != GetCurrentProcessId()) || !IsWindowVisible(window)) {
          return TRUE;
        }
        if (className(window) != u"#32770") return TRUE;
        reinterpret_cast<Search*>(data)->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void reportMessageBox() {
  const HWND box = findMessageBox();
  if (!box) {
    emit(event("box").flag("found", false));
    return;
  }
  Json j = describeWindow("box", box);
  const HWND text = GetDlgItem(box, 0xFFFF);
  std::u16string body = text ? windowText(text) : u"";
  HICON icon = nullptr;
  for (HWND child : children(box)) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        className(child) == u"Static") {
      icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
  }
  j.text("text", body).text("icon", iconName(icon));
  emit(j);
}

void serve(const std::string& request) {
  if (request == "finish") {
    // Said before the job can see it, so "finishing" always comes before the job's "ended".
    emit(event("finishing"));
    finishRequested = true;
  } else if (request == "box") {
    reportMessageBox();
  } else if (request == "report") {
    if (HWND wait = FindWindowW(L"OrvelaPOS1CWaitWindow", nullptr)) {
      reportWaitWindow(wait);
    } else if (HWND about = FindWindowW(L"OrvelaPOS1CAboutWindow", nullptr);
               about && IsWindowVisible(about)) {
      // Not before it is shown: its controls are made between its creation and its showing.
      // The tab and edit queries hand over pointers, which reach no other process.
      if (watching) {
        emit(describeWindow("window", about));
      } else {
        reportAboutWindow(about);
      }
    } else {
      emit(event("window").flag("found", false));
    }
  }
}

// Reads the test's requests while a window is up. Straight from the handle: a C run-time
// read would hold the stream's lock, and the exit would wait for it.
void serveRequests() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(input, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    pending.append(chunk, got);
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string request = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!request.empty() && request.back() == '\r') request.pop_back();
      serve(request);
    }
  }
}

// ---- the host's own window ----------------------------------------------------------------

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kQuitOnRequest) {
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void createHostWindow(const std::string& mode) {
  if (mode == "none") return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = hostProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"OrvelaProbeHost";
  RegisterClassExW(&windowClass);
  owner = CreateWindowExW(0, L"OrvelaProbeHost", L"Orvela probe host", WS_OVERLAPPEDWINDOW, 40, 40,
                          1200, 860, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(owner, SW_SHOW);
  UpdateWindow(owner);
  SetForegroundWindow(owner);
  SetActiveWindow(owner);
  if (mode == "disabled") EnableWindow(owner, FALSE);
}

// Lets the host window paint and settle before the driver's window appears.
void pumpFor(DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  MSG msg;
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

void reportReady() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  emit(event("ready")
           .number("dpi", dpi)
           .number("host", handle(owner))
           .flag("hostActive", owner && GetActiveWindow() == owner));
}

// ---- commands -----------------------------------------------------------------------------

int runWait(const Options& o) {
  plat::WaitJob job = [&](plat::WaitContext& wait) {
    const bool onWorker = GetCurrentThreadId() != mainThread;
    for (const std::u16string& text : o.texts) wait.setText(text);
    if (o.quit && owner) PostMessageW(owner, kQuitOnRequest, o.quitCode, 0);
    emit(event("job")
             .flag("onWorker", onWorker)
             .flag("hostEnabled", owner && IsWindowEnabled(owner))
             .flag("windowFound", FindWindowW(L"OrvelaPOS1CWaitWindow", nullptr) != nullptr));
    // A hidden wait runs here on the calling thread; the test cannot finish it by input.
    const DWORD limit = GetTickCount() + (o.hidden ? 0 : 120000);
    while (!finishRequested && !wait.isCancelled() &&
           static_cast<LONG>(limit - GetTickCount()) > 0) {
      Sleep(20);
    }
    emit(event("ended").flag("cancelled", wait.isCancelled()));
    if (o.throws) throw std::runtime_error("the job failed");
  };
  plat::runWithWaitWindow(!o.hidden, o.title, o.message, o.stop, job);

  emit(event("returned")
           .flag("hostEnabled", owner && IsWindowEnabled(owner))
           .flag("hostForeground", owner && GetForegroundWindow() == owner)
           .flag("windowGone", FindWindowW(L"OrvelaPOS1CWaitWindow", nullptr) == nullptr));

  if (o.quit) {
    // The quit message held back during the wait must reach this loop.
    SetTimer(nullptr, 0, 5000, nullptr);
    MSG msg;
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        emit(event("quit").flag("seen", true).number("code", static_cast<long long>(msg.wParam)));
        break;
      }
      if (got == -1 || (msg.message == WM_TIMER && msg.hwnd == nullptr)) {
        emit(event("quit").flag("seen", false));
        break;
      }
      DispatchMessageW(&msg);
    }
  }
  return 0;
}

int runAsk(const Options& o) {
  const bool yes = plat::askYesNo(o.positional.empty() ? u"?" : o.positional[0]) == plat::Answer::kYes;
  emit(event("answer").flag("yes", yes));
  return 0;
}

int runNotice(const Options& o) {
  plat::showNotice(o.positional.empty() ? u"" : o.positional[0], o.warning);
  emit(event("closed"));
  return 0;
}

int runAbout(const Options& o) {
  orvela::DriverSettings settings;
  settings.address = o.address;
  plat::showAboutWindow(settings);
  emit(event("returned")
           .flag("hostEnabled", owner && IsWindowEnabled(owner))
           .flag("hostForeground", owner && GetForegroundWindow() == owner)
           .flag("windowGone", FindWindowW(L"OrvelaPOS1CAboutWindow", nullptr) == nullptr));
  return 0;
}

int warmUp() {
  HWND window = CreateWindowExW(0, L"STATIC", L"warm-up", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window) DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  mainThread = GetCurrentThreadId();
  const Options o = parseOptions(argc, argv);
  if (o.command == "warmup") return warmUp();
  if (o.command == "watch") {
    watching = true;
    reportReady();
    serveRequests();
    std::fflush(stdout);
    ExitProcess(0);
  }
  if (o.command != "wait" && o.command != "ask" && o.command != "notice" && o.command != "about") {
    std::fprintf(stderr, "usage: window_probe warmup|wait|ask|notice|about|watch [options]\n");
    return 2;
  }
  createHostWindow(o.ownerMode);
  pumpFor(300);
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
  ExitProcess(status);  // the request reader may still be blocked in its read
}
