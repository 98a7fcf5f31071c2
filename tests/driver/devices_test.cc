// Devices, the connection test's early answers, and the methods that never reach the terminal.
#include "driver/devices.h"

#include <gtest/gtest.h>

#include "core/acquiring_driver.h"
#include "driver/additional_actions.h"
#include "driver/terminal_parameters.h"
#include "operations/device_settings.h"
#include "operations/runner.h"
#include "support/test_env.h"
#include "terminal/terminal_client.h"
#include "terminal/terminal_texts.h"

namespace orvela {
namespace {

// The stub transport counts each request and answers with a default HttpResponse, so a test that
// ends with contacted at 0 has shown that its calls were settled without the terminal.
class DevicesTest : public ::testing::Test {
 protected:
  // The environment and its log are shared by the tests, so the log is emptied here; otherwise a
  // line searched for could come from an earlier test.
  void SetUp() override {
    test::clearLog();
    env.useTransport([this](const test::TestEnv::SentRequest&) {
      ++contacted;
      return HttpResponse{};
    });
  }
  // The transport's lambda captured this fixture. Left installed, it would have the shared
  // environment call into a destroyed object.
  void TearDown() override { env.useTransport(nullptr); }

  // The other settings keep their defaults, which is why the log line in OpenCountsOnlySuccesses
  // shows port 8080.
  DriverSettings withAddress(const std::u16string& address) {
    DriverSettings s;
    s.address = address;
    return s;
  }

