// Which journal lines belong to a terminal: by its key wherever it was reached, by its
// address and port where no key is known, by the address alone for lines written before
// terminals were named.
#include "journal/terminal_identity.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace orvela {
namespace {

const char kKeyA[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const char kKeyB[] = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

TerminalIdentity terminal(const std::u16string& address, int32_t port,
                          const std::u16string& terminalId, const std::string& pin) {
  TerminalIdentity t;
  t.address = address;
  t.port = port;
  t.terminalId = terminalId;
  t.pin = pin;
  return t;
}

TEST(TerminalIdentity, TheColumnNamesAddressPortTerminalAndKey) {
  EXPECT_EQ(terminalColumn(terminal(u"10.0.0.5", 8080, u"OSP00001", kKeyA)),
            u"10.0.0.5:8080#OSP00001#9f86d081884c7d65");
  EXPECT_EQ(terminalColumn(terminal(u"10.0.0.5", 8443, u"", "")), u"10.0.0.5:8443##");
  // Its parts keep to the column: no TAB, line break or "#" of their own.
  EXPECT_EQ(terminalColumn(terminal(u"a#b\tc", 1, u"T#1\n", kKeyB)),
            u"a_b c:1#T_1 #60303ae22b998861");

  EXPECT_EQ(columnAddress(u"10.0.0.5:8080#OSP00001#9f86d081884c7d65"), u"10.0.0.5");
  EXPECT_EQ(columnAddress(u"fe80::1:8080##"), u"fe80::1");
  EXPECT_EQ(columnAddress(u"10.0.0.5"), u"10.0.0.5");  // written before terminals were named
}

TEST(TerminalIdentity, WhichColumnsNameTheTerminal) {
  const TerminalIdentity here = terminal(u"10.0.0.5", 8080, u"OSP00001", kKeyA);
  struct Row {
    const char* column;
    bool matches;
    const char* why;
  };
  const Row rows[] = {
      {"10.0.0.5:8080#OSP00001#9f86d081884c7d65", true, "as this terminal writes it"},
      {"192.168.7.7:8080#OSP00001#9f86d081884c7d65", true, "same key under another address"},
      {"pos-1.local:9000#OSP00001#9f86d081884c7d65", true, "same key, another name and port"},
      {"10.0.0.5:8080##9f86d081884c7d65", true, "same key, terminal ID not known then"},
      {"10.0.0.5:8090#OSP00002#60303ae22b998861", false, "another terminal at the address"},
      {"10.0.0.5:8080#OSP00001#60303ae22b998861", false, "another key: not this terminal"},
      {"10.0.0.5:8080#OSP00009#9f86d081884c7d65", false, "same key, another terminal ID"},
      {"10.0.0.5:8080#OSP00001#", true, "no key then: address, port and ID agree"},
      {"10.0.0.5:8080##", true, "no key, no ID: address and port agree"},
      {"10.0.0.5:8090##", false, "no key: another port"},
      {"10.0.0.6:8080#OSP00001#", false, "no key: another address"},
      {"10.0.0.5", true, "written before terminals were named: by the address"},
      {"10.0.0.50", false, "another address, old form"},
      {"10.0.0.5#", false, "neither form"},
  };
  const TerminalMatch match(here);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(match.matches(row.column, true), row.matches) << row.column;
  }

  // A registration without a key (kept before keys were) matches by address and port.
  const TerminalMatch unpinned(terminal(u"10.0.0.5", 8080, u"OSP00001", ""));
  EXPECT_TRUE(unpinned.matches("10.0.0.5:8080#OSP00001#9f86d081884c7d65", true));
  EXPECT_FALSE(unpinned.matches("10.0.0.7:8080#OSP00001#9f86d081884c7d65", true));
}

}  // namespace
}  // namespace orvela
