/*
 * Adds up one day's journal records per terminal and prints the result as text or CSV.
 * runDayReport settles the day, reads the rotated and the current journal as one text, and keeps
 * the records whose local date matches. The status and kind of a record decide whether it goes
 * into the payments, refunds, reversals or unsettled list of its TerminalDay; other statuses add
 * nothing. Both printers work from these same sums, and the maps fix the order of terminals and
 * methods.
 */
#include "day_report.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "journal/journal.h"
#include "journal/journal_snapshot.h"
#include "platform/env.h"
#include "support/text.h"

namespace host {

namespace {

using orvela::JournalRecord;

// A number of operations together with their amount; the two change together in add, so a printed
// count belongs to its amount.
struct Sum {
  int count = 0;
  int64_t amount = 0;
  void add(int64_t value) {
    ++count;
    amount += value;
  }
};

// Totals are computed from the per-method sums on demand and not stored, so they cannot drift from
// the breakdown printed beside them.
Sum total(const std::map<std::string, Sum>& byMethod) {
  Sum all;
  for (const auto& m : byMethod) all.count += m.second.count, all.amount += m.second.amount;
  return all;
}

// A reversed payment stays among the payments, and the refund its reversal made is among the
// refunds, as both are in the terminal's history; the reversals are counted apart once more,
// never subtracted twice.
struct TerminalDay {
  std::map<std::string, Sum> payments;  // by method
  std::map<std::string, Sum> refunds;
  Sum reversals;                         // the reversed payments
  std::vector<JournalRecord> unsettled;  // in journal order
  Sum paid() const { return total(payments); }
  Sum refunded() const { return total(refunds); }
  int64_t net() const { return paid().amount - refunded().amount; }
};

std::string utf8(const std::u16string& text) { return orvela::toUtf8(text); }

// The shape is checked character by character first, so std::stoi below gets digits only and
// cannot throw. "2024-3-05" fails on its length of 9. On false, *day may already hold the parsed
// parts.
bool parseDay(const std::string& text, orvela::LocalTime* day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  day->year = std::stoi(text.substr(0, 4));
  day->month = std::stoi(text.substr(5, 2));
  day->day = std::stoi(text.substr(8, 2));
  return day->month >= 1 && day->month <= 12 && day->day >= 1 && day->day <= 31;
}

// The rotated file first, so that the current file's later lines win where an operation
// still open at the rotation was carried over. A torn last line of the rotated file is
// closed with a NUL, which keeps it void instead of glued onto the next file's first line.
bool readBothFiles(std::vector<JournalRecord>* records) {
  orvela::Env& env = orvela::Env::current();
  const std::u16string path = orvela::journalPath();
  std::string old, current;
  if (env.fileSize(path + u".old") >= 0 && env.readFileBytes(path + u".old", &old) &&
      !old.empty() && old.back() != '\n') {
    // Built from a one-character string because a literal "\0\n" would end at its NUL and append
    // nothing.
    old += std::string(1, '\0') + "\n";
  }
  // A journal that does not exist yet counts as empty and gives an empty report; one that exists
  // but cannot be read is an error.
  if (env.fileSize(path) >= 0 && !env.readFileBytes(path, &current)) return false;
  orvela::JournalSnapshot snapshot;
  // One parse over the joined text lets entries from both files meet in the same snapshot; two
  // separate snapshots could count a carried-over operation twice.
  snapshot.parse(old + current);
  for (const orvela::JournalEntry& entry : snapshot.entries()) {
    records->push_back(snapshot.record(entry));
  }
  return true;
}

// The statuses that settle nothing: what a terminal's history must tell.
bool unsettled(const std::u16string& status) {
  // runDayReport asks this before it looks at success or reversed, so a status added here leaves
  // the sums and appears in the unsettled list. Give it a wording in statusName too, or the text
  // report shows the raw status.
  for (const char16_t* s : {u"wait", u"unknown", u"aborted", u"noted", u"orphan", u"lost",
                            u"starting", u"unanswered", u"unconfirmed"}) {
    if (status == s) return true;
  }
  return false;
}

// "<address>:<port> (ID <terminal ID>)" from the journal's column; a column written before
// terminals were named holds the address alone.
std::string terminalName(const std::u16string& column) {
  const std::string text = utf8(column);
  const size_t hash = text.find('#');
  if (hash == std::string::npos) return text;
  const size_t next = text.find('#', hash + 1);
  // For "a:1#77#x" the marks are at 3 and 6, so two characters from position 4 give "77" and the
  // name becomes "a:1 (ID 77)". Without a second mark the ID runs to the end of the column.
  const std::string id = text.substr(hash + 1, next == std::string::npos ? next : next - hash - 1);
  return text.substr(0, hash) + (id.empty() ? "" : " (ID " + id + ")");
}

// For the text report only; the CSV keeps the journal's own method names. An unknown method is
// shown as it stands.
std::string methodName(const std::string& method) {
  if (method == "card") return "карта";
  if (method == "qr") return "QR";
  if (method == "palm") return "ладонь";
  return method.empty() ? "—" : method;
}

// Several statuses share one wording, so the text report tells less than the CSV, which prints the
// raw status.
std::string statusName(const std::u16string& status) {
  if (status == u"wait" || status == u"noted") return "открыта";
  if (status == u"unknown" || status == u"aborted") return "исход неизвестен";
  if (status == u"orphan") return "прошла без кассы";
  if (status == u"lost") return "терминал её не знает";
  if (status == u"starting") return "запуск прерван";
  if (status == u"unanswered" || status == u"unconfirmed") return "запуск не подтверждён";
  return utf8(status);
}

// Dashes of the same width stand in for a time that cannot be converted, which keeps the columns
// aligned.
std::string clock(int64_t seconds) {
  orvela::LocalTime t;
  if (!orvela::Env::current().localTime(seconds, &t)) return "--:--:--";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string sumText(const Sum& sum) {
  return std::to_string(sum.count) + " на " + std::to_string(sum.amount);
}

// Gives for example " (карта: 2 на 500; QR: 1 на 300)", with the leading space included, or
// nothing at all when there are no sums, so the caller can append it directly.
std::string byMethod(const std::map<std::string, Sum>& sums) {
  std::string text;
  for (const auto& m : sums) {
    text += (text.empty() ? "" : "; ") + methodName(m.first) + ": " + sumText(m.second);
  }
  return text.empty() ? "" : " (" + text + ")";
}

// A comma, quote or line break would split the field, so such a field is quoted and its inner
// quotes doubled: a,"b" becomes "a,""b""". Other fields stay bare.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void csvRow(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + csvField(fields[i]);
  // The line is passed as an argument and not as the format, so a percent sign in the data is
  // printed literally.
  host::print(stdout, "%s\n", line.c_str());
}

void printText(const std::string& day, const std::map<std::string, TerminalDay>& terminals) {
  host::print(stdout, "Отчёт за %s\n", day.c_str());
  if (terminals.empty()) host::print(stdout, "Операций за день в журнале нет.\n");
  for (const auto& t : terminals) {
    const TerminalDay& d = t.second;
    host::print(stdout, "\nТерминал %s\n", t.first.c_str());
    host::print(stdout, "  Оплаты:    %s%s\n", sumText(d.paid()).c_str(),
                byMethod(d.payments).c_str());
    host::print(stdout, "  Возвраты:  %s%s\n", sumText(d.refunded()).c_str(),
                byMethod(d.refunds).c_str());
    host::print(stdout, "  Отмены последнего платежа: %s (их возвраты — среди возвратов)\n",
                sumText(d.reversals).c_str());
    host::print(stdout, "  Итого:     %lld\n", static_cast<long long>(d.net()));
    // A terminal with nothing open gets no unsettled heading at all.
    if (d.unsettled.empty()) continue;
    host::print(stdout, "  Не урегулированы (сверьте с историей терминала): %zu\n",
                d.unsettled.size());
    for (const JournalRecord& r : d.unsettled) {
      host::print(stdout, "    %s  %s %lld  %s  %s\n", clock(r.time).c_str(),
                  r.kind == u"refund" ? "возврат" : "оплата", static_cast<long long>(r.amount),
                  statusName(r.status).c_str(), utf8(r.processId).c_str());
    }
  }
}

void printCsv(const std::map<std::string, TerminalDay>& terminals) {
  // The rows below fill these eight columns in this order, with empty strings where a column does
  // not apply; a new column has to be added to each row.
  csvRow({"terminal", "row", "method", "count", "amount", "time", "status", "id"});
  for (const auto& t : terminals) {
    const TerminalDay& d = t.second;
    for (const auto& m : d.payments) {
      csvRow({t.first, "payment", m.first, std::to_string(m.second.count),
              std::to_string(m.second.amount), "", "", ""});
    }
    for (const auto& m : d.refunds) {
      csvRow({t.first, "refund", m.first, std::to_string(m.second.count),
              std::to_string(m.second.amount), "", "", ""});
    }
    csvRow({t.first, "reversal", "", std::to_string(d.reversals.count),
            std::to_string(d.reversals.amount), "", "", ""});
    csvRow({t.first, "net", "", "", std::to_string(d.net()), "", "", ""});
    for (const JournalRecord& r : d.unsettled) {
      // The kind is joined to the row name, as in "unsettled refund", so that a filter on
      // "payment" or "refund" does not pick up open operations.
      csvRow({t.first, "unsettled " + utf8(r.kind), utf8(r.method), "1", std::to_string(r.amount),
              clock(r.time), utf8(r.status), utf8(r.processId)});
    }
  }
}

}  // namespace

int runDayReport(const ReportOptions& options) {
  orvela::Env& env = orvela::Env::current();
  orvela::LocalTime day;
  // With no day given, today is taken from the same local clock that dates the records below.
  if (options.day.empty()) {
    env.localTime(env.nowSeconds(), &day);
  } else if (!parseDay(options.day, &day)) {
    host::print(stderr, "orvela-host: --day needs a date as YYYY-MM-DD, not %s\n",
                options.day.c_str());
    return 2;
  }
  char dayText[16];
  std::snprintf(dayText, sizeof dayText, "%04d-%02d-%02d", day.year, day.month, day.day);
  std::vector<JournalRecord> records;
  if (!readBothFiles(&records)) {
    host::print(stderr, "orvela-host: не удалось прочитать журнал %s\n",
                utf8(orvela::journalPath()).c_str());
    return 1;
  }
  std::map<std::string, TerminalDay> terminals;
  for (const JournalRecord& r : records) {
    orvela::LocalTime t;
    // Days are compared in local time, so an operation just after midnight belongs to the new day
    // even if its UTC date is still the old one. A record whose time cannot be converted is left
    // out.
    if (!env.localTime(r.time, &t) || t.year != day.year || t.month != day.month ||
        t.day != day.day) {
      continue;
    }
    // Indexing creates the entry, so a terminal whose records that day add nothing still appears,
    // with zero sums.
    TerminalDay& d = terminals[terminalName(r.terminalAddress)];
    const std::string method = utf8(r.method);
    if (unsettled(r.status)) {
      d.unsettled.push_back(r);
    } else if (r.status == u"success" && r.kind == u"payment") {
      d.payments[method].add(r.amount);
    } else if (r.status == u"success" && r.kind == u"refund") {
      d.refunds[method].add(r.amount);
    } else if (r.status == u"reversed") {
      // Taken; what the reversal gave back is its own refund record.
      d.payments[method].add(r.amount);
      // With payments of 1000 and 500, the second reversed, payments show 2 and 1500, reversals 1
      // and 500; the reversal's refund record adds 500 to the refunds, and the net is 1000.
      d.reversals.add(r.amount);
    }
  }
  if (options.csv) {
    printCsv(terminals);
  } else {
    printText(dayText, terminals);
  }
  return 0;
}

}  // namespace host