  test::TestEnv& env = test::testEnv();
  AcquiringDriver driver;
  int contacted = 0;
};

// Walks through the places settings can come from: the current settings when nothing is open, the
// one open device whatever id is asked for, and the device with that id once there are two.
TEST_F(DevicesTest, ResolveDevice) {
  DriverSettings s;
  EXPECT_FALSE(resolveDevice(driver, u"5", &s));  // nothing open, no address
  EXPECT_EQ(driver.lastErrorText, u"Устройство не подключено (ID 5).");

  driver.settings = withAddress(u"10.0.0.1");
  EXPECT_TRUE(resolveDevice(driver, u"5", &s));  // the current settings
  EXPECT_EQ(s.address, u"10.0.0.1");

  std::u16string id;
  ASSERT_TRUE(openDevice(driver, &id));
  // With the current address gone, the success below can come only from the open device. It also
  // shows that openDevice stored settings of its own, which later changes to driver.settings don't
  // reach.
  driver.settings.address.clear();
  EXPECT_TRUE(resolveDevice(driver, u"anything", &s));  // the one open device
  EXPECT_EQ(s.address, u"10.0.0.1");

  // With two devices open, an unknown id no longer falls back to one of them: "2" is found by its
  // id and "3" fails.
  driver.devices[u"2"] = withAddress(u"10.0.0.2");
  EXPECT_TRUE(resolveDevice(driver, u"2", &s));
  EXPECT_EQ(s.address, u"10.0.0.2");
  EXPECT_FALSE(resolveDevice(driver, u"3", &s));
  EXPECT_EQ(contacted, 0);
}

// The first open fails for want of an address and empties the id it was given. The next one still
// gets "1", so a failed attempt uses up no number.
TEST_F(DevicesTest, OpenCountsOnlySuccesses) {
  std::u16string id = u"stale";
  EXPECT_FALSE(openDevice(driver, &id));
  EXPECT_EQ(id, u"");
  driver.settings = withAddress(u"10.0.0.1");
  ASSERT_TRUE(openDevice(driver, &id));
  EXPECT_EQ(id, u"1");
  EXPECT_NE(test::logText().find(
                "  Open: устройство 1, терминал 10.0.0.1:8080, касса «Kassa1», токен НЕТ (нужна "
                "регистрация)\r\n"),
            std::string::npos);
}

// The address is checked before the registration, and either answer comes from the settings alone.
// The old details are emptied even though the test fails early.
TEST_F(DevicesTest, DeviceTestWithoutAddressOrRegistrationAsksNothing) {
  std::u16string description, details = u"old";
  EXPECT_FALSE(deviceTest(driver, &description, &details));
  EXPECT_EQ(description, u"Не указан IP-адрес терминала.");
  EXPECT_EQ(details, u"");
  // driver.settings still has no address here, so the address in the message proves that the
  // device's settings were taken.
  driver.devices[u"1"] = withAddress(u"10.9.9.9");  // the only device is tested
  EXPECT_FALSE(deviceTest(driver, &description, &details));
  EXPECT_EQ(description,
            u"Касса «Kassa1» не зарегистрирована на терминале 10.9.9.9.\nВыполните действие "
            u"«Зарегистрировать кассу на терминале».");
  EXPECT_EQ(driver.lastErrorCode, 1);
  EXPECT_EQ(contacted, 0);
}

// Ids are text and sort character by character: "10", "2", "9". With "9" and "10" open, the last
// is "9" and its yes wins; with "9" erased, the last is "2" and the answer is no. With no device
// open, the current settings decide.
TEST_F(DevicesTest, PrintSlipFollowsTheLastDeviceInIdOrder) {
  driver.settings.printSlipOnTerminal = false;
  EXPECT_FALSE(printSlipOnTerminal(driver));
  DriverSettings yes, no;
  no.printSlipOnTerminal = false;
  driver.devices[u"9"] = yes;
  driver.devices[u"10"] = no;
  EXPECT_TRUE(printSlipOnTerminal(driver));  // "9" sorts after "10"
  driver.devices[u"2"] = no;
  driver.devices.erase(u"9");
  EXPECT_FALSE(printSlipOnTerminal(driver));
  const std::string log = test::logText();
  EXPECT_NE(log.find("  ПечатьКвитанцийНаТерминале: нет\r\n"), std::string::npos);
  EXPECT_NE(log.find("  ПечатьКвитанцийНаТерминале: да\r\n"), std::string::npos);
}

// A missing registration is no error here: the call succeeds and gives an empty TerminalID.
TEST_F(DevicesTest, TerminalParametersOfAnUnregisteredRegister) {
  driver.settings = withAddress(u"10.7.7.7");
  std::u16string xml;
  EXPECT_TRUE(terminalParameters(driver, u"1", &xml));
  // rfind with position 0 can match only at the very start, so this is a prefix test; the
  // attributes after ShortSlip are left unchecked.
  EXPECT_EQ(
      xml.rfind(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TerminalParameters TerminalID=\"\" "
                u"PrintSlipOnTerminal=\"true\" ShortSlip",
                0),
      0u);
  EXPECT_EQ(contacted, 0);
}

// A port that is no TCP port used to be cut to 16 bits and reach another port than the log
// named. Wherever the settings are used, it is refused with a text that names it, and
// nothing is sent.
TEST_F(DevicesTest, APortOutsideTheTcpRangeIsRefusedAndNothingIsSent) {
  // The wording is pinned once here, since the checks below compare against portRangeText itself
  // and would follow a change in it.
  EXPECT_EQ(portRangeText(101931),
            u"Порт терминала Orvela указан неверно: 101931. Допустимы значения от 1 до 65535 — "
            u"исправьте порт в параметрах оборудования.");
  // 65536 is the first value past the range and would become 0 in 16 bits; 101931 would become
  // 36395, which looks like an ordinary port.
  for (const int32_t port : {65536, 101931}) {
    SCOPED_TRACE(port);
    // Each port gets a new driver, so no device or error text from the previous pass can satisfy a
    // check.
    AcquiringDriver d;
    d.settings = withAddress(u"10.0.0.1");
    d.settings.port = port;
    std::u16string id, description, details;
    EXPECT_FALSE(openDevice(d, &id));
    EXPECT_EQ(d.lastErrorText, portRangeText(port));
    EXPECT_TRUE(d.devices.empty());
    EXPECT_FALSE(prepareOperation(d, d.settings));  // what every card operation goes through
    EXPECT_EQ(d.lastErrorText, portRangeText(port));
    // What never contacts the terminal is not refused for it.
    std::u16string xml;
    EXPECT_TRUE(terminalParameters(d, u"", &xml));
    EXPECT_TRUE(settlement(d, u"", &xml));
    EXPECT_FALSE(deviceTest(d, &description, &details));
    EXPECT_EQ(description, portRangeText(port));
    for (const char16_t* action : {u"Register", u"CheckConnection", u"CheckPending"}) {
      EXPECT_FALSE(doAdditionalAction(d, action));
      EXPECT_EQ(d.lastErrorText, portRangeText(port));
    }
  }
  // The request core refuses it too, whoever asks.
  TerminalClient client;
  client.address = u"10.0.0.1";
  // This is 73616, whose low 16 bits are 8080, so a shortened port would look right. The expected
  // message names the full number.
  client.port = 8080 + 65536;
  const TerminalReply reply = request(client, "/v2/deviceinfo", {}, u"", u"", 1000);
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.mayHaveSent);
  EXPECT_EQ(reply.errorMessage, portRangeText(8080 + 65536));
  EXPECT_EQ(contacted, 0);
}

}  // namespace
}  // namespace orvela
