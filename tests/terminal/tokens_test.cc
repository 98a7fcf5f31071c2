// The token file: its name, the tolerant reader, protected and sealed values, the migration
// of earlier files, and the terminal's dates.
#include "terminal/tokens.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "support/text.h"

namespace orvela {
namespace {

TerminalClient clientOf(const std::u16string& address, const std::u16string& cashbox) {
  TerminalClient c;
  c.address = address;
  c.cashboxName = cashbox;
  return c;
}

TEST(Tokens, FileNames) {
  const std::u16string dir = appDataDirectory();
  EXPECT_EQ(tokenFilePath(clientOf(u"192.168.1.10", u"Kassa1")),
            dir + u"/token_192_168_1_10_Kassa1.txt");
  EXPECT_EQ(tokenFilePath(clientOf(u"192.168.1.10", u"Касса 1")),
            dir + u"/token_192_168_1_10_______1.txt");
  EXPECT_EQ(tokenFilePath(clientOf(u"192.168.1.10", u"")), dir + u"/token_192_168_1_10__.txt");
  EXPECT_EQ(fileNamePart(u"../../etc"), u"______etc");  // no way out of the data directory
}

// "Касса 1" and "Склад 1" share one file name: the file says whose it is, and the other
// register is told it has no registration of its own rather than using another's tokens.
TEST(Tokens, AFileOfAnotherRegisterIsNoRegistration) {
  const TerminalClient till = clientOf(u"192.168.7.1", u"Касса 1");
  const TerminalClient store = clientOf(u"192.168.7.1", u"Склад 1");
  ASSERT_EQ(tokenFilePath(till), tokenFilePath(store));
  ASSERT_TRUE(saveTokens(till, {u"ACCESS-1", u"REFRESH-1", 4102444800, u"OSP1", ""}));
  EXPECT_NE(test::readFile(tokenFilePath(till)).find("\ncashbox=Касса 1\n"), std::string::npos);
  EXPECT_TRUE(isRegistered(till));
  EXPECT_FALSE(isRegistered(store));
  const TokenRecord other = loadTokens(store);
  EXPECT_EQ(other.accessToken, u"");
  EXPECT_EQ(other.cashbox, u"Касса 1");
  EXPECT_EQ(notRegisteredNote(store, other), u"\nФайл регистрации " + tokenFilePath(store) +
                                                 u" принадлежит кассе «Касса 1»: у этой кассы "
                                                 u"своей регистрации нет.");
  EXPECT_EQ(notRegisteredNote(till, loadTokens(till)), u"");

  // A file from before the register was kept serves whoever reads it, as it always did.
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(till), "accessToken=A\nrefreshToken=R\n"));
  EXPECT_TRUE(isRegistered(store));
}

TEST(Tokens, SavedValuesAreProtectedAndReadBack) {
  const TerminalClient client = clientOf(u"10.0.0.1", u"save");
  TokenRecord r{u"access-token-value", u"refresh-token-value", 1893456000, u"OSP00001"};
  ASSERT_TRUE(saveTokens(client, r));
  const std::string text = test::readFile(tokenFilePath(client));
  EXPECT_EQ(text.find("access-token-value"), std::string::npos);
  EXPECT_EQ(text.find("refresh-token-value"), std::string::npos);
  EXPECT_EQ(text.rfind("accessToken=protected:", 0), 0u) << text;
  EXPECT_NE(text.find("\nexpires=1893456000\nterminalId=OSP00001\n"), std::string::npos);
  const TokenRecord back = loadTokens(client);
  EXPECT_EQ(back.accessToken, r.accessToken);
  EXPECT_EQ(back.refreshToken, r.refreshToken);
  EXPECT_EQ(back.expires, r.expires);
  EXPECT_EQ(back.terminalId, r.terminalId);
  EXPECT_TRUE(isRegistered(client));
}

TEST(Tokens, TheReaderIsTolerant) {
  const TerminalClient client = clientOf(u"10.0.0.2", u"tolerant");
  ASSERT_TRUE(
      writeFileAtomic(tokenFilePath(client),
                      "junk line\r\n  accessToken=plain-access \r\naccessToken = ignored\r\n"
                      "refreshToken=old\r\nrefreshToken=plain-refresh\r\nexpires=17abc\r\n"
                      "other=1\r\nterminalId=T=1"));
  const TokenRecord r = loadTokens(client);
  EXPECT_EQ(r.accessToken, u"plain-access");
  EXPECT_EQ(r.refreshToken, u"old");  // the first line of a key: later ones change nothing
  EXPECT_EQ(r.expires, 17);
  EXPECT_EQ(r.terminalId, u"T=1");
  // Tokens found in the clear are protected at once, not at some later save.
  const std::string rewritten = test::readFile(tokenFilePath(client));
  EXPECT_EQ(rewritten.find("plain-"), std::string::npos);
  EXPECT_EQ(rewritten.rfind("accessToken=protected:", 0), 0u) << rewritten;
  EXPECT_NE(rewritten.find("\nexpires=17\nterminalId=T=1\n"), std::string::npos) << rewritten;
  EXPECT_EQ(loadTokens(client).accessToken, u"plain-access");

  EXPECT_FALSE(isRegistered(clientOf(u"10.0.0.3", u"missing")));
  ASSERT_TRUE(
      writeFileAtomic(tokenFilePath(clientOf(u"10.0.0.4", u"x")),
                      "accessToken=protected:aes256gcm:AAAA\nrefreshToken=protected:dpapi:!!\n"));
  EXPECT_FALSE(isRegistered(clientOf(u"10.0.0.4", u"x")));  // a value nobody can open is none
}

