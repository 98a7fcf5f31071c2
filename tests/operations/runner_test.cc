// The runner against a scripted terminal with a fake clock: the minute-long waits run in
// milliseconds, and every way an operation can end is journaled and told to the cashier.
#include "operations/runner.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "operations/operations_fixture.h"
#include "support/http.h"
#include "terminal/terminal_texts.h"
#include "terminal/tokens.h"

namespace orvela {
namespace {

using test::cardCheque;
using test::started;
using test::state;
using test::terminalError;

const char16_t kUnknownAdvice[] =
    u"\nНЕ ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте вкладку «История» на терминале.\nЕсли "
    u"операция прошла — выполните возврат на терминале или учтите её вручную.\nПозже можно "
    u"выполнить действие «Проверить незавершённые операции».";

class RunnerTest : public test::OperationsTest {
 protected:
  bool pay(int64_t amount = 1500) {
    return runOperation(driver, driver.settings, false, amount, u"", u"", &result);
  }
  const test::TestEnv::WaitWindowCall& window() {
    EXPECT_EQ(env.waitWindows.size(), 1u);
    return env.waitWindows.back();
  }
  OperationStatus result;
};

TEST_F(RunnerTest, PaymentFollowedToSuccess) {
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("wait", "WaitUser"), state("wait", "ProcessingCard"),
                    state("success", "Completed", cardCheque())});
  driver.settings.showStatusWindow = true;
  ASSERT_TRUE(pay());

  EXPECT_EQ(result.status, u"success");
  EXPECT_EQ(result.transactionId, u"706809851885");
  EXPECT_EQ(result.cardMask, u"516949******1271");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/v2/payment?amount=1500&owncheque=false", "/v2/status?processId=P-1",
                           "/v2/status?processId=P-1", "/v2/status?processId=P-1"}));
  EXPECT_EQ(elapsedSeconds(), 2);
  EXPECT_EQ(
      test::OperationsTest::journalLines(),
      (std::vector<std::string>{"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5",
                                "P-1\tpayment\t1500\tcard\t706809851885\tsuccess\t\t10.0.0.5"}));
  // The start was on the disk before it was sent, and closed once the terminal named it.
  EXPECT_EQ(startLines(),
            (std::vector<std::string>{"<start>\tpayment\t1500\t\t\tstarting\t\t10.0.0.5",
                                      "<start>\tpayment\t1500\t\t\tstarted\t\t10.0.0.5"}));
  const auto& w = window();
  EXPECT_TRUE(w.show);
  EXPECT_EQ(w.title, u"Orvela Smart POS");
  EXPECT_EQ(w.message, u"К оплате: 1 500 ₸");
  EXPECT_EQ(w.stopConfirmation.rfind(u"Операция на терминале ещё не завершена.\n\n", 0), 0u);
  EXPECT_EQ(w.texts, (std::vector<std::u16string>{waitText(u"WaitUser"), waitText(u"WaitUser"),
                                                  waitText(u"ProcessingCard")}));
}

TEST_F(RunnerTest, RefundNamesThePaymentAndKeepsItsMethod) {
  driver.settings.printSlipOnTerminal = false;
  on("/v2/refund", {started("R-1")});
  on("/v2/status", {state("success", "Completed")});  // a record without a receipt
  ASSERT_TRUE(runOperation(driver, driver.settings, true, 600, u"qr", u"ORD 17", &result));
  EXPECT_EQ(targets()[0], "/v2/refund?method=qr&amount=600&transactionId=ORD%2017&owncheque=true");
  EXPECT_EQ(journalLines(),
            (std::vector<std::string>{"R-1\trefund\t600\tqr\t\twait\tORD 17\t10.0.0.5",
                                      "R-1\trefund\t600\tqr\t\tsuccess\tORD 17\t10.0.0.5"}));
  EXPECT_EQ(window().message, u"Возврат: 600 ₸");
}

