// Registration, refresh and the authorised call against a scripted terminal.
#include "terminal/registration.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "support/text.h"
#include "terminal/terminal_texts.h"
#include "terminal/tokens.h"

namespace orvela {
namespace {

// Answers both a registration and a refresh. It names no terminal, and its expiry lies years after
// the fake clock's start, so tokens taken from it need no refresh during a test.
const char kGrant[] =
    R"({"statusCode":0,"data":{"accessToken":"ACCESS-NEW-1","refreshToken":"REFRESH-NEW-1",)"
    R"("expirationDate":"2030-01-01 10:00:00"}})";

const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

// Written out in full, so that a change to the wording or to the default port shows up here; the
// fixture's client sets no port.
const char16_t kKeyChanged[] =
    u"Сертификат терминала Orvela (10.1.1.1:8080) изменился — запрос не отправлен.\nЕсли "
    u"терминал заменён или сброшен, зарегистрируйте кассу заново: откройте настройки "
    u"эквайрингового терминала в 1С и выполните действие «Зарегистрировать кассу на "
    u"терминале».\nЕсли терминал не менялся, сообщите администратору: по этому адресу может "
    u"отвечать чужое устройство.";

// Runs each test against the shared TestEnv with a clock that stands still and one cash register
// of its own. A test scripts the replies, stores tokens if it needs a registration, makes the
// call, and then looks at env.sent, the token file and the log.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearLog();
    client.address = u"10.1.1.1";
    client.cashboxName = u"Kassa1";
    // The data directory is the same for the whole run, so a token file left by the previous test
    // would make this client look registered.
    deleteFile(tokenFilePath(client));
    env.useFakeClock(1700000000);
  }
  // The scripted transport holds a pointer to this fixture, so it must be gone before the fixture
  // is destroyed. The key and the clock would otherwise carry over into other tests.
  void TearDown() override {
    env.useTransport(nullptr);
    env.terminalPin.clear();
    env.useRealClock();
  }

  // Answers each path from a queue of replies; the last one repeats.
  void script(std::map<std::string, std::vector<HttpResponse>> replies) {
    answers = std::move(replies);
    // The function reads `answers` through the fixture at each request, so a test may still change
    // a queue after this call. Installing it also empties env.sent.
    env.useTransport([this](const test::TestEnv::SentRequest& sent) {
      const std::string path = sent.path.substr(0, sent.path.find('?'));
      auto& queue = answers[path];
      // A path nobody scripted gets a 404, so an unexpected request shows up as a failed call and
      // in paths().
      if (queue.empty()) return test::httpReply(404, "");
      HttpResponse r = queue.front();
      // With the queue {401, 200} the first request gets 401 and each later one 200.
      if (queue.size() > 1) queue.erase(queue.begin());
      return r;
    });
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : env.sent) out.push_back(s.path.substr(0, s.path.find('?')));
    return out;
  }
  // Counts from the frozen clock: 7200 leaves two hours, enough to go without a refresh, and 1800
  // leaves half an hour, which triggers one. The pin is empty unless given, so storing again also
  // forgets a remembered key. A failed ASSERT here leaves only store(), not the test that called
  // it.
  void store(int64_t expiresIn, const std::string& pin = "") {
    ASSERT_TRUE(
        saveTokens(client, {u"ACCESS-OLD", u"REFRESH-OLD", 1700000000 + expiresIn, u"T-1", pin}));
  }

  test::TestEnv& env = test::testEnv();
  TerminalClient client;
  std::map<std::string, std::vector<HttpResponse>> answers;
};

