/*
 * Writes through the process-wide ExchangeLog and reads the files back, checking the line format,
 * the choice of folder, the off switch and writing from several threads. Because the instance is
 * shared, each test clears or configures it before its first write, and the fixture clears it
 * again afterwards. The two threaded tests join their threads before reading, then walk the text
 * newline by newline, so a torn line fails the pattern.
 */
#include "platform/exchange_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "support/text.h"

namespace orvela {
namespace {

class ExchangeLogTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test body early, so the next test does not inherit this
  // one's log.
  void TearDown() override { test::clearLog(); }
  ExchangeLog& log = ExchangeLog::instance();
};

TEST_F(ExchangeLogTest, LinesAreStampedUtf8WithCrLf) {
  test::clearLog();
  log.write(u"Касса 1: оплата");
  log.write(u"вторая строка");
  const std::string text = test::logText();
  ASSERT_GE(text.size(), 3u);
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
  const std::regex line(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Касса 1: оплата\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  вторая строка\r\n");
  // The match must cover the whole text, so an extra line or a line end without its carriage
  // return fails too.
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(ExchangeLogTest, DefaultDirectoryIsNeverEmpty) {
  log.configure(true, u"");
  // An empty setting resolves to the default folder, and directory() reports that resolved path.
  EXPECT_EQ(log.directory(), appDataDirectory() + u"/logs");
}

TEST_F(ExchangeLogTest, DisabledLogWritesNothing) {
  const std::u16string dir = test::freshDirectory("off") + u"/logs";
  log.configure(false, dir);
  log.write(u"не пишется");
  EXPECT_EQ(fileSize(dir), -1);  // not even the directory
}

TEST_F(ExchangeLogTest, ConfiguredDirectoryIsCreatedOnFirstWrite) {
  const std::u16string dir = test::freshDirectory("deep") + u"/a/b/c";
  log.configure(true, dir);
  log.write(u"x");
  EXPECT_EQ(log.directory(), dir);
  // One write must create all three missing levels and the day's file.
  EXPECT_GT(fileSize(dir + u"/orvela_" + dateStamp() + u".log"), 0);
}

TEST_F(ExchangeLogTest, ConcurrentWritersNeverInterleave) {
  test::clearLog();
  const int threads = 4, lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) {
        log.write(u"поток " + formatInteger(t) + u" строка " + formatInteger(i));
        if (i % 50 == 0) log.configure(true, u"");  // reconfiguring races no write
      }
    });
  }
  for (auto& w : writers) w.join();
  const std::string text = test::logText();
  // The text is split at the newline, which leaves the carriage return at the end of each piece.
  const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  поток \\d строка \\d+\r");
  size_t count = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line));
    ++count;
  }
  // 4 threads of 200 lines make 800; a lost or doubled line changes the count.
  EXPECT_EQ(count, static_cast<size_t>(threads * lines));
  // start sits just past the last newline, so equality means no unfinished tail.
  EXPECT_EQ(start, text.size());
}

// Lines written from several threads while another switches the log between two folders,
// off and the default folder: wherever a line lands, it lands whole and once, and the log
// still writes where it was last pointed.
TEST_F(ExchangeLogTest, ReconfiguringWhileWritingTearsNoLine) {
  test::clearLog();
  const std::u16string a = test::freshDirectory("switch") + u"/a";
  const std::u16string b = test::freshDirectory("switch") + u"/b";
  const int threads = 3, lines = 300;
  std::atomic<int> running{threads};
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) {
        log.write(u"поток " + formatInteger(t) + u" строка " + formatInteger(i) +
                  u" «оплата 1 500 ₸ принята терминалом»");
      }
      // Counted down only after the thread's last write, so the switcher keeps changing settings
      // for as long as any thread is writing.
      --running;
    });
  }
  std::thread switcher([&] {
    for (int round = 0; running > 0; ++round) {
      switch (round % 4) {
        case 0: log.configure(true, a); break;
        // Lines written while the log is off are dropped, so this test cannot expect a total and
        // checks only that no line appears twice.
        case 1: log.configure(false, b); break;
        case 2: log.configure(true, b); break;
        default: log.configure(true, u""); break;
      }
      EXPECT_FALSE(log.directory().empty());
    }
  });
  for (auto& w : writers) w.join();
  // The switcher has to be finished before the final configure, or a late round could send the
  // last line elsewhere.
  switcher.join();
  log.configure(true, a);
  log.write(u"последняя строка");

  // The two folders whole; of the default folder, which other tests use, today's file.
  std::vector<std::u16string> files{defaultLogDirectory() + u"/orvela_" + dateStamp() + u".log"};
  for (const std::u16string& dir : {a, b}) {
    // A folder appears only once a line is written to it, and iterating over a missing one would
    // throw.
    if (fileSize(dir) < 0) continue;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir))) {
      files.push_back(entry.path().u16string());
    }
  }
  const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  "
                        "((поток \\d строка \\d+) «оплата 1 500 ₸ принята терминалом»|"
                        "последняя строка)\r");
  // Shared by all the files, so a line that landed in two folders is caught as well.
  std::set<std::string> seen;
  for (const std::u16string& file : files) {
    const std::string text = test::readFile(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string one = text.substr(start, end - start);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(one, match, line)) << one;
      // Group 2 is the thread and line number, such as "поток 1 строка 17"; the closing line
      // leaves it unmatched and is not checked for repeats.
      if (match[2].matched) {
        EXPECT_TRUE(seen.insert(match[2]).second) << "twice: " << match[2];
      }
    }
    EXPECT_EQ(start, text.size()) << "an unfinished line";
  }
  const std::string tail = test::readFile(a + u"/orvela_" + dateStamp() + u".log");
  const std::string last = "  последняя строка\r\n";
  ASSERT_GE(tail.size(), last.size());
  // Only the end is compared, since the folder may already hold lines from earlier rounds.
  EXPECT_EQ(tail.substr(tail.size() - last.size()), last);
}

}  // namespace
}  // namespace orvela
