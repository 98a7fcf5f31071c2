// The wait window: the job runs on a worker thread while the calling (host) thread pumps
// its messages under a small always-on-top window that shows the job's status texts and,
// when the caller gives a stop confirmation, a button to stop waiting.
#include <windows.h>
// after windows.h, which it builds on
#include <process.h>

#include <atomic>
#include <mutex>

#include "platform/windows/win32/logo.h"
#include "platform/windows/win32/native_windows.h"
#include "platform/windows/win32/screen.h"
#include "platform/windows/win32/wide_text.h"
#include "platform/windows/win32/window_class.h"
#include "platform/windows/window_texts.h"

namespace plat {

namespace {

using win32::scaled;
using win32::wide;

constexpr wchar_t kWaitWindowClass[] = L"OrvelaPOS1CWaitWindow";
// Posted whenever the status text changes; the text itself waits in the WaitState.
constexpr UINT WM_WAITTEXT = WM_APP + 0x65;
constexpr int kStopButtonId = 1001;
constexpr char16_t kStopButtonCaption[] = u"Прервать ожидание";
// QS_ALLINPUT with touch and pointer input, which the system headers of older targets lack.
constexpr UINT kWakeMask = 0x1CFF;

// The window's side of one runWithWaitWindow call, on that call's stack. The job's thread
// calls setText and isCancelled; everything else belongs to the calling thread.
class WaitState : public WaitContext {
 public:
  explicit WaitState(const std::u16string& confirmation) : stopConfirmation(confirmation) {}

  void setText(const std::u16string& text) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      statusText = text;
    }
    // The handle is set before the worker starts and cleared after it has ended.
    if (window) PostMessageW(window, WM_WAITTEXT, 0, 0);
  }

  bool isCancelled() override { return cancelled.load(); }

  HWND window = nullptr;
  HWND statusLabel = nullptr;
  std::mutex lock;
  std::u16string statusText;  // guarded by lock
  const std::u16string stopConfirmation;
  std::atomic<bool> cancelled{false};
  HFONT titleFont = nullptr;
  HFONT statusFont = nullptr;
  HFONT footerFont = nullptr;
};

WaitState* stateOf(HWND window) {
  return reinterpret_cast<WaitState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::u16string footerText() {
  return std::u16string(kProductTitle) + u"\r\n" + publisherFooterLine();
}

void paintFooter(HWND window, HDC dc, const WaitState& state) {
  const int dpi = win32::processDpi();
  auto s = [dpi](int size) { return scaled(size, dpi); };
  RECT client;
  GetClientRect(window, &client);
  const int line = client.bottom - s(58);

  HPEN pen = CreatePen(PS_SOLID, 1, RGB(225, 228, 235));
  HGDIOBJ previousPen = SelectObject(dc, pen);
  MoveToEx(dc, s(12), line, nullptr);
  LineTo(dc, client.right - s(12), line);
  SelectObject(dc, previousPen);
  DeleteObject(pen);

  const int logoWidth = s(54);
  const int logoHeight = MulDiv(46, logoWidth, 64);
  win32::drawLogo(dc, MulDiv(14, dpi, 96), line + (s(58) - logoHeight) / 2, logoWidth);

  RECT text = {s(14) + s(12) + logoWidth, line + s(10), client.right - s(12), client.bottom - s(6)};
  HGDIOBJ previousFont = SelectObject(dc, state.footerFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(90, 96, 110));
  DrawTextW(dc, wide(footerText()), -1, &text, DT_NOPREFIX);
  SelectObject(dc, previousFont);
}

void askToStop(HWND window, WaitState& state) {
  const int answer = MessageBoxW(window, wide(state.stopConfirmation), wide(kProductTitle),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer == IDYES) state.cancelled.store(true);
}

void showStatusText(WaitState& state) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    text = state.statusText;
  }
  std::u16string shown;
  shown.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (c == u'\n') shown += u'\r';
    shown += c;
  }
  SetWindowTextW(state.statusLabel, wide(shown));
}

LRESULT CALLBACK waitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WaitState* state = stateOf(window);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (state) paintFooter(window, dc, *state);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:  // only the job's end closes the window
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kStopButtonId && state && !state->stopConfirmation.empty()) {
        askToStop(window, *state);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_WAITTEXT:
      if (state && state->statusLabel) showStatusText(*state);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerWaitWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = waitWindowProc;
    windowClass.hInstance = win32::hostInstance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = kWaitWindowClass;
    win32::registerWindowClass(windowClass);
    return true;  // one attempt per process, whatever its result
  }();
  (void)registered;
}

void createFonts(WaitState& state, int dpi) {
  state.titleFont = win32::makeFont(scaled(26, dpi), FW_BOLD);
  state.statusFont = win32::makeFont(scaled(15, dpi), FW_NORMAL);
  state.footerFont = win32::makeFont(scaled(12, dpi), FW_NORMAL);
}