TEST_F(RegistrationTest, CallNeedsAnAddressAndARegistration) {
  // Nothing is scripted, because both calls must be turned down before they reach the transport.
  script({});
  TerminalClient none = client;
  none.address.clear();
  EXPECT_EQ(call(none, "/v2/deviceinfo", {}).errorMessage,
            u"Не указан IP-адрес терминала Orvela в настройках оборудования.");
  EXPECT_EQ(call(client, "/v2/deviceinfo", {}).errorMessage,
            u"Касса не зарегистрирована на терминале Orvela.\nОткройте настройки эквайрингового "
            u"терминала в 1С и "
            u"выполните действие «Зарегистрировать кассу на терминале».");
  EXPECT_TRUE(env.sent.empty());
}

TEST_F(RegistrationTest, RefreshAheadOnlyWhenLessThanAnHourIsLeft) {
  script({{"/v2/deviceinfo",
           {test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"T-1"}})")}},
          {"/v2/revoke",
           {test::httpReply(200, R"({"statusCode":0,"data":{"accessToken":"ACCESS-NEW-2"}})")}}});
  store(7200);
  EXPECT_TRUE(call(client, "/v2/deviceinfo", {}).ok);
  EXPECT_EQ(paths(), std::vector<std::string>{"/v2/deviceinfo"});

  store(1800);
  env.sent.clear();
  EXPECT_TRUE(call(client, "/v2/deviceinfo", {}).ok);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v2/revoke", "/v2/deviceinfo"}));
  // The first header carries the access token; the call right after the refresh must already use
  // the new one.
  EXPECT_EQ(env.sent[1].headers[0].second, "ACCESS-NEW-2");
  const TokenRecord r = loadTokens(client);
  EXPECT_EQ(r.refreshToken, u"REFRESH-OLD");  // kept: the refresh named no new one
  EXPECT_EQ(r.expires, 1700000000 + 82800);   // no date: 23 hours
  EXPECT_NE(test::logText().find("  Токен обновлён\r\n"), std::string::npos);
}

TEST_F(RegistrationTest, OneRetryAfterARejectedToken) {
  // The only reply in the queue repeats, so the retry is rejected as well. That shows the limit:
  // one refresh and one retry, then the rejection goes to the caller instead of starting another
  // round.
  script({{"/v2/deviceinfo", {test::httpReply(401, R"({"statusCode":102,"errorText":"expired"})")}},
          {"/v2/revoke", {test::httpReply(200, kGrant)}}});
  store(7200);
  const TerminalReply r = call(client, "/v2/deviceinfo", {});
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v2/deviceinfo", "/v2/revoke", "/v2/deviceinfo"}));
  EXPECT_EQ(r.httpStatus, 401);  // the second answer, as it is
  // The refresh itself worked, so the message must not speak of a failed one.
  EXPECT_EQ(r.errorMessage.find(u"Не удалось обновить"), std::u16string::npos);
  EXPECT_EQ(env.sent[2].headers[0].second, "ACCESS-NEW-1");
}

// The terminal has revoked the old token once it gives a new one: a token file that cannot
// take the new one must not send the retry out with the old.
TEST_F(RegistrationTest, RefreshedTokensServeTheRetryWhenTheFileCannotTakeThem) {
  // Wrapped around env, so the scripted transport and the fake clock stay in force and only
  // writing the file fails.
  struct NoWrites : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    bool writeFileAtomic(const std::u16string&, const std::string&) override { return false; }
  } noWrites(env);
  const HttpResponse device =
      test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"T-1"}})");
  for (const int64_t left : {7200, 1800}) {  // rejected, then refreshed ahead of time
    SCOPED_TRACE(left);
    script({{"/v2/deviceinfo",
             {test::httpReply(401, R"({"statusCode":102,"errorText":"expired"})"), device}},
            {"/v2/revoke", {test::httpReply(200, kGrant)}}});
    // With half an hour left the refresh comes first and the call goes out once, with the new
    // token, so the rejection has to leave the queue.
    if (left == 1800) answers["/v2/deviceinfo"] = {device};
    // Must come before noWrites is installed, since it writes the file itself. The log is cleared
    // in each round too, so the message looked for below can't be one from the round before.
    store(left);
    test::clearLog();
    Env::install(&noWrites);
    const TerminalReply r = call(client, "/v2/deviceinfo", {});
    // Put back right after the call: the next round has to store tokens again, and the installed
    // pointer must not outlive the local noWrites.
    Env::install(&env);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(paths().back(), "/v2/deviceinfo");
    EXPECT_EQ(env.sent.back().headers[0].second, "ACCESS-NEW-1");
    EXPECT_NE(test::logText().find(toUtf8(u"Не удалось сохранить токены регистрации в файл " +
                                          tokenFilePath(client))),
              std::string::npos);
  }
}