// Every way an operation fails: what the cashier is told and what the journal keeps.
TEST_F(RunnerTest, FailuresAreJournaledAndExplained) {
  const std::u16string noConnection =
      u"Нет связи с терминалом Orvela (10.0.0.5:8080): соединение отклонено";
  const std::u16string notFound =
      u"Терминал Orvela вернул ошибку (HTTP 400, код 101): Not found\n" +
      terminalErrorHint(400, 101);
  HttpResponse cannotConnect;
  cannotConnect.error = kTextCannotConnect;
  cannotConnect.mayHaveSent = false;
  struct Case {
    const char* name;
    bool refund;
    int64_t amount;
    std::vector<HttpResponse> start;
    std::vector<std::string> statuses;
    bool showWindow;
    int stopAfterRequests;  // 0: the cashier never stops
    int32_t code;
    std::u16string text;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly;
    std::vector<std::string> journal;
    int statusRequests;
    int64_t seconds;
  };
  const Case cases[] = {
      {"start without connection",
       false,
       1500,
       {cannotConnect},
       {},
       false,
       0,
       1,
       u"Нет связи с терминалом Orvela (10.0.0.5:8080): " + std::u16string(kTextCannotConnect),
       true,
       {},
       0,
       0},
      {"start without processId",
       false,
       1500,
       {test::reply(200, R"({"statusCode":0,"data":{}})")},
       {},
       false,
       0,
       3,
       u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг): терминал мог начать операцию, но "
       u"драйвер не может следить за ней.\nНЕ ПРОВОДИТЕ ОПЕРАЦИЮ ПОВТОРНО! Проверьте экран "
       u"терминала и вкладку «История».\nЕсли операция прошла — выполните возврат на терминале "
       u"или учтите её вручную.\nТерминал Orvela не вернул идентификатор операции (processId).",
       false,
       {},
       0,
       0},
      {"declined, no message",
       false,
       1500,
       {},
       {state("wait", "WaitUser"), state("fail", "Declined")},
       false,
       0,
       1,
       u"Оплата по Orvela не выполнена.\nОперация отменена на терминале или клиентом либо "
       u"отклонена Orvela. (Declined)",
       false,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tfail\t\t10.0.0.5"},
       2,
       1},
      {"declined with a message",
       false,
       1500,
       {},
       {state("fail", "Declined", R"("message":"Карта заблокирована")")},
       false,
       0,
       1,
       u"Оплата по Orvela не выполнена.\nКарта заблокирована",
       false,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tfail\t\t10.0.0.5"},
       1,
       0},
      {"refund the balance cannot cover",
       true,
       600,
       {},
       {state("fail", "InsufficientBalance")},
       false,
       0,
       1,
       u"Возврат по Orvela не выполнен.\nВозможные причины: на балансе Orvela Pay недостаточно "
       u"средств для возврата, операция отменена на терминале или клиентом. Проверьте баланс в "
       u"приложении Orvela Pay. (InsufficientBalance)",
       false,
       {"P-1\trefund\t600\tcard\t\twait\t706809851885\t10.0.0.5",
        "P-1\trefund\t600\tcard\t\tfail\t706809851885\t10.0.0.5"},
       1,
       0},
      {"cashier stops, amount grouped only in the window",
       false,
       1234567,
       {},
       {state("wait", "WaitUser")},
       true,
       4,
       3,
       u"Ожидание прервано кассиром (Оплата 1234567 тг).\n\nВНИМАНИЕ: на терминале операция всё "
       u"ещё ждёт оплаты — Orvela не даёт отменить её из 1С.\nНажмите «Отмена» на экране "
       u"терминала, иначе клиент может успеть оплатить.\n\nЕсли оплата всё же прошла — выполните "
       u"действие «Проверить незавершённые операции»: драйвер её найдёт.",
       false,
       {"P-1\tpayment\t1234567\t\t\twait\t\t10.0.0.5",
        "P-1\tpayment\t1234567\t\t\taborted\t\t10.0.0.5"},
       4,  // the last, after the stop
       2},
      {"the terminal does not know the operation",
       false,
       1500,
       {},
       {terminalError(101, "Not found")},
       false,
       0,
       3,
       u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1)." +
           std::u16string(kUnknownAdvice) + u"\n" + notFound,
       false,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tunknown\t\t10.0.0.5"},
       1,
       0},
      {"wait past the time-out and six attempts",
       false,
       1500,
       {},
       {state("wait", "WaitUser")},
       false,
       0,
       3,
       u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1)." +
           std::u16string(kUnknownAdvice),
       false,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tunknown\t\t10.0.0.5"},
       62 + 6,
       61 + 60},
      {"no answer at all while waiting",
       false,
       1500,
       {},
       {},
       false,
       0,
       3,
       u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1)." +
           std::u16string(kUnknownAdvice) + u"\n" + noConnection,
       true,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tunknown\t\t10.0.0.5"},
       62 + 6,
       61 + 60},
      {"window off: the stop button cannot be pressed",
       false,
       1500,
       {},
       {state("wait", "WaitUser"), state("wait", "WaitUser"), state("fail", "Declined")},
       false,
       1,
       1,
       u"Оплата по Orvela не выполнена.",
       true,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tfail\t\t10.0.0.5"},
       3,
       2},
      {"stop after the terminal has decided: the decision wins",
       false,
       1500,
       {},
       {state("wait", "WaitUser"), state("fail", "Declined")},
       true,
       3,
       1,
       u"Оплата по Orvela",
       true,
       {"P-1\tpayment\t1500\t\t\twait\t\t10.0.0.5", "P-1\tpayment\t1500\t\t\tfail\t\t10.0.0.5"},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    script.clear();
    on(c.refund ? "/v2/refund" : "/v2/payment",
       c.start.empty() ? std::vector<HttpResponse>{test::reply(200, started("P-1"))} : c.start);
    on("/v2/status", c.statuses);
    driver.settings.showStatusWindow = c.showWindow;
    if (c.stopAfterRequests > 0) {
      env.stopWhen = [this, &c] {
        return static_cast<int>(env.sent.size()) >= c.stopAfterRequests;
      };
    }
    const bool ok = c.refund ? runOperation(driver, driver.settings, true, c.amount, u"card",
                                            u"706809851885", &result)
                             : pay(c.amount);
    EXPECT_FALSE(ok);
    EXPECT_EQ(driver.lastErrorCode, c.code);
    if (c.prefixOnly) {
      EXPECT_EQ(driver.lastErrorText.substr(0, c.text.size()), c.text)
          << toUtf8(driver.lastErrorText);
    } else {
      EXPECT_EQ(driver.lastErrorText, c.text);
    }
    EXPECT_EQ(journalLines(), c.journal);
    EXPECT_EQ(count("/v2/status"), c.statusRequests);
    EXPECT_EQ(elapsedSeconds(), c.seconds);
    EXPECT_EQ(env.waitWindows.size(), c.journal.empty() ? 0u : 1u);
    if (c.amount == 1234567) {
      EXPECT_EQ(window().message, u"К оплате: 1 234 567 ₸");
    }
  }
}