// The terminal's key is one more line; files from before it still read, without a key.
TEST(Tokens, TheTerminalKeyIsKeptBesideTheTokens) {
  const TerminalClient client = clientOf(u"10.0.0.5", u"key");
  const std::string key(64, 'a');
  TokenRecord r{u"access", u"refresh", 1893456000, u"OSP1", key};
  ASSERT_TRUE(saveTokens(client, r));
  EXPECT_NE(test::readFile(tokenFilePath(client))
                .find("\nterminalId=OSP1\npublicKeySha256=" + key + "\n"),
            std::string::npos);
  EXPECT_EQ(loadTokens(client).pin, key);

  ASSERT_TRUE(writeFileAtomic(tokenFilePath(client),
                              "accessToken=plain\nrefreshToken=r\nexpires=5\nterminalId=T\n"));
  const TokenRecord old = loadTokens(client);
  EXPECT_EQ(old.accessToken, u"plain");
  EXPECT_EQ(old.terminalId, u"T");
  EXPECT_EQ(old.pin, "");

  ASSERT_TRUE(
      writeFileAtomic(tokenFilePath(client), "accessToken=a\r\npublicKeySha256= AB12 \r\n"));
  EXPECT_EQ(loadTokens(client).pin, "ab12");  // a key copied by hand in capitals still matches
}

// Replaces the first occurrence of a text in a file's contents.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string lineOf(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "=");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// Every line is authenticated and every value bound to its file and field: a file changed in
// any way reads as no registration, never as a registration with the changed lines.
TEST(Tokens, AChangedFileIsNoRegistration) {
  const TerminalClient till = clientOf(u"10.0.1.1", u"sealed");
  const TerminalClient other = clientOf(u"10.0.1.2", u"sealed");
  ASSERT_TRUE(
      saveTokens(till, {u"access-1", u"refresh-1", 1893456000, u"OSP1", std::string(64, 'a')}));
  ASSERT_TRUE(
      saveTokens(other, {u"access-2", u"refresh-2", 1893456000, u"OSP2", std::string(64, 'b')}));
  const std::string mine = test::readFile(tokenFilePath(till));
  const std::string theirs = test::readFile(tokenFilePath(other));
  ASSERT_NE(lineOf(mine, "seal"), "");
  EXPECT_EQ(loadTokens(till).accessToken, u"access-1");

  struct Case {
    const char* what;
    std::string text;
  };
  const std::string access = lineOf(mine, "accessToken"), refresh = lineOf(mine, "refreshToken");
  const Case cases[] = {
      {"a later expiry", replaced(mine, "expires=1893456000", "expires=1993456000")},
      {"another terminal key", replaced(mine, std::string(64, 'a'), std::string(64, 'c'))},
      {"a line added", replaced(mine, "seal=", "publicKeySha256=\nseal=")},
      {"a line dropped", replaced(mine, "terminalId=OSP1\n", "")},
      {"the seal dropped", replaced(mine, lineOf(mine, "seal") + "\n", "")},
      {"the seal cut and the pin emptied",
       replaced(replaced(mine, lineOf(mine, "seal") + "\n", ""), std::string(64, 'a'), "")},
      {"the values swapped", replaced(replaced(mine, access, "accessToken=" + refresh.substr(13)),
                                      refresh, "refreshToken=" + access.substr(12))},
      {"another file's value", replaced(mine, access, lineOf(theirs, "accessToken"))},
      {"another file whole", theirs},
      {"a seal of its own made of another's",
       replaced(mine, lineOf(mine, "seal"), lineOf(theirs, "seal"))},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileAtomic(tokenFilePath(till), c.text));
    const TokenRecord read = loadTokens(till);
    EXPECT_EQ(read.accessToken, u"") << c.what;
    EXPECT_EQ(read.pin, "") << c.what;
    EXPECT_EQ(read.expires, 0) << c.what;
    EXPECT_FALSE(isRegistered(till)) << c.what;
  }
  // Lines after the seal are not covered by it and change nothing.
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(till), mine + "expires=1\npublicKeySha256=cc\n"));
  const TokenRecord tail = loadTokens(till);
  EXPECT_EQ(tail.accessToken, u"access-1");
  EXPECT_EQ(tail.expires, 1893456000);
  EXPECT_EQ(tail.pin, std::string(64, 'a'));
  // The seal's own line ended by CR LF, as an editor may leave it, still holds.
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(till), mine.substr(0, mine.size() - 1) + "\r\n"));
  EXPECT_EQ(loadTokens(till).accessToken, u"access-1");
}

