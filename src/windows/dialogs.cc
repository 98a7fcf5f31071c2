/*
 * Passes each request for a window to the Env in force, which is looked up anew on every call, so
 * an Env put in place later serves the next call. The about window takes two more steps first: its
 * content is built and its status logged.
 */
#include "windows/dialogs.h"

#include "platform/env.h"
#include "platform/exchange_log.h"
#include "platform/windows/window_texts.h"
#include "windows/about_content.h"

namespace plat {

void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job) {
  orvela::Env::current().runWithWaitWindow(show, title, message, stopConfirmation, job);
}

Answer askYesNo(const std::u16string& text) { return orvela::Env::current().askYesNo(text); }

bool showNotice(const std::u16string& text, bool warning) {
  return orvela::Env::current().showNotice(text, warning);
}

void showAboutWindow(const orvela::DriverSettings& settings, const std::u16string& keyLine) {
  const AboutContent content = aboutContent(settings, keyLine);
  // Logged before the window opens, since the next call returns only after it is closed.
  orvela::ExchangeLog::instance().write(u"Окно «" + std::u16string(kAboutActionCaption) + u"»: " +
                                        content.statusText);
  orvela::Env::current().showAboutWindow(content);
}

}  // namespace plat