// Someone sets the register's clock back an hour or forward a day while the customer pays or
// while the result is being clarified, with or without the wait window: the wait keeps its
// configured length (a minute of customer wait, then six attempts ten seconds apart), and
// the unsettled operation is still found by the next check, which learns it went through.
TEST_F(RunnerTest, ClockSetBackOrForwardNeitherStretchesNorCutsTheWait) {
  const int kCustomerPolls = 62;  // once a second from 0 to 61 s
  struct Case {
    int64_t offsetSeconds;
    int jumpAtStatus;  // the status request during which the clock is set
  };
  std::vector<Case> cases;
  for (const int64_t offset : {int64_t{-3600}, int64_t{25 * 3600}}) {
    for (const int jumpAt : {10, kCustomerPolls + 1}) cases.push_back({offset, jumpAt});
  }
  for (const Case& c : cases) {
    for (const bool window : {true, false}) {
      SCOPED_TRACE(testing::Message() << "clock by " << c.offsetSeconds << " s at status request "
                                      << c.jumpAtStatus << (window ? ", window" : ", no window"));
      TearDown();
      SetUp();
      driver.settings.showStatusWindow = window;
      int statuses = 0;
      bool paid = false;  // the customer's payment has gone through by the time of the check
      env.useTransport([&](const test::TestEnv::SentRequest& sent) {
        if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-1"));
        if (++statuses == c.jumpAtStatus) env.setWallClockBy(c.offsetSeconds);
        return test::reply(
            200, paid ? state("success", "Completed", cardCheque()) : state("wait", "WaitUser"));
      });
      const int64_t begin = env.fakeMonotonicMs();
      EXPECT_FALSE(pay());
      EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
      EXPECT_EQ(statuses, kCustomerPolls + 6);
      EXPECT_EQ(env.fakeMonotonicMs() - begin, (61 + 60) * 1000);

      paid = true;
      EXPECT_FALSE(prepareOperation(driver, driver.settings));
      EXPECT_EQ(targets().back(), "/v2/status?processId=P-1");
      EXPECT_EQ(journalLines().back(),
                "P-1\tpayment\t1500\tcard\t706809851885\torphan\t\t10.0.0.5");
    }
  }
}