TEST_F(RegistrationTest, AFailedRefreshIsAppendedToTheRejection) {
  script(
      {{"/v2/deviceinfo", {test::httpReply(403, R"({"statusCode":103,"errorText":"wrong"})")}},
       {"/v2/revoke", {test::httpReply(401, R"({"statusCode":104,"errorText":"bad refresh"})")}}});
  // The token is far from its expiry, so it is the 403 that causes the refresh. When that fails
  // there is no retry, as the paths show.
  store(7200);
  const TerminalReply r = call(client, "/v2/deviceinfo", {});
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v2/deviceinfo", "/v2/revoke"}));
  // The advice to register again comes once, at the end.
  EXPECT_EQ(r.errorMessage,
            u"Терминал Orvela вернул ошибку (HTTP 403, код 103): wrong\nНе удалось обновить токен: "
            u"Терминал Orvela вернул ошибку (HTTP 401, код 104): bad refresh\n" +
                terminalErrorHint(401, 104));
  // A failed refresh must not cost the stored registration; a later call can still try with the
  // same refresh token.
  EXPECT_EQ(loadTokens(client).accessToken, u"ACCESS-OLD");  // the file stays as it was
}

TEST_F(RegistrationTest, RegistrationStoresTokensAndTheTerminal) {
  // The grant names no terminal, so registration asks for the device information afterwards and
  // takes the identifier from there. That makes two requests.
  script({{"/v2/register", {test::httpReply(200, kGrant)}},
          {"/v2/deviceinfo",
           {test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"OSP1"}})")}}});
  const TerminalReply r = registerCashbox(client, 180000);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(env.sent.size(), 2u);
  EXPECT_EQ(env.sent[0].path, "/v2/register?name=Kassa1");
  // The caller's time limit reaches the transport unchanged.
  EXPECT_EQ(env.sent[0].timeoutMs, 180000u);
  EXPECT_TRUE(env.sent[0].headers.empty());
  const TokenRecord t = loadTokens(client);
  EXPECT_EQ(t.accessToken, u"ACCESS-NEW-1");
  EXPECT_EQ(t.terminalId, u"OSP1");
  // The terminal's date carries no zone and is read as local time, so the expected value is built
  // the same way and the test holds in any zone.
  EXPECT_EQ(t.expires, makeLocalTime(2030, 1, 1, 10, 0, 0));
  const std::string log = test::logText();
  EXPECT_NE(log.find("  Регистрация кассы «Kassa1» на терминале 10.1.1.1\r\n"), std::string::npos);
  // Neither token may appear in the log, although both were part of a logged exchange.
  EXPECT_EQ(log.find("ACCESS-NEW-1"), std::string::npos);
  EXPECT_EQ(log.find("REFRESH-NEW-1"), std::string::npos);
}

TEST_F(RegistrationTest, RegistrationWithoutAToken) {
  // HTTP 200 and statusCode 0 are not enough: without an access token the registration fails and
  // no file is left.
  script({{"/v2/register", {test::httpReply(200, R"({"statusCode":0,"data":{}})")}}});
  const TerminalReply r = registerCashbox(client, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorMessage, u"Терминал не вернул токен доступа.");
  EXPECT_FALSE(isRegistered(client));
}

// Tokens that cannot be stored make no registration: the cashier is told where it failed.
TEST_F(RegistrationTest, RegistrationWhoseTokensCannotBeSavedFails) {
  struct NoWrites : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    bool writeFileAtomic(const std::u16string&, const std::string&) override { return false; }
  } noWrites(env);
  script({{"/v2/register", {test::httpReply(200, kGrant)}}});
  // Only the registration runs without writing. The message must name the file, and isRegistered()
  // is asked after env is back, so it looks at the real state of the disk.
  Env::install(&noWrites);
  const TerminalReply r = registerCashbox(client, 1000);
  Env::install(&env);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorMessage,
            u"Не удалось сохранить токены регистрации в файл " + tokenFilePath(client) +
                u".\nПроверьте, что папка доступна для записи и на диске есть место, и "
                u"повторите регистрацию.");
  EXPECT_FALSE(isRegistered(client));
}

