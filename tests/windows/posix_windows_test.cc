// Linux without a display (the unit tests run without one): no toolkit is loaded, the job
// runs where it is called, questions are answered No and notices go to the exchange log.
#ifndef _WIN32

#include "platform/windows/posix/posix_windows.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/test_env.h"
#include "windows/about_content.h"

namespace plat {
namespace {

// RTLD_NOLOAD gives a handle only when the library is already in the process, so asking does not
// load it. Such a handle still counts as a reference, which dlclose gives back.
bool gtkLoaded() {
  void* gtk = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (gtk) dlclose(gtk);
  return gtk != nullptr;
}

TEST(PosixWindowsTest, WithoutDisplayTheJobRunsToItsEndOnTheCallingThread) {
  for (bool show : {true, false}) {
    // These start at values the checks below reject (a default id names no thread), so a job that
    // never ran cannot pass.
    std::thread::id ranOn;
    bool cancelled = true;
    bool ended = false;
    posix::runWithWaitWindow(show, u"Orvela Smart POS", u"Оплата", u"Прервать ожидание?",
                             [&](WaitContext& wait) {
                               ranOn = std::this_thread::get_id();
                               wait.setText(u"Приложите карту\nк терминалу");
                               cancelled = wait.isCancelled();
                               ended = true;
                             });
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << show;
    EXPECT_FALSE(cancelled) << show;
    EXPECT_TRUE(ended) << show;
  }
  // Asked after both passes, so even the request to show the window must not have pulled the
  // toolkit in.
  EXPECT_FALSE(gtkLoaded());
}

TEST(PosixWindowsTest, WithoutDisplayQuestionIsAnsweredNoAndNoticeIsLogged) {
  // Emptied first, so that what is found below was written by this test.
  orvela::test::clearLog();
  EXPECT_EQ(posix::askYesNo(u"Вернуть оплату?"), Answer::kNotAsked);
  EXPECT_FALSE(posix::showNotice(u"Касса «Kassa1» зарегистрирована", false));  // not shown
  EXPECT_FALSE(posix::showNotice(u"Нет связи с терминалом", true));
  posix::showAboutWindow(aboutContent(orvela::DriverSettings()));
  const std::string log = orvela::test::logText();
  // The indent and the line end are part of the match, so a notice cut short at its end fails.
  EXPECT_NE(log.find("  Касса «Kassa1» зарегистрирована\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Нет связи с терминалом\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Вернуть оплату?"), std::string::npos) << log;
  EXPECT_FALSE(gtkLoaded());
  orvela::test::clearLog();
}

}  // namespace
}  // namespace plat

#endif