// The terminal's expiry date is read in the register's time zone. Whatever it says (a zone
// ahead or far behind, a date long past or far off), a token that looks close to its end
// is refreshed at most once per operation, and only the terminal's rejection (401) brings
// another refresh.
TEST_F(RunnerTest, ATokenIsRefreshedAtMostOncePerOperationWithoutARejection) {
  auto localDate = [&](int64_t seconds) {
    LocalTime t;
    EXPECT_TRUE(env.localTime(seconds, &t));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return std::string(text);
  };
  const int64_t kLifetime = 23 * 3600;
  struct Row {
    const char* name;
    std::string expirationDate;  // as the terminal writes it in its own zone
  };
  const Row rows[] = {
      {"terminal's zone 5 h ahead", localDate(test::kStart + kLifetime + 5 * 3600)},
      {"terminal's zone 23 h behind", localDate(test::kStart + kLifetime - 23 * 3600)},
      {"a date long past", "2001-01-01 00:00:00"},
      {"a date far off", "9999-12-31 23:59:59"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // Stored close to its end, so that the first request of the day refreshes it.
    ASSERT_TRUE(saveTokens(clientFor(driver.settings),
                           {u"ACCESS", u"REFRESH", test::kStart + 600, u"T-1", ""}));
    on("/v2/revoke", {R"({"statusCode":0,"data":{"accessToken":"ACCESS-2","expirationDate":")" +
                      row.expirationDate + R"("}})"});
    on("/v2/payment", {started("P-1"), started("P-2"), started("P-3")});
    for (int operation = 1; operation <= 3; ++operation) {
      SCOPED_TRACE(operation);
      env.sent.clear();
      on("/v2/status", {state("wait", "WaitUser"), state("wait", "WaitUser"),
                        state("success", "Completed", cardCheque())});
      if (operation == 3) {  // the terminal rejects the token once
        on("/v2/status", {test::reply(401, terminalError(102, "expired")),
                          test::reply(200, state("success", "Completed", cardCheque()))});
      }
      ASSERT_TRUE(pay()) << toUtf8(driver.lastErrorText);
      EXPECT_EQ(count("/v2/revoke"), operation == 2 ? 0 : 1);
      EXPECT_EQ(env.sent.back().headers[0].second, "ACCESS-2");
    }
  }
}