TEST_F(RegistrationTest, DeviceInfoUpdatesOnlyAChangedIdentifier) {
  store(7200);
  const std::string before = test::readFile(tokenFilePath(client));
  // Three answers in turn: the stored identifier, none at all, and a new one. Only the last may
  // change the file; a missing identifier must not erase the known one.
  script({{"/v2/deviceinfo",
           {test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"T-1"}})"),
            test::httpReply(200, R"({"statusCode":0,"data":{}})"),
            test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"T-2"}})")}}});
  deviceInfo(client);
  deviceInfo(client);
  EXPECT_EQ(test::readFile(tokenFilePath(client)), before);  // same or none: untouched
  deviceInfo(client);
  EXPECT_EQ(loadTokens(client).terminalId, u"T-2");
}

TEST_F(RegistrationTest, ResetForgetsTheRegistration) {
  store(7200);
  resetRegistration(client);
  EXPECT_FALSE(isRegistered(client));
  resetRegistration(client);  // nothing left to delete: no error
  EXPECT_NE(test::logText().find("  Регистрация кассы сброшена: 10.1.1.1\r\n"), std::string::npos);
}

// The key seen at registration is required from then on; a terminal with another key gets
// nothing, not even the refresh token, until the cash register is registered again.
TEST_F(RegistrationTest, TheRegisteredKeyIsRequiredUntilTheNextRegistration) {
  // The terminal keeps answering normally throughout; only terminalPin changes. What stops the
  // calls further down is therefore the key alone and not a scripted error.
  const HttpResponse device =
      test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"OSP1"}})");
  script({{"/v2/register", {test::httpReply(200, kGrant)}}, {"/v2/deviceinfo", {device}}});
  env.terminalPin = kKeyA;
  ASSERT_TRUE(registerCashbox(client, 1000).ok);
  ASSERT_EQ(env.sent.size(), 2u);
  EXPECT_EQ(env.sent[0].target.pin, "");  // registration takes whatever key is there
  // The key seen in the answer to the registration is already required for the device information
  // that follows it.
  EXPECT_EQ(env.sent[1].target.pin, kKeyA);
  EXPECT_EQ(loadTokens(client).pin, kKeyA);
  env.sent.clear();
  EXPECT_TRUE(call(client, "/v2/deviceinfo", {}).ok);
  EXPECT_EQ(env.sent.at(0).target.pin, kKeyA);

  env.terminalPin = kKeyB;
  env.sent.clear();
  test::clearLog();
  const std::string file = test::readFile(tokenFilePath(client));
  for (const int64_t left : {7200, 1800}) {  // 1800: the refresh ahead is held back too
    // Loaded and saved again instead of using store(), which would wipe the pin and with it the
    // check under test.
    TokenRecord t = loadTokens(client);
    t.expires = 1700000000 + left;
    ASSERT_TRUE(saveTokens(client, t));
    const TerminalReply r = call(client, "/v2/deviceinfo", {});
    EXPECT_FALSE(r.ok);
    // To the caller this is a failed connection: there is no answer from the terminal, so there is
    // no status code either, and -1 stands in for it.
    EXPECT_TRUE(r.noConnection);
    EXPECT_EQ(r.statusCode, -1);
    EXPECT_EQ(r.errorMessage, kKeyChanged);
    EXPECT_TRUE(env.sent.empty());
  }
  const std::string log = test::logText();
  // The log names both keys in full, the one shown now and the one from the registration, so that
  // the two can be compared.
  EXPECT_NE(log.find("→ GET /v2/deviceinfo  ✗ сертификат терминала изменился: ключ " + kKeyB +
                     ", при регистрации был " + kKeyA + "; запрос не отправлен\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ACCESS-NEW-1"), std::string::npos);
  EXPECT_EQ(log.find("REFRESH-NEW-1"), std::string::npos);
  // A refused exchange must not replace the remembered key, or the next call would accept the new
  // terminal without a registration.
  EXPECT_EQ(loadTokens(client).pin, kKeyA);

  resetRegistration(client);
  EXPECT_TRUE(test::readFile(tokenFilePath(client)).empty());  // the key goes with the file
  ASSERT_TRUE(registerCashbox(client, 1000).ok);
  EXPECT_EQ(loadTokens(client).pin, kKeyB);
  EXPECT_TRUE(call(client, "/v2/deviceinfo", {}).ok);
  env.terminalPin = kKeyA;  // registering again replaces the key, also without a reset
  ASSERT_TRUE(registerCashbox(client, 1000).ok);
  EXPECT_EQ(loadTokens(client).pin, kKeyA);
}

