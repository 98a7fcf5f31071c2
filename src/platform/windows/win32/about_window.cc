// The about window: a modal window on the host's thread with the logo, the product title,
// publisher, version and contacts, a warning while no terminal is configured, and the
// connection instructions on a tab.
#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include "platform/windows/about_window_content.h"
#include "platform/windows/win32/logo.h"
#include "platform/windows/win32/native_windows.h"
#include "platform/windows/win32/screen.h"
#include "platform/windows/win32/wide_text.h"
#include "platform/windows/win32/window_class.h"

namespace plat {

namespace {

using win32::wide;

constexpr wchar_t kAboutWindowClass[] = L"OrvelaPOS1CAboutWindow";
constexpr int kTabsId = 2001;
constexpr int kTextId = 2002;
constexpr int kCloseId = 2006;
constexpr char16_t kCloseCaption[] = u"Закрыть";
constexpr COLORREF kWarningColour = RGB(200, 70, 0);

// Lives on the stack of showAboutWindow and is reached by the window procedure through
// GWLP_USERDATA, so it must outlast the window or be detached first. The content is borrowed from
// the caller. The four fonts are owned and freed by deleteFonts; the white brush is a stock object
// and is not freed.
struct AboutWindowState {
  const AboutContent* content = nullptr;
  HWND window = nullptr;
  HWND tabs = nullptr;
  HWND text = nullptr;
  HWND statusLabel = nullptr;
  HFONT titleFont = nullptr;
  HFONT statusFont = nullptr;
  HFONT controlFont = nullptr;
  HFONT textFont = nullptr;
  HBRUSH white = nullptr;
  bool closed = false;
};

// Scales a size designed for 96 dots per inch: at 144, s(18) is 27.
int s(int size) { return win32::scaled(size, win32::processDpi()); }

// Null until showAboutWindow attaches the state, which happens after CreateWindowExW has already
// sent the window its first messages.
AboutWindowState* stateOf(HWND window) {
  return reinterpret_cast<AboutWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The edit control breaks lines only at CR LF.
std::u16string withCrLf(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 16);
  for (char16_t c : text) {
    // Dropping each CR and writing one before each LF gives the same result for "a\nb" and
    // "a\r\nb", with no doubled CR.
    if (c == u'\r') continue;
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

void showTab(AboutWindowState& state, int index) {
  const std::vector<AboutTab>& tabs = state.content->tabs;
  // TCM_GETCURSEL answers -1 when no tab is selected, and the content may have no tabs at all; the
  // text box then keeps what it shows.
  if (index < 0 || static_cast<size_t>(index) >= tabs.size()) return;
  SetWindowTextW(state.text, wide(withCrLf(tabs[index].text)));
  // From the first line, whatever the edit control makes of the new text.
  SendMessageW(state.text, EM_SETSEL, 0, 0);
  SendMessageW(state.text, EM_SCROLLCARET, 0, 0);
}

void paintHeader(HWND window, HDC dc, const AboutWindowState& state) {
  RECT client;
  GetClientRect(window, &client);
  const AboutContent& content = *state.content;
  const int logoHeight = win32::drawLogo(dc, s(18), s(18), s(150));
  SetBkMode(dc, TRANSPARENT);
  const int textLeft = s(150) + s(22) + s(18);

  // The font found in the device context is kept from this first selection only and put back at
  // the end, so that neither of the window's own fonts stays selected when it is deleted later.
  HGDIOBJ previousFont = SelectObject(dc, state.titleFont);
  SetTextColor(dc, RGB(0, 61, 159));
  RECT title = {textLeft, s(18) + s(2), client.right - s(18), s(18) + s(40)};
  DrawTextW(dc, wide(content.productTitle), -1, &title, DT_SINGLELINE | DT_NOPREFIX);

  SelectObject(dc, state.controlFont);
  SetTextColor(dc, RGB(50, 55, 65));
  const std::u16string subtitle = content.publisherLine + u"\r\n" + content.versionLine + u"\r\n" +
                                  content.contactLines[0] + u"\r\n" + content.contactLines[1];
  RECT lines = {textLeft, s(18) + s(44), client.right - s(18), s(8) + logoHeight + s(18)};
  DrawTextW(dc, wide(subtitle), -1, &lines, DT_NOPREFIX);
  SelectObject(dc, previousFont);
}

// Handles messages only once the state is attached; before that, all but the static colour request
// get default treatment. Tab changes refill the text box, painting draws the header, and every way
// of closing ends in WM_DESTROY, which sets the flag that runUntilClosed watches.
LRESULT CALLBACK aboutWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  AboutWindowState* state = stateOf(window);
  if (!state) {
    if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == kTabsId && header->code == TCN_SELCHANGE) {
        showTab(*state, static_cast<int>(SendMessageW(state->tabs, TCM_GETCURSEL, 0, 0)));
      }
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      paintHeader(window, dc, *state);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {  // also asked by the read-only text box
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      // Only the status label carrying a warning is coloured; the terminal's key and the tab text
      // keep the default text colour.
      if (reinterpret_cast<HWND>(lParam) == state->statusLabel && !state->content->statusText.empty())
        SetTextColor(dc, kWarningColour);
      return reinterpret_cast<LRESULT>(state->white);
    }
    case WM_COMMAND:
      // IsDialogMessageW turns the Escape key into a command with IDCANCEL, so Escape closes the
      // window like the button does.
      if (LOWORD(wParam) == kCloseId || LOWORD(wParam) == IDCANCEL) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Sets a flag instead of posting a quit message, because the loop runs on the host's thread
      // and a quit would end the host's own loop too.
      state->closed = true;
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerAboutWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = aboutWindowProc;
    windowClass.hInstance = win32::hostInstance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kAboutWindowClass;
    win32::registerWindowClass(windowClass);
    return true;  // one attempt per process, whatever its result
  }();
  (void)registered;
}

void createFonts(AboutWindowState& state) {
  state.titleFont = win32::makeFont(s(22), FW_BOLD);
  state.statusFont = win32::makeFont(s(14), FW_BOLD);
  state.controlFont = win32::makeFont(s(14), FW_NORMAL);
  state.textFont = win32::makeFont(s(14), FW_NORMAL);
}

void deleteFonts(AboutWindowState& state) {
  for (HFONT font : {state.titleFont, state.statusFont, state.controlFont, state.textFont}) {
    if (font) DeleteObject(font);
  }
}

// For a child window the menu argument carries the control's identifier, which comes back in
// WM_COMMAND and WM_NOTIFY. Returns null when the control cannot be made.
HWND createChild(HWND parent, DWORD exStyle, const wchar_t* windowClass, const std::u16string& text,
                 DWORD style, const RECT& at, int id, HFONT font) {
  HWND child = CreateWindowExW(exStyle, windowClass, wide(text), WS_CHILD | WS_VISIBLE | style,
                               at.left, at.top, at.right - at.left, at.bottom - at.top, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               win32::hostInstance(), nullptr);
  if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return child;
}

// A rectangle from its left, top, width and height.
RECT box(int left, int top, int width, int height) {
  return {left, top, left + width, top + height};
}

void createChildren(AboutWindowState& state) {
  RECT client;
  GetClientRect(state.window, &client);
  const int w = client.right;
  const int b = client.bottom;
  const AboutContent& content = *state.content;

  // Repeats the logo's 46 to 64 proportions to place the label 14 below it: at 96 dots per inch
  // 108 + 14 + 18 = 140, which puts the tabs at 186.
  const int statusTop = MulDiv(46, s(150), 64) + s(14) + s(18);
  // The warning in its colour and weight; without one, the terminal's key in plain text.
  const bool warning = !content.statusText.empty();
  state.statusLabel = createChild(state.window, 0, L"STATIC",
                                  warning ? content.statusText : content.keyText, SS_NOPREFIX,
                                  box(s(18), statusTop, w - 2 * s(18), s(40)), 0,
                                  warning ? state.statusFont : state.controlFont);

  const int tabsTop = statusTop + s(46);
  // The height leaves room below for the button (32), its margin (18) and a gap (12): with a
  // client height of 600 the tabs end at 538 and the button starts at 550. WS_CLIPSIBLINGS keeps
  // the tab control from painting over the text box, a sibling lying on top of it.
  state.tabs = createChild(state.window, 0, WC_TABCONTROLW, u"", WS_CLIPSIBLINGS | WS_TABSTOP,
                           box(s(18), tabsTop, w - 2 * s(18), b - s(32) - s(18) - s(12) - tabsTop),
                           kTabsId, state.controlFont);
  for (size_t i = 0; i < content.tabs.size(); ++i) {
    // The item structure wants a writable pointer, hence the copy; the tab control keeps its own
    // text, so the copy may go after each insertion.
    std::u16string caption = content.tabs[i].caption;
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(&caption[0]);
    SendMessageW(state.tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }

  // The text box covers the tab control's display area, in this window's coordinates.
  RECT display = {0, 0, 0, 0};
  if (state.tabs) {
    GetClientRect(state.tabs, &display);
    SendMessageW(state.tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    // The rectangle is passed as two points, its top-left and bottom-right corners.
    MapWindowPoints(state.tabs, state.window, reinterpret_cast<POINT*>(&display), 2);
  }
  state.text =
      createChild(state.window, WS_EX_CLIENTEDGE, L"EDIT", u"",
                  WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL,
                  box(display.left + s(2), display.top + s(2), display.right - display.left - s(4),
                      display.bottom - display.top - s(4)),
                  kTextId, state.textFont);
  // Clipping follows the stacking order, so the text box has to stand above the tab control that
  // it covers.
  SetWindowPos(state.text, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  createChild(state.window, 0, L"BUTTON", kCloseCaption, WS_TABSTOP | BS_DEFPUSHBUTTON,
              box(w - s(90) - s(18), b - s(32) - s(18), s(90), s(32)), kCloseId, state.controlFont);
}

// Runs the thread's messages, keyboard handled as in a dialog, until the window is gone.
// True with the exit code when a quit message ended the loop.
bool runUntilClosed(const AboutWindowState& state, WPARAM* quitCode) {
  MSG msg;
  while (!state.closed) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW has three outcomes: 0 for a quit message, -1 for an error and anything else for
    // a message. After a quit or an error the window may still exist, and the caller destroys it.
    if (got == 0) {
      *quitCode = msg.wParam;
      return true;
    }
    if (got == -1) break;
    // A message that the dialog handling has used, such as Tab or Escape, must not be dispatched a
    // second time.
    if (!IsDialogMessageW(state.window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return false;
}

}  // namespace

namespace win32 {

// Blocks until the window is gone, pumping the thread's messages meanwhile. The window is created
// hidden and shown only when its controls and first text are in place.
void showAboutWindow(const AboutContent& content) {
  // Registers the tab control's class, without which createChildren could not make the tabs.
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  registerAboutWindowClass();

  AboutWindowState state;
  state.content = &content;
  state.white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  createFonts(state);

  const HWND owner = ownerWindow();
  const int width = s(860);
  int height = s(660);
  const RECT area = workAreaNear(owner);
  // Only the height is limited: at 168 dots per inch 660 becomes 1155, which a work area 1040 high
  // cuts to 1040.
  if (area.bottom - area.top < height) height = area.bottom - area.top;
  const POINT at = centredIn(area, width, height);
  state.window = CreateWindowExW(WS_EX_DLGMODALFRAME, kAboutWindowClass, wide(content.windowTitle),
                                 WS_POPUP | WS_BORDER | WS_DLGFRAME | WS_SYSMENU, at.x, at.y, width,
                                 height, owner, nullptr, hostInstance(), nullptr);
  if (!state.window) {
    deleteFonts(state);
    return;
  }
  // Has to come before createChildren, whose controls may ask this window for their colours.
  SetWindowLongPtrW(state.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  createChildren(state);
  // TCN_SELCHANGE reports a switch made by the user, so the first tab's text is filled in here.
  showTab(state, 0);

  // Remembers whether this call did the disabling, so that an owner that was already disabled
  // stays so afterwards.
  const bool ownerDisabled = owner && IsWindowEnabled(owner);
  if (ownerDisabled) EnableWindow(owner, FALSE);
  ShowWindow(state.window, SW_SHOW);
  SetForegroundWindow(state.window);

  WPARAM quitCode = 0;
  const bool quit = runUntilClosed(state, &quitCode);

  if (ownerDisabled) EnableWindow(owner, TRUE);
  // Reached with the window still open after a quit message or a failed GetMessageW. Detaching the
  // state first sends the closing messages to the default handling.
  if (!state.closed) {
    SetWindowLongPtrW(state.window, GWLP_USERDATA, 0);
    DestroyWindow(state.window);
  }
  if (owner) SetForegroundWindow(owner);
  // The controls use these fonts without owning them, so they are freed only once the window is
  // destroyed.
  deleteFonts(state);
  // The loop took the quit message out of the queue; posting it again lets the host's own loop see
  // it.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace win32
}  // namespace plat