// A start whose reply went missing may have started the operation all the same: the
// cashier is told the outcome is unknown, unless the transport knows the request never left
// or the terminal refused it. The text of a failure does not decide: a time-out before the
// connection was made is a plain failure, one after the request was sent is not.
TEST_F(RunnerTest, StartFailuresByWhetherTheRequestMayHaveLeft) {
  auto lost = [](const std::u16string& why, bool sent) {
    HttpResponse r;
    r.error = why;
    r.mayHaveSent = sent;
    return r;
  };
  // The terminal answered with more than the driver reads.
  auto tooLarge = [] {
    HttpResponse r;
    r.error = kTextReplyTooLarge;
    r.tooLarge = true;
    r.status = 200;
    return r;
  };
  struct Case {
    const char* name;
    HttpResponse start;
    int32_t code;
    std::u16string reason;  // the end of the text
  };
  const std::u16string prefix = u"Нет связи с терминалом Orvela (10.0.0.5:8080): ";
  const Case cases[] = {
      {"refused connection", lost(kTextCannotConnect, false), 1, prefix + kTextCannotConnect},
      {"time-out while connecting", lost(kTextTimeout, false), 1, prefix + kTextTimeout},
      {"time-out after the request was sent", lost(kTextTimeout, true), 3, prefix + kTextTimeout},
      {"dropped reply", lost(kTextConnectionBroken, true), 3, prefix + kTextConnectionBroken},
      {"reply too large", tooLarge(), 3,
       u"Некорректный ответ терминала Orvela (HTTP 200): " + std::u16string(kTextReplyTooLarge)},
      {"TLS failure", lost(kTextTlsFailure, false), 1, prefix + kTextTlsFailure},
      {"failure named by its code only", lost(u"код 10060", true), 3, prefix + u"код 10060"},
      {"internal error", test::reply(500, terminalError(500, "Internal")), 3,
       u"Терминал Orvela вернул ошибку (HTTP 500, код 500): Internal\n" +
           terminalErrorHint(500, 500)},
      {"unreadable", test::reply(200, "<html>"), 3,
       u"Некорректный ответ терминала Orvela (HTTP 200): <html>"},
      {"cut short", test::reply(200, R"({"statusCode":0,"data":{"proc)"), 3,
       u"Некорректный ответ терминала Orvela (HTTP 200): {\"statusCode\":0,\"data\":{\"proc"},
      {"refused", test::reply(400, terminalError(106, "Blocked")), 1,
       u"Терминал Orvela вернул ошибку (HTTP 400, код 106): Blocked\n" +
           terminalErrorHint(400, 106)},
      {"refused with HTTP 200", test::reply(200, terminalError(107, "Busy")), 1,
       u"Терминал Orvela вернул ошибку (HTTP 200, код 107): Busy\n" + terminalErrorHint(200, 107)},
      {"ok without processId", test::reply(200, R"({"statusCode":0,"data":{}})"), 3,
       u"Терминал Orvela не вернул идентификатор операции (processId)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    script.clear();
    on("/v2/refund", std::vector<HttpResponse>{c.start});
    EXPECT_FALSE(
        runOperation(driver, driver.settings, true, 600, u"card", u"706809851885", &result));
    EXPECT_EQ(driver.lastErrorCode, c.code);
    const std::u16string& text = driver.lastErrorText;
    if (c.code == 3) {
      EXPECT_EQ(text.rfind(u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Возврат 600 тг): терминал мог начать "
                           u"операцию",
                           0),
                0u)
          << toUtf8(text);
      EXPECT_EQ(text.substr(text.size() - c.reason.size() - 1), u"\n" + c.reason) << toUtf8(text);
    } else {
      EXPECT_EQ(text, c.reason);
    }
    EXPECT_EQ(journalLines(), std::vector<std::string>{});
    // The start's own record tells whether the terminal may have taken it.
    const std::string closed = c.code == 3 ? "unanswered" : "fail";
    EXPECT_EQ(startLines(),
              (std::vector<std::string>{
                  "<start>\trefund\t600\tcard\t\tstarting\t706809851885\t10.0.0.5",
                  "<start>\trefund\t600\tcard\t\t" + closed + "\t706809851885\t10.0.0.5"}));
    EXPECT_EQ(count("/v2/status"), 0);
  }

  // A terminal presenting another key is sent nothing at all.
  SCOPED_TRACE("another key");
  ASSERT_TRUE(saveTokens(clientFor(driver.settings),
                         {u"ACCESS", u"REFRESH", 4102444800, u"T-1", "KEY-AT-REGISTRATION"}));
  env.terminalPin = "ANOTHER-KEY";
  EXPECT_FALSE(pay());
  EXPECT_EQ(driver.lastErrorCode, kFailure);
  EXPECT_EQ(driver.lastErrorText, keyChangedText(u"10.0.0.5", 8080));
  env.terminalPin.clear();
}

