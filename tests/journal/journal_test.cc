#include "journal/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_queries.h"
#include "journal_fixture.h"
#include "platform/files.h"
#include "support/test_env.h"
#include "support/text.h"

namespace orvela {
namespace {

using test::record;

const int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kMin = std::numeric_limits<int64_t>::min();

using JournalFile = test::JournalFixture;

TEST_F(JournalFile, WritesOneLineOfNineColumnsAndReadsItBack) {
  JournalRecord r = record(u"p\t1", u"refund", 1500, u"wait", u"T\r\n1", u"касса №1");
  r.method = u"qr";
  r.refundedTransactionId = u"R1";
  appendJournalRecord(r);  // time 0: written as now

  EXPECT_EQ(test::readFile(journalPath()),
            "1760000000\tp 1\trefund\t1500\tqr\tT  1\twait\tR1\t\xD0\xBA\xD0\xB0\xD1\x81\xD1\x81"
            "\xD0\xB0 \xE2\x84\x96"
            "1\n");
  r.time = now();
  r.processId = u"p 1";
  r.transactionId = u"T  1";
  EXPECT_EQ(readJournal(), std::vector<JournalRecord>{r});

  r.time = -42;  // a given time is written as it is
  r.processId = u"p2";
  appendJournalRecord(r);
  ASSERT_EQ(readJournal().size(), 2u);
  EXPECT_EQ(readJournal()[1], r);
}

TEST_F(JournalFile, MissingJournalReadsAsEmpty) {
  EXPECT_TRUE(readJournal().empty());
  EXPECT_EQ(fileSize(journalPath()), -1);
}

TEST_F(JournalFile, LaterLinesOfAnOperationMergeIntoItsRecord) {
  appendJournalRecord(record(u"A", u"payment", 1500, u"wait"));
  setNow(now() + 30);
  appendJournalRecord(record(u"B", u"refund", 200, u"wait"));
  JournalRecord success = record(u"A", u"payment", 0, u"success", u"412377001234");
  success.method = u"card";
  appendJournalRecord(success);
  appendJournalRecord(record(u"C", u"payment", 300, u"wait"));

  std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 3u);  // in the order of each operation's first line
  JournalRecord expected = success;
  expected.time = now() - 30;  // the first line's
  expected.amount = 1500;      // 0 does not overwrite
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(records[1].processId, u"B");
  EXPECT_EQ(records[2].processId, u"C");

  // Empty method and identifiers keep the earlier ones; kind, status and address are
  // always the last line's, even when empty.
  JournalRecord later = record(u"A", u"refund", 1400, u"", u"", u"10.0.0.1");
  appendJournalRecord(later);
  expected.kind = u"refund";
  expected.amount = 1400;
  expected.status = u"";
  expected.terminalAddress = u"10.0.0.1";
  EXPECT_EQ(readJournal()[0], expected);
}

TEST_F(JournalFile, LinesAreStrippedAndSplit) {
  appendRaw(
      "  100\tp1\tpayment\t+15\tcard\tT1\tsuccess\tR\taddr\textra\tcolumns \r\n"
      "100\tp2\tpayment\t5\t\t\twait\t\t\n"  // empty last column: stripped away, too short
      "100\tp3\tpayment\t5\n"                // too short
      "\t\t100\tp4\tpayment\t5\tqr\t\twait\t\tA\t\t\r\n");
  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 2u);
  JournalRecord p1 = record(u"p1", u"payment", 15, u"success", u"T1", u"addr");
  p1.time = 100;
  p1.method = u"card";
  p1.refundedTransactionId = u"R";
  EXPECT_EQ(records[0], p1);  // columns after the ninth ignored
  JournalRecord p4 = record(u"p4", u"payment", 5, u"wait", u"", u"A");
  p4.time = 100;
  p4.method = u"qr";
  EXPECT_EQ(records[1], p4);  // TABs stripped at both ends
}

// Times and amounts are an optional sign and the digits after it, whatever their length
// and wherever they stand in the file (the first case is at its very start).
TEST_F(JournalFile, NumbersReadAsTheirLeadingDigits) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"5", 5},
      {"7", 7},
      {"-1", -1},
      {"12345678", 12345678},
      {"123456789", 123456789},
      {"1760000000", 1760000000},
      {"1234567890123456", 1234567890123456},
      {"12345678901234567", 12345678901234567},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"00000000000000000001", 1},
      {"12a45678901", 12},
      {"1234567890x", 1234567890},
      {"123456789012345x", 123456789012345},
      {"+0", 0},
      {"-", 0},
      {"x5", 0},
      {"- 5", 0},
      {"--7", 0},
      {"٣", 0},  // a digit, but not an ASCII one
  };
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "p" + std::to_string(i);
    text += std::string(cases[i].text) + "\t" + id + "\tpayment\t" + cases[i].text +
            "\t\t\twait\t\tA\n";
  }
  appendRaw(text);
  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(records[i].time, cases[i].value);
    EXPECT_EQ(records[i].amount, cases[i].value);
  }
}