// Files of the earlier versions (no seal; here with plain values, as the oldest wrote them)
// are all written again at the first start, whichever were read since the upgrade, and only
// then is what the earlier forms needed retired.
TEST(Tokens, EveryEarlierFileIsMigratedBeforeTheEarlierKeyGoes) {
  const TerminalClient a = clientOf(u"10.0.2.1", u"first"), b = clientOf(u"10.0.2.2", u"Касса 2");
  const TerminalClient current = clientOf(u"10.0.2.3", u"current");
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(a),
                              "accessToken=plain-a\nrefreshToken=plain-ra\nexpires=5\n"
                              "terminalId=T1\npublicKeySha256=" +
                                  std::string(64, 'd') + "\n"));
  ASSERT_TRUE(writeFileAtomic(tokenFilePath(b),
                              "accessToken=plain-b\r\nrefreshToken=\r\ncashbox=Касса 2\r\n"));
  ASSERT_TRUE(saveTokens(current, {u"access-c", u"refresh-c", 7, u"T3"}));
  const std::string currentBefore = test::readFile(tokenFilePath(current));
  const std::u16string notes = appDataDirectory() + u"/notes.txt";
  ASSERT_TRUE(writeFileAtomic(notes, "accessToken=not a token file\n"));

  auto& env = test::testEnv();
  const int retired = env.earlierSecretsRetired;
  EXPECT_TRUE(migrateTokenFiles());
  EXPECT_EQ(env.earlierSecretsRetired, retired + 1);

  for (const TerminalClient& c : {a, b}) {
    const std::string text = test::readFile(tokenFilePath(c));
    EXPECT_EQ(text.find("plain-"), std::string::npos) << text;
    EXPECT_NE(lineOf(text, "seal"), "") << text;
  }
  EXPECT_EQ(test::readFile(tokenFilePath(current)), currentBefore);  // already current
  EXPECT_EQ(test::readFile(notes), "accessToken=not a token file\n");

  const TokenRecord readA = loadTokens(a), readB = loadTokens(b);
  EXPECT_EQ(readA.accessToken, u"plain-a");
  EXPECT_EQ(readA.refreshToken, u"plain-ra");
  EXPECT_EQ(readA.expires, 5);
  EXPECT_EQ(readA.terminalId, u"T1");
  EXPECT_EQ(readA.pin, std::string(64, 'd'));
  EXPECT_EQ(readB.accessToken, u"plain-b");
  EXPECT_EQ(readB.cashbox, u"Касса 2");  // still this register's file, and no other's
  EXPECT_EQ(loadTokens(clientOf(u"10.0.2.2", u"Касса_2")).accessToken, u"");

  // A token file that cannot be read now may hold values only the earlier key opens: the key
  // stays for another start.
  const std::u16string unreadable = appDataDirectory() + u"/token_10_0_2_4_x.txt";
  ASSERT_TRUE(ensureDirectory(unreadable));
  EXPECT_FALSE(migrateTokenFiles());
  EXPECT_EQ(env.earlierSecretsRetired, retired + 1);
  std::filesystem::remove(std::filesystem::path(unreadable));
  deleteFile(notes);
}

TEST(Tokens, ParseTokensKeepsTheRefreshTokenAndDefaultsTheExpiry) {
  test::testEnv().useFakeClock(1700000000);
  JsonValue data;
  std::u16string error;
  ASSERT_TRUE(parseJson(u"{\"accessToken\":\"new\"}", &data, &error));
  TokenRecord r{u"old", u"keep", 5, u"T"};
  EXPECT_TRUE(parseTokens(data, &r));
  EXPECT_EQ(r.accessToken, u"new");
  EXPECT_EQ(r.refreshToken, u"keep");
  EXPECT_EQ(r.expires, 1700000000 + 82800);
  EXPECT_EQ(r.terminalId, u"T");
  ASSERT_TRUE(parseJson(u"{\"refreshToken\":\"r\"}", &data, &error));
  EXPECT_FALSE(parseTokens(data, &r));
  EXPECT_EQ(r.accessToken, u"new");
  test::testEnv().useRealClock();
}

TEST(Tokens, TerminalDates) {
  const int64_t ten = makeLocalTime(2025, 3, 1, 10, 0, 0);
  struct Case {
    std::u16string text;
    int64_t seconds;
  };
  const Case cases[] = {
      {u"2025-03-01 10:00:00", ten},
      {u"01.03.25 10:00", ten},
      {u"01.03.2025 10:00:00", ten},
      {u"2025-03-01 \t 10:00:00", ten},  // any run of white space
      {u"2025-03-01T10:00:00", makeLocalTime(2025, 3, 1, 0, 0, 0)},
      {u"2025-13-01 00:00:00", makeLocalTime(2026, 1, 1, 0, 0, 0)},
      {u"2025-03", 0},
      {u"", 0},
      {u"tomorrow", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTerminalDate(c.text), c.seconds) << toUtf8(c.text);
}

}  // namespace
}  // namespace orvela
