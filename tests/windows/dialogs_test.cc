// The driver's calls for windows go through the Env in force, so unit tests of the core
// can answer questions and watch notices without a screen.
#include "windows/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/text.h"
#include "windows/about_content.h"

namespace plat {
namespace {

// Stands in for the screen: each window call becomes one string in calls, so a test can compare
// texts, flags and order in a single vector.
class RecordingEnv : public orvela::EnvWrapper {
 public:
  RecordingEnv() : EnvWrapper(orvela::test::testEnv()) {}

  void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                         const std::u16string& stopConfirmation, const WaitJob& job) override {
    calls.push_back(u"wait " + title + u"|" + message + u"|" + stopConfirmation +
                    (show ? u"|shown" : u"|hidden"));
    // Runs the job on the calling thread, so what it changed can be read as soon as the call
    // returns.
    job(context);
  }
  Answer askYesNo(const std::u16string& text) override {
    calls.push_back(u"ask " + text);
    return answer ? Answer::kYes : Answer::kNo;
  }
  bool showNotice(const std::u16string& text, bool warning) override {
    calls.push_back((warning ? u"warning " : u"information ") + text);
    return true;
  }
  void showAboutWindow(const AboutContent& content) override {
    calls.push_back(u"about " + content.windowTitle + u"|" + content.statusText);
  }

  class Context : public WaitContext {
   public:
    void setText(const std::u16string& text) override { texts.push_back(text); }
    // Always true, so a job that polls for cancellation stops at its first look.
    bool isCancelled() override { return true; }
    std::vector<std::u16string> texts;
  } context;
  std::vector<std::u16string> calls;
  // Read at each question, so a test can change it between two calls.
  bool answer = true;
};

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvela::test::clearLog();
    // Installed by address, so env has to stay alive until TearDown puts the shared Env back; the
    // fixture is destroyed after that.
    orvela::Env::install(&env);
  }
  void TearDown() override {
    orvela::Env::install(&orvela::test::testEnv());
    orvela::test::clearLog();
  }
  RecordingEnv env;
};

TEST_F(DialogsTest, CallsReachTheEnvInForce) {
  // Starts false, so true at the end proves both that the job ran and that it got the context's
  // answer.
  bool cancelled = false;
  runWithWaitWindow(true, u"Orvela Smart POS", u"Оплата", u"Прервать?", [&](WaitContext& wait) {
    wait.setText(u"Приложите карту");
    cancelled = wait.isCancelled();
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(askYesNo(u"Вернуть?"), Answer::kYes);
  env.answer = false;
  EXPECT_EQ(askYesNo(u"Ещё раз?"), Answer::kNo);
  showNotice(u"Нет связи", true);
  showNotice(u"Готово", false);

  const std::vector<std::u16string> expected = {u"wait Orvela Smart POS|Оплата|Прервать?|shown",
                                                u"ask Вернуть?", u"ask Ещё раз?",
                                                u"warning Нет связи", u"information Готово"};
  EXPECT_EQ(env.calls, expected);
  EXPECT_EQ(env.context.texts, std::vector<std::u16string>{u"Приложите карту"});
}

TEST_F(DialogsTest, AboutWindowWritesItsLogLineFirst) {
  orvela::DriverSettings settings;
  // The log and calls both build up over the two calls: first without an address, then with one.
  showAboutWindow(settings);
  settings.address = u"10.0.0.5";
  showAboutWindow(settings);

  const std::string log = orvela::test::logText();
  EXPECT_NE(log.find("  Окно «О драйвере»: Терминал не настроен: укажите IP-адрес и "
                     "зарегистрируйте кассу\r\n"),
            std::string::npos)
      << log;
  // With an address the status text is empty, so the line ends right after the colon and space.
  // The line break in the searched text is what tells it from the first call's line, which begins
  // the same way.
  EXPECT_NE(log.find("  Окно «О драйвере»: \r\n"), std::string::npos) << log;
  const std::vector<std::u16string> expected = {
      u"about О драйвере — Orvela Pay Smart POS для 1С|Терминал не настроен: укажите IP-адрес и "
      u"зарегистрируйте кассу",
      u"about О драйвере — Orvela Pay Smart POS для 1С|"};
  EXPECT_EQ(env.calls, expected);
}

}  // namespace
}  // namespace plat
