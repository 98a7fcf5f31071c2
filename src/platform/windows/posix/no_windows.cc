#include "platform/windows/posix/no_windows.h"

#include "platform/exchange_log.h"

namespace plat::posix {

namespace {

// Stands in for the window: nobody can press a stop button that is not shown.
class NoWindow : public WaitContext {
 public:
  void setText(const std::u16string&) override {}
  bool isCancelled() override { return false; }
};

}  // namespace

void runWithoutWindow(const WaitJob& job) {
  NoWindow context;
  job(context);
}

Answer answerWithoutWindow(const std::u16string&) { return Answer::kNotAsked; }

void logNotice(const std::u16string& text) { orvela::ExchangeLog::instance().write(text); }

}  // namespace plat::posix