HWND createChild(HWND parent, const wchar_t* windowClass, const std::u16string& text, DWORD style,
                 int left, int top, int width, int height, int id, HFONT font) {
  HWND child = CreateWindowExW(
      0, windowClass, wide(text), WS_CHILD | WS_VISIBLE | style, left, top, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win32::hostInstance(), nullptr);
  if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return child;
}

void createControls(WaitState& state, const std::u16string& message, int dpi) {
  auto s = [dpi](int size) { return scaled(size, dpi); };
  RECT client;
  GetClientRect(state.window, &client);
  const int width = client.right;
  const int height = client.bottom;
  // Texts are shown as they stand: an "&" in a cash register's name is no mnemonic.
  createChild(state.window, L"STATIC", message, SS_CENTER | SS_NOPREFIX, s(10), s(16),
              width - s(20), s(40), 0, state.titleFont);
  state.statusLabel = createChild(state.window, L"STATIC", u"", SS_CENTER | SS_NOPREFIX, s(16),
                                  s(68), width - s(32), s(100), 0, state.statusFont);
  if (!state.stopConfirmation.empty()) {
    createChild(state.window, L"BUTTON", kStopButtonCaption, WS_TABSTOP, (width - s(200)) / 2,
                height - s(58) - s(48), s(200), s(36), kStopButtonId, state.statusFont);
  }
}

// Restores what the call changed, also when a job run on the calling thread throws.
class WindowCleanup {
 public:
  WindowCleanup(WaitState& state, HWND owner) : state_(state), owner_(owner) {}
  WindowCleanup(const WindowCleanup&) = delete;
  WindowCleanup& operator=(const WindowCleanup&) = delete;

  void disableOwner() {
    if (owner_ && IsWindowEnabled(owner_)) {
      EnableWindow(owner_, FALSE);
      ownerDisabled_ = true;
    }
  }

  ~WindowCleanup() {
    // The owner is enabled before the window goes, so that activation returns to it.
    if (ownerDisabled_) EnableWindow(owner_, TRUE);
    SetWindowLongPtrW(state_.window, GWLP_USERDATA, 0);
    DestroyWindow(state_.window);
    state_.window = nullptr;
    for (HFONT font : {state_.titleFont, state_.statusFont, state_.footerFont}) {
      if (font) DeleteObject(font);
    }
    if (owner_) SetForegroundWindow(owner_);
  }

 private:
  WaitState& state_;
  HWND owner_;
  bool ownerDisabled_ = false;
};

struct Worker {
  const WaitJob* job;
  WaitState* state;
};

unsigned __stdcall workerMain(void* argument) {
  const Worker& worker = *static_cast<Worker*>(argument);
  try {
    (*worker.job)(*worker.state);
  } catch (...) {
    // Nothing may escape a thread the host did not start; the caller reads what the job
    // left in its captured values.
  }
  return 0;
}

// Pumps the calling thread's messages until the worker has ended. A quit message is held
// back so that the wait goes on, and posted again afterwards for the caller's own loop.
void pumpUntilEnded(HANDLE thread, HWND window) {
  bool quit = false;
  WPARAM quitCode = 0;
  UINT wakeMask = kWakeMask;
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, wakeMask);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_FAILED) {
      // Systems before touch input refuse the touch and pointer bits.
      if (wakeMask != QS_ALLINPUT) {
        wakeMask = QS_ALLINPUT;
        continue;
      }
      WaitForSingleObject(thread, INFINITE);
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      if (!IsDialogMessageW(window, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  CloseHandle(thread);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace

namespace win32 {

void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job) {
  WaitState state(stopConfirmation);
  if (!show) {
    job(state);
    return;
  }
  registerWaitWindowClass();

  const HWND owner = ownerWindow();
  const int dpi = screenDpi();
  const int width = scaled(520, dpi);
  const int height = scaled(340, dpi);
  const POINT at = centredIn(workAreaNear(owner), width, height);
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kWaitWindowClass, wide(title),
                                WS_POPUP | WS_VISIBLE | WS_CAPTION, at.x, at.y, width, height,
                                owner, nullptr, hostInstance(), nullptr);
  if (!window) {
    job(state);
    return;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  state.window = window;
  WindowCleanup cleanup(state, owner);

  createFonts(state, dpi);
  createControls(state, message, dpi);
  // Shows a text the job may set before this thread first looks at its queue.
  PostMessageW(window, WM_WAITTEXT, 0, 0);
  cleanup.disableOwner();
  SetForegroundWindow(window);

  Worker worker{&job, &state};
  const uintptr_t thread = _beginthreadex(nullptr, 0, workerMain, &worker, 0, nullptr);
  if (!thread) {
    job(state);  // the window stays up, unserviced, until the job ends
    return;
  }
  pumpUntilEnded(reinterpret_cast<HANDLE>(thread), window);
}

}  // namespace win32
}  // namespace plat
