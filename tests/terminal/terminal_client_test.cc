// The request core against a scripted transport: the wire form, the log line and how every
// kind of reply is classified.
#include "terminal/terminal_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/text.h"

namespace orvela {
namespace {

// The client is built anew for each test, but env refers to an environment that outlives the
// fixture. That is why the log is cleared before a test and the scripted transport taken away
// after it; otherwise one test's replies and log lines would reach the next.
class TerminalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearLog();
    client.address = u"192.168.1.10";
    client.port = 8080;
  }
  void TearDown() override { env.useTransport(nullptr); }

  // Scripts one fixed reply for whatever is sent, then makes a real request through it. The lambda
  // holds its own copy of the response, so the script stays valid after this call returns. No
  // expected key is passed; a test that needs one calls request itself.
  TerminalReply ask(const HttpResponse& response, const QueryParams& params = {},
                    const std::u16string& token = u"", const std::u16string& terminalId = u"") {
    env.useTransport([response](const test::TestEnv::SentRequest&) { return response; });
    return request(client, "/v2/status", params, token, terminalId, 15000);
  }

  test::TestEnv& env = test::testEnv();
  TerminalClient client;
};

// Text is encoded byte by byte from its UTF-8 form: К is the bytes D0 9A and becomes %D0%9A. A
// space becomes %20, not a plus sign, and a real plus becomes %2B, so the two cannot be confused.
TEST(UrlEncode, OnlyUnreservedBytesStay) {
  EXPECT_EQ(urlEncode(u"Касса 1"), "%D0%9A%D0%B0%D1%81%D1%81%D0%B0%201");
  EXPECT_EQ(urlEncode(u"aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(urlEncode(u"a+b&c=d/?"), "a%2Bb%26c%3Dd%2F%3F");
  EXPECT_EQ(urlEncode(u""), "");
}

// Parameters go out in the order given, and so do the two headers, token first. The second request
// shows that an empty token and an empty terminal id send no header at all, rather than headers
// with empty values.
TEST_F(TerminalClientTest, WireFormAndHeaders) {
  ask(test::httpReply(200, R"({"statusCode":0})"), {{"amount", u"1500"}, {"owncheque", u"false"}},
      u"access-token-1", u"T-1");
  ASSERT_EQ(env.sent.size(), 1u);
  const auto& sent = env.sent[0];
  EXPECT_EQ(sent.verb, "GET");
  EXPECT_EQ(sent.path, "/v2/status?amount=1500&owncheque=false");
  EXPECT_EQ(sent.target.host, u"192.168.1.10");
  EXPECT_EQ(sent.target.port, 8080);
  EXPECT_TRUE(sent.target.secure);
  EXPECT_EQ(sent.timeoutMs, 15000u);
  ASSERT_EQ(sent.headers.size(), 2u);
  EXPECT_EQ(sent.headers[0],
            std::make_pair(std::string("accesstoken"), std::string("access-token-1")));
  EXPECT_EQ(sent.headers[1], std::make_pair(std::string("terminalId"), std::string("T-1")));

  // Installing the script again starts env.sent afresh, so index 0 below is this second request
  // and not the first.
  ask(test::httpReply(200, R"({"statusCode":0})"));
  EXPECT_EQ(env.sent[0].path, "/v2/status");  // no "?" without parameters
  EXPECT_TRUE(env.sent[0].headers.empty());
}

// Success needs a readable JSON object whose statusCode is 0; HTTP 200 alone is not enough. A
// missing statusCode is reported as -1, which makes {"errorText":"x"} a failure even under HTTP
// 200.
TEST_F(TerminalClientTest, Classification) {
  struct Case {
    int32_t status;
    std::string body;
    bool ok;
    int32_t statusCode;
    std::u16string error;
  };
  // The message joins errorText and data.message with a colon, and drops the separator when
  // errorText is empty. A fractional code is cut, not rounded: 107.9 gives 107 and that code's
  // hint. A hint follows on a line of its own. An array, an empty body and HTML are all unreadable
  // replies, quoted as they came, and get no hint even under 401.
  const Case cases[] = {
      {200, R"({"statusCode":0,"data":{"processId":"p1"}})", true, 0, u""},
      {200, R"({"statusCode":0})", true, 0, u""},
      {200, R"({"errorText":"x"})", false, -1,
       u"Терминал Orvela вернул ошибку (HTTP 200, код -1): x"},
      {400, R"({"statusCode":100,"errorText":"Bad request","data":{"message":"amount"}})", false,
       100, u"Терминал Orvela вернул ошибку (HTTP 400, код 100): Bad request: amount"},
      {400, R"({"statusCode":100,"errorText":"","data":{"message":"amount"}})", false, 100,
       u"Терминал Orvela вернул ошибку (HTTP 400, код 100): amount"},
      {400, R"({"statusCode":107.9,"errorText":"busy"})", false, 107,
       u"Терминал Orvela вернул ошибку (HTTP 400, код 107): busy\nНа терминале не завершена "
       u"предыдущая операция. Дождитесь её окончания или отмените на экране терминала."},
      {401, R"({"statusCode":101})", false, 101,
       u"Терминал Orvela вернул ошибку (HTTP 401, код 101): \nОперация не найдена на терминале "
       u"(терминал хранит операции 24 часа)."},
      {403, R"({"errorText":"forbidden"})", false, -1,
       u"Терминал Orvela вернул ошибку (HTTP 403, код -1): forbidden\nОшибка авторизации на "
       u"терминале. Выполните «Зарегистрировать кассу на терминале»."},
      {500, R"({"statusCode":105,"errorText":"no"})", false, 105,
       u"Терминал Orvela вернул ошибку (HTTP 500, код 105): no"},
      {200, "[1,2]", false, -1, u"Некорректный ответ терминала Orvela (HTTP 200): [1,2]"},
      {200, "", false, -1, u"Некорректный ответ терминала Orvela (HTTP 200): "},
      {401, "", false, -1, u"Некорректный ответ терминала Orvela (HTTP 401): "},
      {502, "<html>Bad gateway</html>", false, -1,
       u"Некорректный ответ терминала Orvela (HTTP 502): <html>Bad gateway</html>"},
  };
  for (const Case& c : cases) {
    const TerminalReply r = ask(test::httpReply(c.status, c.body));
    EXPECT_EQ(r.ok, c.ok) << c.body;
    // However bad the body, a reply did arrive, so it must not be mistaken for a lost connection.
    EXPECT_FALSE(r.noConnection);
    EXPECT_EQ(r.httpStatus, c.status);
    EXPECT_EQ(r.statusCode, c.statusCode) << c.body;
    EXPECT_EQ(r.errorMessage, c.error) << c.body;
  }
  const TerminalReply withData =
      ask(test::httpReply(400, R"({"statusCode":1,"data":{"message":"m"}})"));
  EXPECT_EQ(withData.data.memberText(u"message"), u"m");  // details kept on errors too
  // A reply without data leaves a JSON null here, so a caller can tell it from an object that is
  // present.
  EXPECT_EQ(ask(test::httpReply(200, R"({"statusCode":0})")).data.type, JsonType::Null);
}

// Of the 1000 characters sent, exactly 300 are quoted, with no ellipsis after them.
TEST_F(TerminalClientTest, AnUnusableBodyIsQuotedAtMost300Units) {
  const TerminalReply r = ask(test::httpReply(200, std::string(1000, 'x')));
  EXPECT_EQ(r.errorMessage,
            u"Некорректный ответ терминала Orvela (HTTP 200): " + std::u16string(300, u'x'));
}

// With no reply there is no HTTP status, so it reads 0 and the code -1. The transport's own reason
// is appended after the address and port. The log shows the parameter as "p 1", unencoded, to stay
// readable.
TEST_F(TerminalClientTest, NoReplyAtAll) {
  HttpResponse none;
  none.error = u"не удалось подключиться (терминал выключен, другой IP или другая сеть)";
  const TerminalReply r = ask(none, {{"processId", u"p 1"}});
  EXPECT_TRUE(r.noConnection);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.httpStatus, 0);
  EXPECT_EQ(r.statusCode, -1);
  EXPECT_EQ(r.errorMessage,
            u"Нет связи с терминалом Orvela (192.168.1.10:8080): не удалось подключиться "
            u"(терминал выключен, другой IP или другая сеть)");
  EXPECT_NE(test::logText().find("  → GET /v2/status?processId=p 1  ✗ не удалось подключиться"),
            std::string::npos);
}

// Only a failure that showed another key is told as a changed key; the key seen is reported
// whatever the outcome, for registration to keep.
TEST_F(TerminalClientTest, TheTerminalsKey) {
  // Here a is the key the request expects and b stands for a changed one.
  const std::string a(64, 'a'), b(64, 'b');
  HttpResponse answered = test::httpReply(200, R"({"statusCode":0})");
  answered.pin = a;
  TerminalReply r = ask(answered);
  EXPECT_EQ(r.pin, a);
  EXPECT_TRUE(r.ok);
  // No key was expected, so none reaches the transport, yet the key seen is still handed back in
  // the reply.
  EXPECT_EQ(env.sent.at(0).target.pin, "");

  // A key changed at the handshake stopped the request; one changed in a renegotiation after
  // the request went did not, and the text says so.
  HttpResponse broken;
  broken.error = u"соединение разорвано";
  // Six combinations: no key seen, the expected one or another, each before and after the request
  // may have gone. Only b counts as a changed key; an empty one is an ordinary lost connection.
  for (const bool sent : {false, true}) {
    for (const std::string& seen : {std::string(), a, b}) {
      SCOPED_TRACE(std::string(sent ? "sent, " : "not sent, ") + seen.substr(0, 1));
      broken.pin = seen;
      broken.mayHaveSent = sent;
      // The lambda copies broken, so the script has to be installed again after each change to its
      // key or its sent flag.
      env.useTransport([broken](const test::TestEnv::SentRequest&) { return broken; });
      r = request(client, "/v2/status", {}, u"", u"", 15000, a);
      EXPECT_TRUE(r.noConnection);
      EXPECT_EQ(r.pin, seen);
      EXPECT_EQ(r.mayHaveSent, sent);
      const std::u16string expected =
          seen != b ? u"Нет связи с терминалом Orvela"
          : sent    ? u"Сертификат терминала Orvela (192.168.1.10:8080) изменился во время обмена "
                      u"— ответ не принят, но запрос мог дойти до терминала.\n"
                    : u"Сертификат терминала Orvela (192.168.1.10:8080) изменился — запрос не "
                      u"отправлен.\n";
      // Only the start is compared, because the transport's reason may follow. Searching backwards
      // from position 0 can match nowhere but there.
      EXPECT_EQ(r.errorMessage.rfind(expected, 0), 0u) << toUtf8(r.errorMessage);
    }
    // The log is not cleared between the two passes, so each looks for the ending that belongs to
    // it.
    EXPECT_NE(test::logText().find(sent ? "; запрос мог дойти до терминала, ответ не принят\r\n"
                                        : "; запрос не отправлен\r\n"),
              std::string::npos);
  }
}

// The log keeps more of a body than an error text does: 5000 characters are cut to 2000 and an
// ellipsis, then CR LF.
TEST_F(TerminalClientTest, LogLineOfAReply) {
  ask(test::httpReply(200, R"({"statusCode":0})"), {{"processId", u"42"}});
  EXPECT_NE(
      test::logText().find("  → GET /v2/status?processId=42  ← HTTP 200 {\"statusCode\":0}\r\n"),
      std::string::npos);
  test::clearLog();
  ask(test::httpReply(200, std::string(5000, 'y')));
  EXPECT_NE(test::logText().find("← HTTP 200 " + std::string(2000, 'y') + "…\r\n"),
            std::string::npos);
}

// The length decides how much is shown. The six characters of "abcdef" become three asterisks, as
// four of them would give away most of the token; the seven of "abcdefg" show the first four and
// an ellipsis.
TEST_F(TerminalClientTest, RefreshTokenInTheQueryIsMasked) {
  ask(test::httpReply(200, R"({"statusCode":0})"),
      {{"name", u"Kassa1"}, {"refreshToken", u"abcdef"}});
  ask(test::httpReply(200, R"({"statusCode":0})"), {{"refreshToken", u"abcdefg"}});
  const std::string log = test::logText();
  EXPECT_NE(log.find("→ GET /v2/status?name=Kassa1&refreshToken=***  "), std::string::npos);
  EXPECT_NE(log.find("→ GET /v2/status?refreshToken=abcd…  "), std::string::npos);
  EXPECT_EQ(log.find("abcdefg"), std::string::npos);
}

// Whatever the terminal answers, neither the tokens sent nor the tokens received are ever
// written whole to the log or into an error text.
TEST_F(TerminalClientTest, TokensNeverAppearWhole) {
  const std::string access = "ACCESS-0123456789", refresh = "REFRESH-9876543210";
  const std::string sentAccess = "SENTACCESS-55555", sentRefresh = "SENTREFRESH-7777";
  // Tokens come back as proper fields, at the top level, inside an error text, in a body that is
  // not JSON, under a key in other capitals, and in JSON that breaks off. The last cannot be
  // parsed, so masking must not depend on a successful parse.
  const std::string bodies[] = {
      R"({"statusCode":0,"data":{"accessToken":")" + access + R"(","refreshToken":")" + refresh +
          R"(","expirationDate":"2030-01-01 10:00:00"}})",
      R"({"statusCode":0,"accessToken":")" + access + R"("})",
      R"({"statusCode":1,"errorText":"bad token )" + sentAccess + R"("})",
      R"({"statusCode":1,"errorText":"stale )" + sentRefresh + R"("})",
      "not json " + sentAccess + " " + sentRefresh,
      R"({"statusCode":0,"data":{"AccessToken":")" + access + R"("})",
      R"({"statusCode":0,"data":{"accessToken":")" + access,  // cut short
  };
  std::u16string errors;
  for (const std::string& body : bodies) {
    // The same body is tried as a success and as a failure, since the two take different paths to
    // the error text.
    for (int status : {200, 401}) {
      const TerminalReply r =
          ask(test::httpReply(status, body), {{"refreshToken", toWide(sentRefresh)}},
              toWide(sentAccess), u"T-1");
      errors += r.errorMessage + u"\n";
    }
  }
  // Log and error texts are searched as one string, so a token leaking into either fails the test.
  const std::string log = test::logText() + toUtf8(errors);
  for (const std::string& token : {access, refresh, sentAccess, sentRefresh}) {
    EXPECT_EQ(log.find(token), std::string::npos) << token;
  }
  // Only the token fields are replaced; the expiry beside them stays readable.
  EXPECT_NE(log.find("{…токены…, expirationDate: 2030-01-01 10:00:00}"), std::string::npos);
}