TEST_F(RunnerTest, SecondPhaseTellsTheAttemptsAndSettlesAnUnknownResult) {
  on("/v2/payment", {started("P-1")});
  // "unknown" ends the first phase at once; the second begins with its ten-second pause.
  on("/v2/status", {state("unknown", "NoHostResponse"), state("wait", "WaitUser"),
                    state("unknown", "NoHostResponse")});
  on("/v2/actualize", {state("success", "Completed", cardCheque())});
  ASSERT_TRUE(pay());
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/v2/payment?amount=1500&owncheque=false",
                                      "/v2/status?processId=P-1", "/v2/status?processId=P-1",
                                      "/v2/status?processId=P-1", "/v2/actualize?processId=P-1"}));
  EXPECT_EQ(elapsedSeconds(), 20);
  EXPECT_EQ(result.transactionId, u"706809851885");
  const auto& texts = window().texts;
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1],
            u"Результат операции пока неизвестен.\nУточняем результат у Orvela… (1 из 6)\n"
            u"Не проводите оплату повторно!");
  EXPECT_NE(texts[2].find(u"(2 из 6)"), std::u16string::npos);
}

TEST_F(RunnerTest, ActualizeThatCannotSettleLeavesTheResultUnknown) {
  on("/v2/payment", {started("P-1")});
  on("/v2/status", {state("unknown")});
  on("/v2/actualize", {test::reply(200, state("")), test::reply(500, terminalError(500, "Сбой"))});
  EXPECT_FALSE(pay());
  EXPECT_EQ(count("/v2/actualize"), 6);
  EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
  // The last failed request is told, with its hint.
  EXPECT_EQ(driver.lastErrorText,
            u"РЕЗУЛЬТАТ ОПЕРАЦИИ НЕИЗВЕСТЕН (Оплата 1500 тг, processId P-1)." +
                std::u16string(kUnknownAdvice) +
                u"\nТерминал Orvela вернул ошибку (HTTP 500, код 500): Сбой\n" +
                terminalErrorHint(500, 500));
  EXPECT_EQ(journalLines().back(), "P-1\tpayment\t1500\t\t\tunknown\t\t10.0.0.5");
}

// The cashier stopped waiting for a payment, the customer paid after all, and the cashier
// takes the payment again: the check before it finds the first one, and the second does not
// start in that call, whether or not a window can show why. The next attempt goes on.
TEST_F(RunnerTest, PaymentFoundDoneUnnoticedHoldsTheNewOneBack) {
  for (const bool windows : {true, false}) {
    SCOPED_TRACE(windows ? "window shown" : "no window");
    TearDown();
    SetUp();
    env.noticesShown = windows;
    journal(u"P-0", u"payment", 1100, u"aborted");
    on("/v2/status?processId=P-0",
       {state("success", "Completed", cardCheque("111111111111", "1 100 ₸"))});
    on("/v2/payment", {started("P-1")});
    on("/v2/status", {state("success", "Completed", cardCheque("706809851885", "1100"))});

    EXPECT_FALSE(prepareOperation(driver, driver.settings));
    EXPECT_EQ(targets(), std::vector<std::string>{"/v2/status?processId=P-0"});
    const std::u16string notice =
        u"ВНИМАНИЕ! На терминале Orvela ПРОШЛИ операции, которые 1С не получила:\n"
        u"• Оплата 1100 тг, processId P-0, карта, id 111111111111, 16.12.2025 11:41:14\n"
        u"Проверьте, пробиты ли по ним чеки. При необходимости сделайте возврат на терминале.\n";
    ASSERT_EQ(env.notices.size(), 1u);
    EXPECT_EQ(env.notices[0].text, notice);
    EXPECT_TRUE(env.notices[0].warning);
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    EXPECT_EQ(driver.lastErrorText, notice);
    EXPECT_EQ(journalLines()[1], "P-0\tpayment\t1100\tcard\t111111111111\torphan\t\t10.0.0.5");

    ASSERT_TRUE(prepareOperation(driver, driver.settings));
    ASSERT_TRUE(pay(1100));
    EXPECT_EQ(count("/v2/payment"), 1);
  }
}