// Malformed UTF-8 reads as U+FFFD: identifiers that read as the same text are one
// operation, however different their bytes.
TEST_F(JournalFile, IdentifiersJoinByTheirTextNotTheirBytes) {
  appendRaw(
      "100\t\x91\xCD\tpayment\t1500\t\t\twait\t\tA\n"
      "100\tкасса-1\tpayment\t700\t\t\twait\t\tA\n"
      "200\t\x90\xD6\tpayment\t0\tqr\tT1\tsuccess\t\tA\n"
      "200\t\xEF\xBF\xBD\xEF\xBF\xBD\tpayment\t0\t\t\treversed\t\tA\n"
      "200\t\xD0\xBA\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0-1\tpayment\t0\t\t\tfail\t\tA\n"
      "200\tкасса-2\tpayment\t0\t\t\tfail\t\tA\n");
  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].processId, u"\uFFFD\uFFFD");
  EXPECT_EQ(records[0].time, 100);
  EXPECT_EQ(records[0].amount, 1500);
  EXPECT_EQ(records[0].method, u"qr");
  EXPECT_EQ(records[0].status, u"reversed");
  EXPECT_EQ(records[1].processId, u"касса-1");
  EXPECT_EQ(records[1].status, u"fail");
  EXPECT_EQ(records[2].processId, u"касса-2");
}

// What a crash or power loss leaves at the end of the file: the last line cut anywhere
// before its LF, or followed by zero bytes that never got their data. Such a line is no
// record, and it stays void once later lines follow it. Here the newest payment's outcome
// line is torn: read as a record, its cut address would hide the payment from its
// terminal, and a reversal would refund the payment before it.
TEST_F(JournalFile, TornLastLineIsNoRecordAndStaysVoid) {
  JournalRecord older = record(u"older", u"payment", 1500, u"success", u"T1");
  older.time = 1759999000;
  JournalRecord newest = record(u"newest", u"payment", 700, u"wait");
  newest.time = 1759999500;
  JournalRecord outcome = newest;
  outcome.status = u"success";
  outcome.transactionId = u"T2";
  const std::string outcomeLine =
      "1759999500\tnewest\tpayment\t700\t\tT2\tsuccess\t\t192.168.1.10\n";
  JournalRecord later = record(u"later", u"refund", 100, u"success", u"", u"10.9.9.9");
  later.time = 1760000100;

  for (const bool zeros : {false, true}) {
    for (size_t cut = 0; cut < outcomeLine.size(); ++cut) {
      SCOPED_TRACE((zeros ? "zeros after " : "cut after ") + std::to_string(cut) + " bytes");
      deleteFile(journalPath());
      appendJournalRecord(older);
      appendJournalRecord(newest);
      const std::string torn = outcomeLine.substr(0, cut) + (zeros ? std::string(24, '\0') : "");
      if (!torn.empty()) appendRaw(torn);

      const std::vector<JournalRecord> expected{older, newest};
      EXPECT_EQ(readJournal(), expected);
      JournalRecord found;
      EXPECT_FALSE(lastSuccessfulPayment({u"192.168.1.10"}, &found));  // the newest is open

      appendJournalRecord(later);
      EXPECT_EQ(readJournal(), (std::vector<JournalRecord>{older, newest, later}));
      EXPECT_EQ(unfinishedOperations({u"192.168.1.10"}).size(), 1u);
      // Closed with a NUL and an LF, so that no reader takes it for a record.
      const std::string bytes = test::readFile(journalPath());
      if (!torn.empty()) {
        EXPECT_NE(bytes.find(torn + std::string("\0\n", 2) + "1760000100\tlater\t"),
                  std::string::npos);
      }
    }
  }

  // The same line whole is a record, zero bytes after its LF are none, and neither spoils
  // what follows.
  deleteFile(journalPath());
  appendJournalRecord(newest);
  appendRaw(outcomeLine + std::string(24, '\0'));
  appendJournalRecord(later);
  JournalRecord settled = outcome;
  EXPECT_EQ(readJournal(), (std::vector<JournalRecord>{settled, later}));
}

