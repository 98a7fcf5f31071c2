// A journal that cannot be read, or whose lock another process holds on to, refuses the
// operation before anything reaches the terminal, saying why: an unread journal would show
// an open refund as none, and a write without the lock could be lost.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "operations/operations_fixture.h"
#include "operations/refund.h"
#include "operations/runner.h"
#include "operations/unfinished_check.h"
#include "platform/files.h"

namespace orvela {
namespace {

using test::started;
using test::state;

// The journal there, but its reads fail (no right to read it, a failing disk).
class UnreadableEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  bool readFileBytes(const std::u16string& p, std::string* out) override {
    const bool journal = p.size() >= 11 && p.compare(p.size() - 11, 11, u"journal.tsv") == 0;
    return !(unreadable && journal) && EnvWrapper::readFileBytes(p, out);
  }
  bool unreadable = false;
};

class JournalRefusalTest : public test::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    Env::install(&files);
  }
  void TearDown() override {
    Env::install(&env);
    OperationsTest::TearDown();
  }
  bool refund(double amount) {
    CardOperationParams p;
    p.amount = amount;
    p.rrn = u"706809851885";
    return refundPayment(driver, driver.settings, p, u"ВОЗВРАТ");
  }
  UnreadableEnv files{static_cast<Env&>(env)};
};

// A refund of 400 whose outcome is open: the journal read, a second refund is refused as
// ever; unread, it is refused too, with the reason, and not sent.
TEST_F(JournalRefusalTest, AJournalThatCannotBeReadRefusesTheOperation) {
  journal(u"P-1", u"payment", 1000, u"success", u"706809851885", u"card", 300);
  journal(u"J-1", u"refund", 400, u"unknown", u"", u"card", 200, u"706809851885");
  on("/v2/status?processId=J-1", {state("wait", "ProcessRefund")});
  on("/v2/refund", {started("R-2")});
  files.unreadable = true;
  EXPECT_FALSE(refund(400));
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText,
            u"Журнал операций драйвера не удаётся прочитать: " + journalPath() +
                u".\nОперация не начата: без журнала драйвер не знает, какие операции ещё не "
                u"завершены, и мог бы провести оплату или возврат дважды.\nПроверьте права "
                u"доступа к файлу (чтение и запись) и исправность диска.");
  EXPECT_TRUE(env.sent.empty());
  // The cashier's check says the same instead of "nothing open".
  EXPECT_TRUE(checkPendingAction(driver, driver.settings));
  ASSERT_EQ(env.notices.size(), 1u);
  EXPECT_EQ(env.notices[0].text.rfind(u"Журнал операций драйвера не удаётся прочитать", 0), 0u);

  files.unreadable = false;
  EXPECT_FALSE(refund(400));
  EXPECT_EQ(driver.lastErrorText.rfind(u"По оплате Orvela 706809851885 уже есть возврат 400 тг", 0),
            0u);
  EXPECT_TRUE(env.sent.size() == 1u && env.sent[0].path == "/v2/status?processId=J-1");
}

// Another process holds the journal's lock and hangs: the till waits a bounded time, then
// refuses the payment saying why, and sends nothing.
TEST_F(JournalRefusalTest, AHungLockHolderHoldsTheTillForABoundedTimeAndIsNamed) {
  std::unique_ptr<FileLock> hung;
  ASSERT_EQ(tryLockFile(journalPath() + u".lock", &hung), LockResult::kLocked);
  on("/v2/payment", {started("P-1")});
  const int64_t began = env.fakeMonotonicMs();
  OperationStatus result;
  EXPECT_FALSE(prepareOperation(driver, driver.settings) &&
               runOperation(driver, driver.settings, false, 1500, u"", u"", &result));
  EXPECT_LE(env.fakeMonotonicMs() - began, 10100);
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText,
            u"Журнал операций драйвера занят другим окном 1С на этой "
            u"кассе: " +
                journalPath() +
                u" (ожидание 10 с).\nОперация не начата. Повторите через "
                u"минуту; если не поможет, закройте все окна 1С на этой "
                u"кассе и откройте снова.");
  EXPECT_TRUE(env.sent.empty());
  EXPECT_NE(test::logText().find("Журнал операций: блокировка занята другим процессом, ждали"),
            std::string::npos);

  hung.reset();
  on("/v2/status", {state("success", "Completed", test::cardCheque())});
  EXPECT_TRUE(prepareOperation(driver, driver.settings) &&
              runOperation(driver, driver.settings, false, 1500, u"", u"", &result))
      << toUtf8(driver.lastErrorText);
}

}  // namespace
}  // namespace orvela