// The cashier stops waiting while a status reply is on its way: the stop ends that request
// at once, and one short last question, which nobody can stop, learns what it carried. A
// status the terminal reports wins over the stop.
TEST_F(RunnerTest, AStatusTheStopCutOffStillCounts) {
  struct Row {
    const char* name;
    HttpResponse last;  // the answer to the last question
    bool ok;
    std::u16string outcome;
  };
  const Row rows[] = {
      {"success", test::reply(200, state("success", "Completed", cardCheque())), true, u"success"},
      {"fail", test::reply(200, state("fail", "Declined")), false, u"fail"},
      {"still waiting", test::reply(200, state("wait", "WaitUser")), false, u"aborted"},
      {"no reply", test::noReply(), false, u"aborted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    driver.settings.showStatusWindow = true;
    bool stopped = false;
    env.stopWhen = [&stopped] { return stopped; };
    int statuses = 0;
    env.useTransport([&](const test::TestEnv::SentRequest& sent) {
      if (sent.path.rfind("/v2/payment", 0) == 0) return test::reply(200, started("P-1"));
      if (++statuses == 2) {
        // The cashier presses the button while this request waits; it ends at once.
        stopped = true;
        EXPECT_TRUE(sent.cancelled && sent.cancelled());
        HttpResponse cut;
        cut.error = kTextCancelled;
        return cut;
      }
      if (statuses > 2) {
        EXPECT_FALSE(sent.cancelled && sent.cancelled());
      }
      return statuses == 1 ? test::reply(200, state("wait", "WaitUser")) : row.last;
    });
    EXPECT_EQ(pay(), row.ok) << toUtf8(driver.lastErrorText);
    EXPECT_EQ(count("/v2/status"), 3);
    EXPECT_EQ(env.sent.back().timeoutMs, 3000u);
    EXPECT_EQ(readJournal().back().status, row.outcome);
    EXPECT_EQ(driver.lastErrorCode, row.ok                   ? kNoError
                                    : row.outcome == u"fail" ? kFailure
                                                             : kOutcomeUnknown);
  }
}

// Without a journal the money taken could never be traced, so nothing is started.
TEST_F(RunnerTest, RefusesToStartWhenTheJournalCannotBeWritten) {
  ASSERT_TRUE(ensureDirectory(journalPath()));  // a directory where the file should be
  on("/v2/payment", {started("P-1")});
  EXPECT_FALSE(pay());
  expectRefusedForTheJournal();
  EXPECT_TRUE(env.waitWindows.empty());
}

TEST(RunnerWords, FinalStatuses) {
  for (const char16_t* s : {u"success", u"fail"}) {
    OperationStatus status;
    status.status = s;
    EXPECT_TRUE(isFinalStatus(status));
  }
  for (const char16_t* s : {u"wait", u"unknown", u"", u"Success", u"failed"}) {
    OperationStatus status;
    status.status = s;
    EXPECT_FALSE(isFinalStatus(status));
  }
}

}  // namespace
}  // namespace orvela