// A line with a NUL byte anywhere is what a power cut leaves of data never written: skipped,
// whatever else it holds. A journal without such lines reads as it always did.
TEST_F(JournalFile, LinesWithZeroBytesAreSkipped) {
  appendJournalRecord(record(u"A", u"payment", 1500, u"wait"));
  using namespace std::string_literals;  // keeps the NUL inside the literal
  appendRaw("1760000000\tA\tpayment\t1500\t\tT9\tsuccess\t\t192.168\0.1.10\n"s);
  appendRaw("1760000000\tB\0\tpayment\t300\t\t\twait\t\t192.168.1.10\n"s);
  appendJournalRecord(record(u"C", u"payment", 300, u"wait"));
  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, u"wait");
  EXPECT_EQ(records[1].processId, u"C");
}

TEST_F(JournalFile, GarbageLinesAreSkippedWithoutHarmToTheirNeighbours) {
  appendJournalRecord(record(u"A", u"payment", 1500, u"wait"));
  appendRaw("\n\r\n \t \n\t\t\t\t\t\t\t\t\t\n");
  appendRaw("\xC3\x28\xFF invalid UTF-8\n");
  appendRaw(std::string(100000, 'x') + "\n");
  appendRaw("only\tfour\tfields\there\n");
  appendRaw(std::string("\0\0\0\n", 4));
  appendRaw("\xEF\xBB\xBF\n");
  appendJournalRecord(record(u"A", u"payment", 0, u"success", u"T1"));
  appendJournalRecord(record(u"B", u"payment", 300, u"wait"));

  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), 2u);
  JournalRecord a = record(u"A", u"payment", 1500, u"success", u"T1");
  a.time = now();
  EXPECT_EQ(records[0], a);
  EXPECT_EQ(records[1].processId, u"B");
}

// Another program (a second cash desk of the same user) may append at the same moment.
// Every line is one append call, so lines arrive whole and none is lost.
TEST_F(JournalFile, ConcurrentAppendsNeverInterleave) {
  const int kWriters = 4;
  const int kLines = 150;
  // Long values make a split write show up as damaged fields.
  const std::u16string longId(300, u'ж');
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &longId] {
      for (int i = 0; i < kLines; ++i) {
        const std::u16string id = formatInteger(w) + u"-" + formatInteger(i);
        JournalRecord r = record(id, u"payment", w * 1000 + i, u"success", longId + id);
        r.time = 1760000000 + i;
        appendJournalRecord(r);
      }
    });
  }
  for (std::thread& t : writers) t.join();

  const std::vector<JournalRecord> records = readJournal();
  ASSERT_EQ(records.size(), static_cast<size_t>(kWriters * kLines));
  std::vector<int> seen(kWriters * kLines, 0);
  for (const JournalRecord& r : records) {
    const int w = static_cast<int>(r.amount / 1000), i = static_cast<int>(r.amount % 1000);
    ASSERT_TRUE(w >= 0 && w < kWriters && i >= 0 && i < kLines) << r.amount;
    const std::u16string id = formatInteger(w) + u"-" + formatInteger(i);
    EXPECT_EQ(r.processId, id);
    EXPECT_EQ(r.transactionId, longId + id);
    EXPECT_EQ(r.time, 1760000000 + i);
    EXPECT_EQ(r.terminalAddress, u"192.168.1.10");
    ++seen[w * kLines + i];
  }
  for (int count : seen) EXPECT_EQ(count, 1);
  // Appends hold the journal's lock, so no writer finds another's line half-written and
  // closes it void: every line on the disk is a whole record.
  const std::string bytes = test::readFile(journalPath());
  int lines = 0;
  for (size_t begin = 0, end; begin < bytes.size(); begin = end + 1) {
    end = bytes.find('\n', begin);
    ASSERT_NE(end, std::string::npos);
    if (end == begin) continue;
    ++lines;
    EXPECT_EQ(std::count(bytes.begin() + begin, bytes.begin() + end, '\t'), 8);
  }
  EXPECT_EQ(lines, kWriters * kLines);
}

