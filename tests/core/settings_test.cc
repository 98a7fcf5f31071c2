/*
 * Pins how setting texts become DriverSettings values: the defaults, the parsing of booleans and
 * integers, and the escaping of XML text. The fixture tests go through setParameter on a driver
 * and check the resulting fields, the last error and the exchange log. That log is shared by the
 * whole process, so the tests that touch it clear it and put its settings back.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/acquiring_driver.h"
#include "platform/exchange_log.h"
#include "support/test_env.h"

namespace orvela {
namespace {

// GoogleTest makes a new fixture for each test, so every test starts with a fresh driver; only the
// log outlives it and needs clearing on both sides.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clearLog(); }
  void TearDown() override { test::clearLog(); }
  AcquiringDriver driver;
};

TEST(Settings, Defaults) {
  DriverSettings s;
  EXPECT_EQ(s.address, u"");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.cashboxName, u"Kassa1");
  EXPECT_TRUE(s.printSlipOnTerminal);
  EXPECT_TRUE(s.showStatusWindow);
  EXPECT_EQ(s.waitTimeout, 300);
  EXPECT_TRUE(s.logEnabled);
  EXPECT_EQ(s.logPath, u"");
}

TEST(Settings, ParseBool) {
  for (const char16_t* yes : {u"ДА", u"да", u" true ", u"TRUE", u"1", u"yes", u"Истина"}) {
    EXPECT_TRUE(parseBool(yes));
  }
  // Only whole known words count as true: "y" is not taken for "yes", nor "1.0" for "1".
  for (const char16_t* no : {u"0", u"нет", u"false", u"", u"on", u"y", u"1.0"}) {
    EXPECT_FALSE(parseBool(no));
  }
}

TEST(Settings, ParseInt) {
  struct Case {
    std::u16string text;
    int32_t fallback, result;
  };
  // Fractions round to the nearest integer with halves away from zero (-2.5 gives -3), trailing
  // letters are ignored, and 1e12 is held at the int32 maximum. The fallback serves only text
  // without a usable number, so "0" gives 0 and not 5.
  const Case cases[] = {{u"9000.6", 1, 9001}, {u"12ab", 1, 12},    {u"abc", 8080, 8080},
                        {u"", 300, 300},      {u"  -2.5 ", 0, -3}, {u"1e12", 0, 2147483647},
                        {u"nan", 7, 7},       {u"0", 5, 0}};
  for (const Case& c : cases) EXPECT_EQ(parseInt(c.text, c.fallback), c.result);
}

TEST_F(SettingsTest, EachKeyInAnyCase) {
  setParameter(driver, u"ADDRESS", u" 192.168.1.10 ");
  setParameter(driver, u"Port", u"9000.6");
  setParameter(driver, u"cashboxname", u" Касса 1 ");
  setParameter(driver, u"PrintSlipOntTerminal", u"нет");
  setParameter(driver, u"ShowStatusWindow", u"false");
  setParameter(driver, u"WaitTimeout", u"600");
  setParameter(driver, u"LogPath", u" C:/logs ");
  // A reference, so the change made by the last setParameter call below is seen through it as
  // well.
  const DriverSettings& s = driver.settings;
  EXPECT_EQ(s.address, u"192.168.1.10");
  EXPECT_EQ(s.port, 9001);
  EXPECT_EQ(s.cashboxName, u"Касса 1");
  EXPECT_FALSE(s.printSlipOnTerminal);
  EXPECT_FALSE(s.showStatusWindow);
  EXPECT_EQ(s.waitTimeout, 600);
  EXPECT_EQ(s.logPath, u"C:/logs");
  setParameter(driver, u"printsliponterminal", u"да");
  EXPECT_TRUE(s.printSlipOnTerminal);
}

TEST_F(SettingsTest, LimitsAndFallbacks) {
  struct Case {
    const char16_t* key;
    const char16_t* value;
    int32_t port, timeout;
  };
  const Case cases[] = {{u"port", u"0", 8080, 300},         {u"port", u"-1", 8080, 300},
                        {u"port", u"abc", 8080, 300},       {u"port", u"", 8080, 300},
                        {u"waittimeout", u"30", 8080, 60},  {u"waittimeout", u"abc", 8080, 300},
                        {u"waittimeout", u"600", 8080, 600}};
  for (const Case& c : cases) {
    // 1234 is neither the default nor an expected result, so a port that fell back to 8080 can be
    // told from one left untouched.
    driver.settings.port = 1234;
    driver.settings.waitTimeout = 300;
    setParameter(driver, c.key, c.value);
    // Rows for the timeout must leave the port at 1234; their port column is not used.
    EXPECT_EQ(driver.settings.port, std::u16string(c.key) == u"port" ? c.port : 1234);
    EXPECT_EQ(driver.settings.waitTimeout, c.timeout);
  }
  setParameter(driver, u"CashboxName", u"   ");
  EXPECT_EQ(driver.settings.cashboxName, u"Kassa1");
}

TEST_F(SettingsTest, UnknownKeysAreLoggedSilentKeysAreNot) {
  // An error is set beforehand to show that setParameter clears it and returns true even for a key
  // it does not know.
  driver.setLastError(u"прежняя", 1);
  EXPECT_TRUE(setParameter(driver, u"Foo", u"bar"));
  EXPECT_EQ(driver.lastErrorCode, 0);
  EXPECT_EQ(driver.lastErrorText, u"");
  EXPECT_TRUE(setParameter(driver, u"ВЕСТИЖУРНАЛ", u"да"));
  for (const char16_t* key : {u"EquipmentType", u"ID", u"Name"}) setParameter(driver, key, u"x");
  const std::string log = test::logText();
  EXPECT_NE(log.find("  SetParameter: неизвестный параметр Foo = bar\r\n"), std::string::npos);
  EXPECT_NE(log.find("  SetParameter: неизвестный параметр ВЕСТИЖУРНАЛ = да\r\n"),
            std::string::npos);
  // These keys are accepted without a log line. "ID" is searched with spaces around it, as it
  // would stand in "параметр ID = x".
  EXPECT_EQ(log.find("EquipmentType"), std::string::npos);
  EXPECT_EQ(log.find(" ID "), std::string::npos);
  EXPECT_EQ(driver.settings.logEnabled, true);
}

TEST_F(SettingsTest, LogSettingsTakeEffectAtOnce) {
  const std::u16string dir = test::freshDirectory("logpath") + u"/журнал";
  setParameter(driver, u"LogPath", dir);
  EXPECT_EQ(ExchangeLog::instance().directory(), dir);
  setParameter(driver, u"LogEnabled", u"false");
  ExchangeLog::instance().write(u"не пишется");
  EXPECT_EQ(test::readFile(test::logFile()), "");
  // Besides checking that an empty path leads back to the Env's own log directory, these two calls
  // undo the changes to the shared log, which would otherwise carry over into later tests.
  setParameter(driver, u"LogEnabled", u"true");
  setParameter(driver, u"LogPath", u"");
  EXPECT_EQ(ExchangeLog::instance().directory(), test::testEnv().root() + u"/logs");
}

TEST(Settings, XmlEscape) {
  // CR LF becomes a single &#10;, just as a lone LF does, and the apostrophe stays as it is.
  EXPECT_EQ(xmlEscape(u"a&b<c>d\"e'f\ng\r\nh"), u"a&amp;b&lt;c&gt;d&quot;e'f&#10;g&#10;h");
}

}  // namespace
}  // namespace orvela
