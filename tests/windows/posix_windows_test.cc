// Linux has no windows yet: the job runs where it is called, questions are answered No and
// notices go to the exchange log.
#ifndef _WIN32

#include "windows/posix/no_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/test_env.h"

namespace plat {
namespace {

TEST(NoWindowsTest, JobRunsToItsEndOnTheCallingThread) {
  std::thread::id ranOn;
  bool cancelled = true;
  bool ended = false;
  posix::runWithWaitWindow([&](WaitContext& wait) {
    ranOn = std::this_thread::get_id();
    wait.setText(u"Приложите карту\nк терминалу");
    cancelled = wait.isCancelled();
    ended = true;
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(ended);
}

TEST(NoWindowsTest, QuestionIsAnsweredNoAndNoticeIsLogged) {
  orvela::test::clearLog();
  EXPECT_FALSE(posix::askYesNo(u"Вернуть оплату?"));
  posix::showNotice(u"Касса «Kassa1» зарегистрирована", false);
  posix::showNotice(u"Нет связи с терминалом", true);
  const std::string log = orvela::test::logText();
  EXPECT_NE(log.find("  Касса «Kassa1» зарегистрирована\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Нет связи с терминалом\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Вернуть оплату?"), std::string::npos) << log;
  orvela::test::clearLog();
}

}  // namespace
}  // namespace plat

#endif