// Replies that echo a token as the terminal's own text may hold it: JSON-escaped, percent-
// encoded, a character at a time in either form, and where a cut of the shown body falls
// inside it. No eight characters of any token, in any of these forms, reach the log or an
// error text.
TEST_F(TerminalClientTest, EchoedTokensAreHiddenInEveryFormBeforeAnythingIsCut) {
  // Both tokens contain a slash and a plus, the characters that JSON or URL escaping would change.
  const std::string access = "Ab3/+def9GHij0klMNop", refresh = "Rf7/+Zq2WxYv8UtSrQpO";
  // Each character as printf writes it with the pattern: "\\u%04X" for JSON, "%%%02X" for URLs.
  const auto escaped = [](const std::string& t, const char* pattern) {
    std::string out;
    char unit[8];
    for (char c : t) {
      std::snprintf(unit, sizeof unit, pattern, c);
      out += unit;
    }
    return out;
  };
  // JSON lets a slash be written with a backslash before it, so a token may come back that way
  // with nothing else changed.
  const auto slashEscaped = [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
  };
  const char* const kForms[] = {"\\u%04X", "\\u%04x", "%%%02X", "%%%02x"};
  const auto mixed = [&](const std::string& t) {  // each character in a form of its own
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      const std::string c = t.substr(i, 1);
      out += i % 3 == 0 ? c : escaped(c, kForms[i % 3 == 1 ? 0 : 3]);
    }
    return out;
  };
  // Every form of a token the terminal may echo.
  const auto formsOf = [&](const std::string& t) {
    std::vector<std::string> forms = {t, slashEscaped(t)};
    for (const char* pattern : kForms) forms.push_back(escaped(t, pattern));
    return forms;
  };
  std::vector<std::string> forms;
  for (const std::string& t : {access, refresh}) {
    for (const std::string& form : formsOf(t)) forms.push_back(form);
    forms.push_back(mixed(t));
  }
  std::u16string errors;
  for (const std::string& form : forms) {
    // At the start, across the error text's cut (300) and across the log's (2000).
    for (size_t at : {size_t{0}, size_t{290}, size_t{1990}}) {
      const std::string head = R"({"statusCode":400,"errorText":")";
      // Pads so that the token starts at offset at in the body: head is 31 characters long, so 290
      // needs 259 dots. The comparison keeps the unsigned subtraction from wrapping when at is 0.
      const std::string pad(at > head.size() ? at - head.size() : 0, '.');
      const std::string body = head + pad + form + R"("})";
      for (int status : {200, 400}) {
        const TerminalReply r = ask(test::httpReply(status, body),
                                    {{"refreshToken", toWide(refresh)}}, toWide(access), u"T-1");
        errors += r.errorMessage + u"\n";
      }
      // Not JSON: not shown at all.
      const TerminalReply r = ask(test::httpReply(400, "<p>" + pad + form + "</p>"),
                                  {{"refreshToken", toWide(refresh)}}, toWide(access), u"T-1");
      // The marker replaces the body, since text that is not JSON and holds a token of the request
      // is withheld whole.
      EXPECT_NE(r.errorMessage.find(u"[не JSON, с токеном запроса: "), std::u16string::npos);
      errors += r.errorMessage + u"\n";
    }
  }
  const std::string seen = test::logText() + toUtf8(errors);
  for (const std::string& t : {access, refresh}) {
    for (const std::string& form : formsOf(t)) {
      // Slides an eight-character window over each form, 13 positions for a plain 20-character
      // token, so a fragment left by a cut is caught as well as a whole token.
      for (size_t i = 0; i + 8 <= form.size(); ++i) {
        EXPECT_EQ(seen.find(form.substr(i, 8)), std::string::npos) << form.substr(i, 8);
      }
    }
  }
  EXPECT_NE(seen.find("Ab3/…"), std::string::npos);  // what is shown instead
}

// A body that came cut short is no reply, even when what came parses.
TEST_F(TerminalClientTest, ABodyCutShortIsAnUnreadableReply) {
  // The body is complete JSON with statusCode 0, so the truncated flag alone must turn it into a
  // failure. The connection still counts as made, because a status arrived.
  HttpResponse cut = test::httpReply(200, R"({"statusCode":0,"data":{}})");
  cut.truncated = true;
  const TerminalReply r = ask(cut);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.noConnection);
  EXPECT_EQ(r.errorMessage, u"Некорректный ответ терминала Orvela (HTTP 200): ответ пришёл не "
                            u"полностью: {\"statusCode\":0,\"data\":{}}");
  // The log puts the reason after the body, while the error text above puts it first.
  EXPECT_NE(test::logText().find("← HTTP 200 {\"statusCode\":0,\"data\":{}}  ✗ ответ пришёл не "
                                 "полностью\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orvela