// A token file from before keys were kept takes the key of its next successful exchange,
// and only of a successful one.
TEST_F(RegistrationTest, AFileWithoutAKeyTakesTheKeyOfItsNextSuccess) {
  env.terminalPin = kKeyA;
  // First an error from a terminal that shows kKeyA, then a success. The first call must leave the
  // pin empty, the second must store it without touching the tokens.
  script({{"/v2/deviceinfo",
           {test::httpReply(400, R"({"statusCode":2,"errorText":"busy"})"),
            test::httpReply(200, R"({"statusCode":0,"data":{"terminalId":"T-1"}})")}}});
  store(7200);
  EXPECT_FALSE(call(client, "/v2/deviceinfo", {}).ok);
  EXPECT_EQ(loadTokens(client).pin, "");
  EXPECT_TRUE(call(client, "/v2/deviceinfo", {}).ok);
  const TokenRecord t = loadTokens(client);
  EXPECT_EQ(t.pin, kKeyA);
  EXPECT_EQ(t.accessToken, u"ACCESS-OLD");
  EXPECT_NE(test::logText().find("  Терминал 10.1.1.1: ключ запомнен. " +
                                 toUtf8(keyLineText(kKeyA)) + "\r\n"),
            std::string::npos);
  // From here on the file is bound to kKeyA, so another key is refused just as after a
  // registration.
  env.terminalPin = kKeyB;
  env.sent.clear();
  EXPECT_EQ(call(client, "/v2/deviceinfo", {}).errorMessage, kKeyChanged);
  EXPECT_TRUE(env.sent.empty());

  // A refresh is a successful exchange too.
  store(1800);
  // The tokens were stored again without a pin, so kKeyB can be taken. The call after the refresh
  // fails with 500, which leaves the refresh as the only exchange the key can have come from.
  script({{"/v2/revoke", {test::httpReply(200, kGrant)}},
          {"/v2/deviceinfo", {test::httpReply(500, "")}}});
  EXPECT_FALSE(call(client, "/v2/deviceinfo", {}).ok);
  EXPECT_EQ(loadTokens(client).pin, kKeyB);
  // The second request is the device information after the refresh; it already requires the key
  // learned a moment before.
  EXPECT_EQ(env.sent.at(1).target.pin, kKeyB);
  EXPECT_NE(test::logText().find("  Токен обновлён. Терминал 10.1.1.1: ключ запомнен. " +
                                 toUtf8(keyLineText(kKeyB)) + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orvela
