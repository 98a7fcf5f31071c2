#include "platform/windows/posix/posix_windows.h"

#include "platform/windows/gtk/gtk_screen.h"
#include "platform/windows/gtk/gtk_windows.h"
#include "platform/windows/posix/no_windows.h"

namespace plat::posix {

void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                       const std::u16string& stopConfirmation, const WaitJob& job) {
  // A hidden wait loads no toolkit.
  const gtk::Api* api = show ? gtk::toolkit() : nullptr;
  // Without a table, or for a hidden wait, the job still runs, but the title, message and stop
  // confirmation go unused.
  if (api) {
    gtk::runWithWaitWindow(*api, title, message, stopConfirmation, job);
  } else {
    runWithoutWindow(job);
  }
}

Answer askYesNo(const std::u16string& text) {
  if (const gtk::Api* api = gtk::toolkit()) {
    // Once GTK asks, the answer is Yes or No; kNotAsked comes only from the fallback.
    return gtk::askYesNo(*api, gtk::activeWindow(*api), text) ? Answer::kYes : Answer::kNo;
  }
  return answerWithoutWindow(text);
}

bool showNotice(const std::u16string& text, bool warning) {
  if (const gtk::Api* api = gtk::toolkit()) {
    gtk::showNotice(*api, gtk::activeWindow(*api), text, warning);
    return true;
  }
  logNotice(text);
  return false;
}

void showAboutWindow(const AboutContent& content) {
  // Without a toolkit nothing is shown and the caller is not told.
  if (const gtk::Api* api = gtk::toolkit()) gtk::showAboutWindow(*api, content);
}

}  // namespace plat::posix