TEST_F(JournalFile, RotatesOnlyWhenLargerThanFourMebibytes) {
  const std::u16string old = journalPath() + u".old";
  const JournalRecord first = record(u"first", u"payment", 1500, u"success", u"T1");
  const JournalRecord next = record(u"next", u"payment", 700, u"wait");
  for (const int64_t size : {int64_t{4194304}, int64_t{4194305}}) {
    SCOPED_TRACE(size);
    deleteFile(journalPath());
    ASSERT_TRUE(writeFileAtomic(old, "an earlier generation\n"));
    appendJournalRecord(first);
    const int64_t used = fileSize(journalPath());
    std::string filler(static_cast<size_t>(size - used), 'x');
    filler.back() = '\n';
    appendRaw(filler);
    ASSERT_EQ(fileSize(journalPath()), size);
    const std::string full = test::readFile(journalPath());

    appendJournalRecord(next);
    const std::vector<JournalRecord> records = readJournal();
    if (size == 4194304) {
      EXPECT_EQ(test::readFile(old), "an earlier generation\n");
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].processId, u"first");
    } else {
      EXPECT_EQ(test::readFile(old), full);  // the earlier generation is replaced
      EXPECT_EQ(test::readFile(journalPath()),
                "1760000000\tnext\tpayment\t700\t\t\twait\t\t"
                "192.168.1.10\n");
      ASSERT_EQ(records.size(), 1u);  // the old file is never read
      EXPECT_EQ(records[0].processId, u"next");
    }
  }
}

// Operations of two processes on one data directory start at the same moment: each one's
// look for room beside the journal stands on its own.
TEST_F(JournalFile, RoomProbesOfConcurrentWritersDoNotCollide) {
  const int kWriters = 4, kProbes = 30;
  std::vector<int> refused(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&refused, w] {
      for (int i = 0; i < kProbes; ++i)
        refused[w] += journalAccess() == JournalAccess::kReady ? 0 : 1;
    });
  }
  for (std::thread& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(refused[w], 0) << "writer " << w;
}

// Nothing reads the old file, so an operation still open when the journal rotates goes
// on in the new one, with everything its lines had said, or it could never be settled.
TEST_F(JournalFile, RotationCarriesEveryOpenOperation) {
  JournalRecord open = record(u"open", u"refund", 400, u"wait", u"", u"10.0.0.1");
  open.time = 1759990000;
  open.method = u"card";
  open.refundedTransactionId = u"T1";
  appendJournalRecord(open);
  appendJournalRecord(record(u"paid", u"payment", 1500, u"wait"));
  appendJournalRecord(record(u"paid", u"payment", 0, u"success", u"T1"));
  JournalRecord unknown = record(u"unknown", u"payment", 900, u"wait");
  unknown.time = 1759995000;
  appendJournalRecord(unknown);
  unknown.time = 0;
  unknown.status = u"unknown";
  unknown.transactionId = u"T9";
  appendJournalRecord(unknown);
  JournalRecord start = record(u"local-0123456789abcdef", u"payment", 300, u"starting");
  start.time = 1759999999;
  appendJournalRecord(start);
  appendRaw(std::string(4194400, 'x') + "\n");

  appendJournalRecord(record(u"next", u"payment", 700, u"wait"));
  EXPECT_EQ(test::readFile(journalPath()),
            "1759990000\topen\trefund\t400\tcard\t\twait\tT1\t10.0.0.1\n"
            "1759995000\tunknown\tpayment\t900\t\tT9\tunknown\t\t192.168.1.10\n"
            "1759999999\tlocal-0123456789abcdef\tpayment\t300\t\t\tstarting\t\t192.168.1.10\n"
            "1760000000\tnext\tpayment\t700\t\t\twait\t\t192.168.1.10\n");
  EXPECT_NE(test::readFile(journalPath() + u".old").find("\tpaid\t"), std::string::npos);
}

// Two processes of the user on one data directory (here: threads, whose locks exclude each
// other as processes' do) append while the journal passes its limit: it rotates once, and
// no line lands in the file moved away.
TEST_F(JournalFile, ConcurrentWritersAtTheRotationLoseNothing) {
  appendJournalRecord(record(u"open", u"payment", 100, u"wait"));
  appendRaw(std::string(4194400, 'x') + "\n");
  const int kWriters = 4, kLines = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kLines; ++i) {
        appendJournalRecord(record(formatInteger(w) + u"-" + formatInteger(i), u"payment",
                                   w * 1000 + i, u"success", u"T"));
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(readJournal().size(), static_cast<size_t>(kWriters * kLines + 1));
  EXPECT_EQ(test::readFile(journalPath() + u".old").find("-"), std::string::npos);
}

}  // namespace
}  // namespace orvela
