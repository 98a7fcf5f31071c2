// Devices, the connection test's early answers, and the methods that never reach the terminal.
#include "driver/devices.h"

#include <gtest/gtest.h>

#include "driver/terminal_parameters.h"
#include "frame/acquiring_driver.h"
#include "support/test_env.h"

namespace orvela {
namespace {

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearLog();
    env.useTransport([this](const test::TestEnv::SentRequest&) {
      ++contacted;
      return HttpResponse{};
    });
  }
  void TearDown() override { env.useTransport(nullptr); }

  DriverSettings withAddress(const std::u16string& address) {
    DriverSettings s;
    s.address = address;
    return s;
  }

  test::TestEnv& env = test::testEnv();
  AcquiringDriver driver;
  int contacted = 0;
};

TEST_F(DevicesTest, ResolveDevice) {
  DriverSettings s;
  EXPECT_FALSE(resolveDevice(driver, u"5", &s));  // nothing open, no address
  EXPECT_EQ(driver.lastErrorText, u"Устройство не подключено (ID 5).");

  driver.settings = withAddress(u"10.0.0.1");
  EXPECT_TRUE(resolveDevice(driver, u"5", &s));  // the current settings
  EXPECT_EQ(s.address, u"10.0.0.1");

  std::u16string id;
  ASSERT_TRUE(openDevice(driver, &id));
  driver.settings.address.clear();
  EXPECT_TRUE(resolveDevice(driver, u"anything", &s));  // the one open device
  EXPECT_EQ(s.address, u"10.0.0.1");

  driver.devices[u"2"] = withAddress(u"10.0.0.2");
  EXPECT_TRUE(resolveDevice(driver, u"2", &s));
  EXPECT_EQ(s.address, u"10.0.0.2");
  EXPECT_FALSE(resolveDevice(driver, u"3", &s));
  EXPECT_EQ(contacted, 0);
}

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

TEST_F(DevicesTest, DeviceTestWithoutAddressOrRegistrationAsksNothing) {
  std::u16string description, details = u"old";
  EXPECT_FALSE(deviceTest(driver, &description, &details));
  EXPECT_EQ(description, u"Не указан IP-адрес терминала.");
  EXPECT_EQ(details, u"");
  driver.devices[u"1"] = withAddress(u"10.9.9.9");  // the only device is tested
  EXPECT_FALSE(deviceTest(driver, &description, &details));
  EXPECT_EQ(description,
            u"Касса «Kassa1» не зарегистрирована на терминале 10.9.9.9.\nВыполните действие "
            u"«Зарегистрировать кассу на терминале».");
  EXPECT_EQ(driver.lastErrorCode, 1);
  EXPECT_EQ(contacted, 0);
}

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

TEST_F(DevicesTest, TerminalParametersOfAnUnregisteredRegister) {
  driver.settings = withAddress(u"10.7.7.7");
  std::u16string xml;
  EXPECT_TRUE(terminalParameters(driver, u"1", &xml));
  EXPECT_EQ(
      xml.rfind(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TerminalParameters TerminalID=\"\" "
                u"PrintSlipOnTerminal=\"true\" ShortSlip",
                0),
      0u);
  EXPECT_EQ(contacted, 0);
}

}  // namespace
}  // namespace orvela
