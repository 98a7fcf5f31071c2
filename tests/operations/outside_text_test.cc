// Text from the terminal passes one gate before it reaches the journal, the token file, the
// exchange log, XML or the host. What the driver keys on or sends back (a processId, the
// terminal's ID, a token) is refused when it holds a control character; every other text
// keeps its place with U+FFFD for the character. A payment that went through with an odd RRN
// is still a payment that went through, and nothing the terminal sends can void, forge or
// spoil a line of the driver's files.
#include "support/outside_text.h"

#include <gtest/gtest.h>

#include "driver/terminal_parameters.h"
#include "journal/journal.h"
#include "operations/operations_fixture.h"
#include "operations/runner.h"
#include "terminal/registration.h"
#include "terminal/tokens.h"

namespace orvela {
namespace {

using test::started;
using test::state;

// What a terminal may put in a text, as a JSON escape, and what the driver keeps of it.
struct Odd {
  const char* name;
  std::string json;      // inside a JSON string
  std::u16string clean;  // what the driver keeps
  bool control;          // refused where the driver keys on the text
};
const Odd kOdd[] = {
    {"NUL", "\\u0000", u"\uFFFD", true},
    {"U+0001", "\\u0001", u"\uFFFD", true},
    {"CR LF", "\\r\\n", u"\uFFFD\uFFFD", true},
    {"DEL", "\\u007f", u"\uFFFD", true},
    {"lone surrogate", "\\ud800", u"\uFFFD", true},
    {"bar", "|", u"|", false},
};

class OutsideTextTest : public test::OperationsTest {
 protected:
  bool pay(int64_t amount) {
    return prepareOperation(driver, driver.settings) &&
           runOperation(driver, driver.settings, false, amount, u"", u"", &result);
  }
  // The journal file holds no byte below 0x20 but its TABs and LFs.
  static void expectPlainJournal() {
    for (char c : test::readFile(journalPath())) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
          << "byte " << static_cast<int>(c) << " in the journal";
    }
  }
  OperationStatus result;
};

// An RRN, a method and an error text pass with their odd characters replaced: the payment
// is the host's, its journal line readable, and the next check finds nothing to report.
TEST_F(OutsideTextTest, PassedTextsKeepTheirPlaceWithTheCharacterReplaced) {
  for (const Odd& odd : kOdd) {
    SCOPED_TRACE(odd.name);
    TearDown();
    SetUp();
    on("/v2/payment", {started("P-1")});
    on("/v2/status",
       {state("success", "Completed",
              R"("chequeInfo":{"method":"card","type":"payment","amount":"1500","rrn":"7068)" +
                  odd.json + R"(1885","date":"16.12.2025 11:41:14"})")});
    ASSERT_TRUE(pay(1500)) << toUtf8(driver.lastErrorText);
    const std::u16string rrn = u"7068" + odd.clean + u"1885";
    EXPECT_EQ(result.transactionId, rrn);
    EXPECT_EQ(readJournal().back().transactionId, rrn);
    EXPECT_EQ(readJournal().back().status, u"success");
    expectPlainJournal();
    env.sent.clear();
    EXPECT_TRUE(prepareOperation(driver, driver.settings)) << toUtf8(driver.lastErrorText);
    EXPECT_TRUE(env.notices.empty());

    // A refused start's error text.
    on("/v2/payment", {test::reply(400, R"({"statusCode":106,"errorText":"Blocked)" + odd.json +
                                            R"(","data":{"message":"m)" + odd.json + R"("}})")});
    EXPECT_FALSE(pay(700));
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    EXPECT_EQ(
        driver.lastErrorText.rfind(u"Терминал Orvela вернул ошибку (HTTP 400, код 106): Blocked" +
                                       odd.clean + u": m" + odd.clean + u"\n",
                                   0),
        0u)
        << toUtf8(driver.lastErrorText);
    // The exchange log keeps every reply on its own line.
    const std::string log = test::logText();
    EXPECT_EQ(log.find("Blocked\r"), std::string::npos);
    EXPECT_EQ(log.find(std::string("Blocked") + '\x01'), std::string::npos);
  }
}

// A processId the driver would journal, ask about and send back is refused with its control
// character: the start may have been taken, so the outcome is unknown and the next check
// tells of it; nothing of the odd identifier reaches the journal.
TEST_F(OutsideTextTest, AProcessIdWithAControlCharacterIsAnUnreadableReply) {
  for (const Odd& odd : kOdd) {
    SCOPED_TRACE(odd.name);
    TearDown();
    SetUp();
    on("/v2/payment", {R"({"statusCode":0,"data":{"processId":"P)" + odd.json + R"(1"}})"});
    on("/v2/status", {state("success", "Completed", test::cardCheque())});
    EXPECT_EQ(pay(1500), !odd.control);
    expectPlainJournal();
    if (!odd.control) continue;
    EXPECT_EQ(driver.lastErrorCode, kOutcomeUnknown);
    EXPECT_NE(driver.lastErrorText.find(u"в идентификаторе операции (processId) недопустимые "
                                        u"символы"),
              std::u16string::npos);
    EXPECT_EQ(count("/v2/status"), 0);
    EXPECT_EQ(startLines().back(), "<start>\tpayment\t1500\t\t\tunanswered\t\t10.0.0.5");
    EXPECT_FALSE(prepareOperation(driver, driver.settings));
    EXPECT_EQ(driver.lastErrorText.rfind(u"ВНИМАНИЕ! Терминал Orvela мог провести операции, на "
                                         u"запуск которых касса не получила ответа:",
                                         0),
              0u);
  }
}

// At registration, a token or a terminal ID with a control character is refused with a
// clear text, and the token file is left as it was: no line of it can be forged.
TEST_F(OutsideTextTest, RegistrationRefusesATokenOrTerminalIdWithAControlCharacter) {
  for (const bool inToken : {true, false}) {
    for (const Odd& odd : kOdd) {
      SCOPED_TRACE(testing::Message() << (inToken ? "token, " : "terminal ID, ") << odd.name);
      TearDown();
      SetUp();
      const std::string before = test::readFile(tokenFilePath(clientFor(driver.settings)));
      const std::string token = inToken ? "NEW" + odd.json + "accessToken=FORGED" : "NEW";
      const std::string id = inToken ? "OSP9" : "OSP9" + odd.json + "accessToken=FORGED";
      on("/v2/register", {R"({"statusCode":0,"data":{"accessToken":")" + token +
                          R"(","refreshToken":"R2","expirationDate":"2030-01-01 10:00:00"}})"});
      on("/v2/deviceinfo", {R"({"statusCode":0,"data":{"terminalId":")" + id + R"("}})"});
      const TerminalReply reply = registerCashbox(clientFor(driver.settings), 1000);
      EXPECT_EQ(reply.ok, !odd.control) << toUtf8(reply.errorMessage);
      const std::string after = test::readFile(tokenFilePath(clientFor(driver.settings)));
      if (odd.control) {
        EXPECT_EQ(reply.errorMessage.rfind(u"Регистрация не выполнена: в ", 0), 0u);
        EXPECT_EQ(after, before);
      } else {
        EXPECT_EQ(loadTokens(clientFor(driver.settings)).terminalId,
                  inToken ? u"OSP9" : u"OSP9|accessToken=FORGED");
      }
      // Whatever happened, no line of the file was forged.
      EXPECT_EQ(after.find("\naccessToken=FORGED"), std::string::npos);
    }
  }
}

