// The card operations against a scripted terminal: a fake clock (sleeps advance it at
// once), recorded windows, an empty journal and a registered cash register for every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/acquiring_driver.h"
#include "journal/journal.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "support/text.h"
#include "terminal/terminal_client.h"
#include "terminal/tokens.h"

namespace orvela::test {

constexpr int64_t kStart = 1760000000;
// The key the fixture's terminal shows, pinned at registration.
constexpr char kPin[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The journal column that names the fixture's terminal.
constexpr char kTerminalColumn[] = "10.0.0.5:8080#T-1#9f86d081884c7d65";

// Replies of a terminal.
inline std::string started(const std::string& processId) {
  return R"({"statusCode":0,"data":{"processId":")" + processId + R"("}})";
}
// A status record of the operation asked about (or of `processId`, when it names another
// one); `more` is further JSON members of "data", e.g. "chequeInfo":{...}.
inline std::string state(const std::string& status, const std::string& subStatus = "",
                         const std::string& more = "",
                         const std::string& processId = kAskedOperation) {
  std::string data = R"("processId":")" + processId + R"(","status":")" + status +
                     R"(","subStatus":")" + subStatus + R"(")";
  if (!more.empty()) data += "," + more;
  return R"({"statusCode":0,"data":{)" + data + "}}";
}
inline std::string cardCheque(const std::string& rrn = "706809851885",
                              const std::string& amount = "1500 ₸") {
  return R"("chequeInfo":{"method":"card","type":"payment","amount":")" + amount + R"(","rrn":")" +
         rrn +
         R"(","authorizationCode":"MGVHRS","hostResponseCode":"00","cardMask":"516949******1271",)"
         R"("icc":"MASTERCARD","date":"16.12.2025 11:41:14","status":"ОДОБРЕНО"})";
}
inline std::string terminalError(int code, const std::string& text) {
  return R"({"statusCode":)" + std::to_string(code) + R"(,"errorText":")" + text + R"("})";
}
inline HttpResponse reply(int32_t status, const std::string& body) {
  HttpResponse r;
  r.ok = true;
  r.status = status;
  r.body = body;
  return r;
}
inline HttpResponse noReply() {
  HttpResponse r;
  r.ok = false;
  r.error = u"соединение отклонено";
  return r;
}

class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.useFakeClock(kStart);  // first: the log file is named by the date
    clearLog();
    env.useFakeWindows();
    std::filesystem::remove_all(std::filesystem::path(journalPath()));
    driver.settings.address = u"10.0.0.5";
    driver.settings.showStatusWindow = false;
    driver.settings.waitTimeout = 60;
    env.terminalPin = kPin;
    ASSERT_TRUE(
        saveTokens(clientFor(driver.settings), {u"ACCESS", u"REFRESH", 4102444800, u"T-1", kPin}));
    env.useTransport([this](const TestEnv::SentRequest& sent) { return answer(sent.path); });
  }
  void TearDown() override {
    // An outcome a test left unwritten goes to its own journal, not the next test's.
    writeKeptOutcomes();
    env.terminalPin.clear();
    env.useTransport(nullptr);
    env.useRealClock();
    env.useSystemWindows();
  }

  // Replies for a whole target ("/v2/status?processId=P-7") or, failing that, for its path
  // ("/v2/status"), in order; the last one repeats. Without any, the terminal does not
  // answer.
  void on(const std::string& target, std::vector<HttpResponse> replies) {
    script[target] = std::move(replies);
  }
  void on(const std::string& target, const std::vector<std::string>& bodies) {
    std::vector<HttpResponse> replies;
    for (const std::string& body : bodies) {
      replies.push_back(
          reply(body.find(R"("statusCode":0,)") != std::string::npos ? 200 : 400, body));
    }
    on(target, std::move(replies));
  }

  // The operation was refused before anything reached the terminal: no journal to record it.
  void expectRefusedForTheJournal() {
    EXPECT_EQ(driver.lastErrorCode, kFailure);
    EXPECT_EQ(driver.lastErrorText.rfind(u"Журнал операций драйвера недоступен для записи: " +
                                             journalPath() + u".\nОперация не начата",
                                         0),
              0u)
        << toUtf8(driver.lastErrorText);
    EXPECT_TRUE(env.sent.empty());
  }

  // The targets sent, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& sent : env.sent) out.push_back(sent.path);
    return out;
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& sent : env.sent) n += sent.path.compare(0, path.size(), path) == 0;
    return n;
  }
  int64_t elapsedSeconds() const { return env.fakeMilliseconds() / 1000 - kStart; }

  // The journal's lines of operations the terminal identified, without their time column.
  // A column that names a terminal at the fixture's address and port is shown as the
  // address, "10.0.0.5" (as lines written before terminals were named hold it).
  static std::vector<std::string> journalLines() { return linesOf(false); }
  // The lines of the records written before each start request (under a key of the
  // driver's own), without their time column and with "<start>" for the key.
  static std::vector<std::string> startLines() { return linesOf(true); }
  // A journaled operation of this terminal, started `age` seconds ago, as lines written
  // before terminals were named hold it: under its address alone.
  void journal(const std::u16string& processId, const std::u16string& kind, int64_t amount,
               const std::u16string& status, const std::u16string& transactionId = u"",
               const std::u16string& method = u"", int64_t age = 60,
               const std::u16string& refunded = u"") {
    JournalRecord r;
    r.time = env.nowSeconds() - age;
    r.processId = processId;
    r.kind = kind;
    r.amount = amount;
    r.method = method;
    r.transactionId = transactionId;
    r.status = status;
    r.refundedTransactionId = refunded;
    r.terminalAddress = driver.settings.address;
    appendJournalRecord(r);
  }

  static std::vector<std::string> linesOf(bool starts) {
    std::vector<std::string> lines;
    const std::string bytes = readFile(journalPath());
    size_t begin = 0;
    for (size_t end; (end = bytes.find('\n', begin)) != std::string::npos; begin = end + 1) {
      std::string line = bytes.substr(begin, end - begin);
      line = line.substr(line.find('\t') + 1);
      const bool start = line.rfind("local-", 0) == 0;
      if (start != starts) continue;
      const size_t column = line.rfind('\t') + 1;
      if (line.compare(column, 14, "10.0.0.5:8080#") == 0) {
        line.replace(column, std::string::npos, "10.0.0.5");
      }
      lines.push_back(start ? "<start>" + line.substr(line.find('\t')) : line);
    }
    return lines;
  }

  TestEnv& env = testEnv();
  AcquiringDriver driver;
  std::map<std::string, std::vector<HttpResponse>> script;

 private:
  HttpResponse answer(const std::string& target) {
    auto found = script.find(target);
    if (found == script.end()) found = script.find(target.substr(0, target.find('?')));
    if (found == script.end() || found->second.empty()) return noReply();
    HttpResponse reply = found->second.front();
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return reply;
  }
};

}  // namespace orvela::test
