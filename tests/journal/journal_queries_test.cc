#include "journal/journal_queries.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal_fixture.h"
#include "support/text.h"

namespace orvela {
namespace {

using test::record;

const char16_t kHere[] = u"192.168.1.10";
const char16_t kThere[] = u"192.168.1.20";
const int64_t kDay = 86400;
const int64_t kThirtyDays = 2592000;

using JournalQueries = test::JournalFixture;

// A terminal known only by its address: lines written before terminals were named.
TerminalIdentity at(const std::u16string& address) {
  TerminalIdentity terminal;
  terminal.address = address;
  return terminal;
}

using Ids = std::vector<std::u16string>;

Ids ids(const std::vector<JournalRecord>& records) {
  Ids out;
  for (const JournalRecord& r : records) out.push_back(r.processId);
  return out;
}

JournalRecord refundOf(const std::u16string& processId, const std::u16string& payment,
                       int64_t amount, const std::u16string& status,
                       const std::u16string& address = kHere) {
  JournalRecord r = record(processId, u"refund", amount, status, u"", address);
  r.refundedTransactionId = payment;
  return r;
}

// Each status counts for each query as the header's table says.
TEST_F(JournalQueries, EachStatusCountsAsTheTableSays) {
  struct Row {
    const char16_t* status;
    bool findPayment;
    bool refundedSum;
    const char16_t* lastSuccessful;  // the record found: "newest", "older" or "none"
    bool refundable;
    bool unfinished;
    bool withoutAnswer;  // startsWithoutAnswer lists it
  };
  const Row rows[] = {
      {u"wait", false, false, u"none", false, true, false},
      {u"success", true, true, u"newest", true, false, false},
      {u"fail", false, false, u"older", false, false, false},
      {u"unknown", false, false, u"none", false, true, false},
      {u"aborted", false, false, u"none", false, true, false},
      {u"noted", false, false, u"none", false, true, false},
      {u"orphan", true, true, u"none", true, false, false},
      {u"lost", false, true, u"none", false, false, false},
      {u"reversed", true, false, u"none", false, false, false},
      {u"starting", false, false, u"none", false, false, true},
      {u"started", false, false, u"older", false, false, false},
      {u"unanswered", false, true, u"none", false, false, true},
      {u"unconfirmed", false, true, u"none", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(row.status)));
    deleteFile(journalPath());
    appendJournalRecord(record(u"older", u"payment", 100, u"success", u"T0"));
    appendJournalRecord(record(u"newest", u"payment", 1000, row.status, u"T1"));
    appendJournalRecord(refundOf(u"refund", u"T0", 40, row.status));

    JournalRecord found;
    EXPECT_EQ(findPayment(u"T1", &found), row.findPayment);
    EXPECT_EQ(refundedSum(u"T0"), row.refundedSum ? 40 : 0);
    found = JournalRecord();
    const bool last = lastSuccessfulPayment(at(kHere), &found);
    EXPECT_EQ(last ? found.processId : u"none", row.lastSuccessful);
    EXPECT_EQ(ids(refundablePayments(at(kHere), kThirtyDays)),
              row.refundable ? (Ids{u"newest", u"older"}) : (Ids{u"older"}));
    EXPECT_EQ(ids(unfinishedOperations(at(kHere))),
              row.unfinished ? (Ids{u"refund", u"newest"}) : Ids());
    EXPECT_EQ(ids(startsWithoutAnswer(at(kHere))),
              row.withoutAnswer ? (Ids{u"newest", u"refund"}) : Ids());
  }
}

TEST_F(JournalQueries, MissingJournalFindsNothing) {
  JournalRecord found;
  EXPECT_FALSE(findPayment(u"T1", &found));
  EXPECT_EQ(refundedSum(u"T1"), 0);
  EXPECT_FALSE(lastSuccessfulPayment(at(kHere), &found));
  EXPECT_TRUE(refundablePayments(at(kHere), kThirtyDays).empty());
  EXPECT_TRUE(unfinishedOperations(at(kHere)).empty());
}

TEST_F(JournalQueries, FindPaymentTakesTheNewestPaymentOfAnyTerminal) {
  appendJournalRecord(record(u"p1", u"payment", 100, u"success", u"T1"));
  appendJournalRecord(record(u"p2", u"payment", 200, u"reversed", u"T1", kThere));
  appendJournalRecord(record(u"p3", u"payment", 300, u"fail", u"T1"));
  appendJournalRecord(refundOf(u"r1", u"T1", 50, u"success"));
  JournalRecord refundWithId = refundOf(u"r2", u"T1", 60, u"success");
  refundWithId.transactionId = u"T1";  // a refund is no payment, whatever its identifier
  appendJournalRecord(refundWithId);

  JournalRecord found;
  ASSERT_TRUE(findPayment(u"T1", &found));
  EXPECT_EQ(found.processId, u"p2");
  EXPECT_EQ(found.amount, 200);

  found = record(u"untouched", u"", 0, u"");
  EXPECT_FALSE(findPayment(u"t1", &found));  // exact case
  EXPECT_FALSE(findPayment(u"", &found));
  // A payment that never got an identifier is not found by an empty one either.
  appendJournalRecord(record(u"p4", u"payment", 400, u"success", u""));
  EXPECT_FALSE(findPayment(u"", &found));
  EXPECT_EQ(found.processId, u"untouched");
}

TEST_F(JournalQueries, RefundedSumAddsTheSuccessfulRefundsOfAnyTerminal) {
  appendJournalRecord(record(u"p1", u"payment", 1000, u"success", u"T1"));
  appendJournalRecord(refundOf(u"r1", u"T1", 500, u"success"));
  appendJournalRecord(refundOf(u"r2", u"T1", 300, u"success", kThere));
  appendJournalRecord(refundOf(u"r3", u"T1", 100, u"fail"));
  appendJournalRecord(refundOf(u"r4", u"T2", 70, u"success"));
  EXPECT_EQ(refundedSum(u"T1"), 800);
  EXPECT_EQ(refundedSum(u"T2"), 70);
  EXPECT_EQ(refundedSum(u"T3"), 0);

  // A refund first written as "wait" with its amount counts once it succeeds.
  appendJournalRecord(refundOf(u"r5", u"T1", 50, u"wait"));
  EXPECT_EQ(refundedSum(u"T1"), 800);
  appendJournalRecord(refundOf(u"r5", u"", 0, u"success"));
  EXPECT_EQ(refundedSum(u"T1"), 850);
}

TEST_F(JournalQueries, LastSuccessfulPaymentLooksOnlyAtTheTerminalsPayments) {
  appendJournalRecord(record(u"p1", u"payment", 100, u"success", u"T1"));
  appendJournalRecord(record(u"p2", u"payment", 200, u"fail", u"T2"));
  appendJournalRecord(record(u"p3", u"payment", 300, u"aborted", u"T3", kThere));
  appendJournalRecord(refundOf(u"r1", u"T1", 100, u"wait"));
  JournalRecord found;
  ASSERT_TRUE(lastSuccessfulPayment(at(kHere), &found));
  EXPECT_EQ(found.processId, u"p1");
  // Its newest payment is open: that payment is handed back to say why.
  EXPECT_FALSE(lastSuccessfulPayment(at(kThere), &found));
  EXPECT_EQ(found.processId, u"p3");
  EXPECT_FALSE(lastSuccessfulPayment(at(u"192.168.1.1"), &found));  // no payment: untouched
  EXPECT_EQ(found.processId, u"p3");

  // Once reversed, the payment ends the search: an older success is not reversed instead.
  appendJournalRecord(record(u"p1", u"payment", 0, u"reversed"));
  EXPECT_FALSE(lastSuccessfulPayment(at(kHere), &found));
}

TEST_F(JournalQueries, RefundablePaymentsCarryWhatRemainsNewestFirst) {
  const int64_t start = now();
  appendJournalRecord(record(u"old", u"payment", 900, u"success", u"T0"));
  setNow(start + kThirtyDays);  // "old" is now exactly thirty days old
  appendJournalRecord(record(u"full", u"payment", 1000, u"success", u"T1"));
  appendJournalRecord(record(u"part", u"payment", 1000, u"success", u"T2"));
  appendJournalRecord(record(u"orphan", u"payment", 250, u"orphan", u"T3"));
  appendJournalRecord(record(u"noid", u"payment", 400, u"success", u""));
  appendJournalRecord(record(u"there", u"payment", 500, u"success", u"T4", kThere));
  appendJournalRecord(refundOf(u"r1", u"T1", 1000, u"success"));
  appendJournalRecord(refundOf(u"r2", u"T2", 300, u"success", kThere));
  appendJournalRecord(refundOf(u"r3", u"T2", 100, u"success"));
  appendJournalRecord(refundOf(u"r4", u"T2", 500, u"fail"));

  std::vector<JournalRecord> refundable = refundablePayments(at(kHere), kThirtyDays);
  EXPECT_EQ(ids(refundable), (Ids{u"orphan", u"part", u"old"}));
  ASSERT_EQ(refundable.size(), 3u);
  EXPECT_EQ(refundable[0].amount, 250);
  EXPECT_EQ(refundable[1].amount, 600);
  EXPECT_EQ(refundable[1].transactionId, u"T2");
  EXPECT_EQ(refundable[2].amount, 900);

  // A second later the oldest is past the limit, yet the payment itself is still found.
  setNow(start + kThirtyDays + 1);
  EXPECT_EQ(ids(refundablePayments(at(kHere), kThirtyDays)), (Ids{u"orphan", u"part"}));
  JournalRecord found;
  EXPECT_TRUE(findPayment(u"T0", &found));
}

// Open operations stay listed whatever the clock says of their age, newest line first: the
// order of the file, which no clock set forward or back can change.
TEST_F(JournalQueries, UnfinishedOperationsOfAnyAgeByTheirStart) {
  const int64_t start = now();
  appendJournalRecord(record(u"a year old", u"payment", 100, u"wait"));
  setNow(start + 365 * kDay);
  appendJournalRecord(record(u"p1", u"payment", 100, u"wait"));
  appendJournalRecord(refundOf(u"r1", u"T9", 100, u"unknown"));
  appendJournalRecord(record(u"there", u"payment", 100, u"wait", u"", kThere));
  appendJournalRecord(record(u"done", u"payment", 100, u"success", u"T1"));
  setNow(start);  // the clock set back a year: later lines carry earlier times
  appendJournalRecord(record(u"p2", u"payment", 100, u"aborted"));
  appendJournalRecord(record(u"p1", u"payment", 100, u"unknown"));

  for (const int64_t offset : {int64_t{0}, -3600 * int64_t{1}, 400 * kDay}) {
    SCOPED_TRACE(offset);
    setNow(start + offset);
    const std::vector<JournalRecord> unfinished = unfinishedOperations(at(kHere));
    // In the order their first lines were written, whatever the times in them say.
    EXPECT_EQ(ids(unfinished), (Ids{u"p2", u"r1", u"p1", u"a year old"}));
    EXPECT_EQ(unfinished[2].time, start + 365 * kDay);  // when it started
    EXPECT_EQ(unfinished[1].kind, u"refund");
    EXPECT_EQ(ids(unfinishedOperations(at(kThere))), Ids{u"there"});
  }
}

// Queries compare texts as read: malformed bytes are U+FFFD, whatever they were.
TEST_F(JournalQueries, TextsCompareAsTheyRead) {
  appendRaw(
      "100\tp1\tpayment\t1000\tqr\tQ\xFF\tsuccess\t\tкасса\n"
      "100\tr1\trefund\t300\tqr\tQ9\tsuccess\tQ\xC0\tкасса\n"
      "100\tr2\trefund\t200\tqr\tQ8\tsuccess\tQ\xEF\xBF\xBD\t\xD0\xBA\xD0\xB0\n"
      "100\tp2\tpayment\t500\tqr\tW\tsuccess\t\t\xD0\xBA\xD0\n");
  setNow(200);
  JournalRecord found;
  ASSERT_TRUE(findPayment(u"Q\uFFFD", &found));
  EXPECT_EQ(found.processId, u"p1");
  EXPECT_EQ(refundedSum(u"Q\uFFFD"), 500);
  EXPECT_EQ(refundedSum(u"Q"), 0);
  const std::vector<JournalRecord> refundable = refundablePayments(at(u"касса"), kThirtyDays);
  ASSERT_EQ(ids(refundable), Ids{u"p1"});
  EXPECT_EQ(refundable[0].amount, 500);
  EXPECT_EQ(ids(refundablePayments(at(u"к\uFFFD"), kThirtyDays)), Ids{u"p2"});
  // An unpaired surrogate is written as U+FFFD, as every character no text may carry: looked
  // up, it finds what a record holding it would have been written as.
  EXPECT_TRUE(findPayment(u"Q\xD800", &found));
  EXPECT_EQ(refundedSum(u"Q\xDC00"), 500);
}

// A TAB or a line break in a text is written as a blank; looking it up as given finds it,
// so that a refund by such an RRN meets its payment's limit and method.
TEST_F(JournalQueries, TextsAreLookedUpAsTheColumnsHoldThem) {
  JournalRecord payment = record(u"p1", u"payment", 1000, u"success", u"12\t34", u"10.0\t0.5");
  appendJournalRecord(payment);
  appendJournalRecord(refundOf(u"r1", u"12\n34", 300, u"success", u"10.0\t0.5"));
  appendJournalRecord(refundOf(u"r2", u"12\r34", 200, u"wait", u"10.0\t0.5"));
  JournalRecord found;
  ASSERT_TRUE(findPayment(u"12\t34", &found));
  EXPECT_EQ(found.processId, u"p1");
  EXPECT_EQ(refundedSum(u"12\t34"), 300);
  EXPECT_EQ(refundedSum(u"12 34"), 300);
  ASSERT_TRUE(openRefund(u"12\t34", &found));
  EXPECT_EQ(found.processId, u"r2");
  ASSERT_TRUE(lastSuccessfulPayment(at(u"10.0\t0.5"), &found));
  EXPECT_EQ(found.processId, u"p1");
  const std::vector<JournalRecord> refundable = refundablePayments(at(u"10.0\t0.5"), kThirtyDays);
  ASSERT_EQ(ids(refundable), Ids{u"p1"});
  EXPECT_EQ(refundable[0].amount, 500);  // the open refund counts against it too
  EXPECT_EQ(ids(unfinishedOperations(at(u"10.0\t0.5"))), Ids{u"r2"});
}

// A refund that may still have returned the money counts against its payment, and is
// found by openRefund, until its outcome is settled.
TEST_F(JournalQueries, OpenRefundsCountAgainstTheirPayment) {
  appendJournalRecord(record(u"p1", u"payment", 1000, u"success", u"T1"));
  for (const char16_t* status : {u"wait", u"unknown", u"aborted", u"noted", u"starting"}) {
    SCOPED_TRACE(toUtf8(status));
    appendJournalRecord(refundOf(u"r1", u"T1", 400, status));
    JournalRecord found;
    ASSERT_TRUE(openRefund(u"T1", &found));
    EXPECT_EQ(found.status, status);
    EXPECT_EQ(refundablePayments(at(kHere), kThirtyDays)[0].amount, 600);
    EXPECT_EQ(refundedSum(u"T1"), 0);  // what is known to be returned
  }
  // Found done, or impossible to learn (its start unanswered, or forgotten by the terminal
  // before it told): it counts as returned, and blocks nothing more.
  for (const char16_t* status : {u"success", u"orphan", u"unanswered", u"unconfirmed", u"lost"}) {
    SCOPED_TRACE(toUtf8(status));
    appendJournalRecord(refundOf(u"r1", u"T1", 400, status));
    JournalRecord found;
    EXPECT_FALSE(openRefund(u"T1", &found));
    EXPECT_EQ(refundablePayments(at(kHere), kThirtyDays)[0].amount, 600);
    EXPECT_EQ(refundedSum(u"T1"), 400);
  }
  for (const char16_t* status : {u"fail", u"started"}) {
    SCOPED_TRACE(toUtf8(status));
    appendJournalRecord(refundOf(u"r1", u"T1", 400, status));
    JournalRecord found;
    EXPECT_FALSE(openRefund(u"T1", &found));
    EXPECT_EQ(refundablePayments(at(kHere), kThirtyDays)[0].amount, 1000);
  }
  JournalRecord found;
  EXPECT_FALSE(openRefund(u"", &found));
}

// A hand-edited or damaged file may hold any numbers; the sums and ages must not overflow.
TEST_F(JournalQueries, ExtremeNumbersDoNotOverflow) {
  appendRaw(
      "-9223372036854775808\tp1\tpayment\t9223372036854775807\tqr\tT1\tsuccess\t\tA\n"
      "1\tr1\trefund\t9223372036854775807\t\t\tsuccess\tT1\tA\n"
      "1\tr2\trefund\t9223372036854775807\t\t\tsuccess\tT1\tA\n"
      "1\tr3\trefund\t-9223372036854775808\t\t\tsuccess\tT2\tA\n"
      "1\tr4\trefund\t-9223372036854775808\t\t\tsuccess\tT2\tA\n"
      "9223372036854775807\tp2\tpayment\t-9223372036854775808\tqr\tT2\tsuccess\t\tA\n"
      "9223372036854775807\tp3\tpayment\t5\tqr\tT3\twait\t\tA\n");
  EXPECT_EQ(refundedSum(u"T1"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(refundedSum(u"T2"), std::numeric_limits<int64_t>::min());
  // p1 is older than any age and fully refunded; nothing of p2 remains.
  EXPECT_TRUE(refundablePayments(at(u"A"), kThirtyDays).empty());
  EXPECT_TRUE(refundablePayments(at(u"A"), std::numeric_limits<int64_t>::max()).empty());
  EXPECT_EQ(ids(unfinishedOperations(at(u"A"))), Ids{u"p3"});
}

}  // namespace
}  // namespace orvela