// What reaches the host's XML is what XML 1.0 allows, whatever a stored text holds.
TEST_F(OutsideTextTest, TheHostsXmlHoldsNothingXmlForbids) {
  EXPECT_EQ(xmlEscape(u"a\x01"
                      u"b\x7F"
                      u"c\xD800"
                      u"d\uFFFF\t<\n\r"),
            u"a\uFFFDb\uFFFDc\uFFFDd\uFFFD\t&lt;&#10;");
  // A token file edited by hand: its terminal ID with a control character is none.
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(clientFor(driver.settings)),
                              "accessToken=A\nrefreshToken=R\nexpires=4102444800\n"
                              "terminalId=OSP\x01"
                              "9\npublicKeySha256=\n"));
  std::u16string xml;
  ASSERT_TRUE(terminalParameters(driver, u"", &xml));
  EXPECT_NE(xml.find(u"TerminalID=\"\""), std::u16string::npos) << toUtf8(xml);
}

TEST(OutsideText, CleanOneLineAndKeyTexts) {
  EXPECT_TRUE(isCleanText(u"OSP-1|a b\U0001F600"));
  for (const char16_t* text : {u"a\x00"
                               u"b",
                               u"\x1F", u"\x7F", u"\x9F", u"\xDC00", u"\xFFFE"}) {
    EXPECT_FALSE(isCleanText(std::u16string(text, text[0] == u'a' ? 3 : 1)));
  }
  EXPECT_EQ(cleanText(u"a\tb\U0001F600\xD800"), u"a\uFFFDb\U0001F600\uFFFD");
  EXPECT_EQ(oneLineText(u"line 1\r\nline 2\t\x01\U0001F600"),
            u"line 1\\r\\nline 2\\t\\u0001\U0001F600");
}

}  // namespace
}  // namespace orvela
