// The journal at its largest: a file just under the rotation size (4 MiB, some 40,000
// lines), each operation written as a pair of lines ("wait", then its outcome), spread
// over 30 days and four terminals, with refunds of earlier payments among them. The older
// half names its terminals by address, as journals written before terminals were named do;
// the newer half names them as the driver does now (address, port, terminal ID, key).
//
// Every query reads and parses the whole file at each call, so the floor is what no
// reader can avoid: the same bytes read into memory and split into lines by the plainest
// code. Each row's "x_floor" counter is its fastest run over the floor's fastest run
// measured beside it; the target is at most 5.
#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "journal/operation_lock.h"
#include "journal/terminal_identity.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/text.h"

namespace {

using orvela::JournalRecord;

const int64_t kStart = 1760000000;
const int64_t kThirtyDays = 2592000;
const size_t kTargetBytes = 4194304 - 65536;  // room for the append row, no rotation
const char* const kTerminals[] = {"192.168.1.10", "192.168.1.11", "192.168.1.12", "10.20.30.40"};
const char* const kTerminalIds[] = {"OSP00001", "OSP00002", "OSP00003", "OSP00004"};
const char* const kKeys[] = {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                             "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752",
                             "fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13",
                             "a4e624d686e03ed2767c0abd85c14426b0b1157d2ce81d27bb4fe4f6f01d688a"};

// Terminal 0 as the queries ask for it: the address, the port, what registration learnt.
orvela::TerminalIdentity terminal0() {
  orvela::TerminalIdentity t;
  t.address = orvela::toWide(kTerminals[0]);
  t.terminalId = orvela::toWide(kTerminalIds[0]);
  t.pin = kKeys[0];
  return t;
}

// A terminal's journal column: its address alone in the older half of the file.
std::string column(size_t terminal, bool named) {
  if (!named) return kTerminals[terminal];
  orvela::TerminalIdentity t = terminal0();
  t.address = orvela::toWide(kTerminals[terminal]);
  t.terminalId = orvela::toWide(kTerminalIds[terminal]);
  t.pin = kKeys[terminal];
  return orvela::toUtf8(orvela::terminalColumn(t));
}

class BenchEnv : public orvela::EnvWrapper {
 public:
  BenchEnv() : EnvWrapper(orvela::Env::system()) {
    char pattern[] = "/tmp/orvela-journal-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    directory_ = orvela::toWide(pattern);
  }
  std::u16string dataDirectory() override { return directory_; }
  int64_t nowSeconds() override { return now; }
  // Off: an append the journal wants on the disk is only written, as before it was flushed.
  bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                       bool durable) override {
    return EnvWrapper::appendFileBytes(path, bytes, durable && flush);
  }
  int64_t now = 0;
  bool flush = true;

 private:
  std::u16string directory_;
};

struct Journal {
  BenchEnv env;
  std::string path;       // as the plain reader opens it
  std::string paymentId;  // a payment in the middle of the file, with refunds
  size_t lines = 0;
  size_t bytes = 0;
};

std::string processId(std::mt19937_64& random) {
  static const char kHex[] = "0123456789abcdef";
  std::string id(36, '-');
  for (size_t i = 0; i < id.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) id[i] = kHex[random() & 15];
  }
  return id;
}

void line(std::string& out, int64_t time, const std::string& id, const char* kind, int64_t amount,
          const std::string& method, const std::string& transactionId, const char* status,
          const std::string& refunded, const std::string& terminal) {
  out += std::to_string(time) + '\t' + id + '\t' + kind + '\t' + std::to_string(amount) + '\t' +
         method + '\t' + transactionId + '\t' + status + '\t' + refunded + '\t' + terminal + '\n';
}

const char* outcome(std::mt19937_64& random) {
  const unsigned roll = random() % 100;
  if (roll < 84) return "success";
  if (roll < 92) return "fail";
  if (roll < 95) return "aborted";
  if (roll < 97) return "unknown";
  if (roll < 98) return "orphan";
  if (roll < 99) return "lost";
  return "reversed";
}

Journal& journal() {
  static Journal* j = [] {
    auto* made = new Journal;
    orvela::Env::install(&made->env);
    made->path = orvela::toUtf8(orvela::journalPath());

    std::mt19937_64 random(7);
    std::vector<std::string> payments;  // transaction identifiers of successful payments
    std::string text;
    text.reserve(kTargetBytes + 256);
    // One operation every 115 s on average: some 23,000 operations over 30 days.
    int64_t time = kStart;
    while (text.size() < kTargetBytes - 256) {
      time += 90 + static_cast<int64_t>(random() % 50);
      const std::string id = processId(random);
      const std::string terminal = column(random() % 4, text.size() > kTargetBytes / 2);
      const bool card = random() % 3 != 0;
      const std::string method = card ? "card" : "qr";
      const std::string transactionId = card ? std::to_string(412377000000 + random() % 1000000)
                                             : std::to_string(random() % 100000000);
      const char* status = outcome(random);
      const int64_t amount = 100 + static_cast<int64_t>(random() % 50000);
      if (random() % 10 == 0 && !payments.empty()) {
        const std::string& paid = payments[random() % payments.size()];
        line(text, time, id, "refund", amount / 4, method, "", "wait", paid, terminal);
        line(text, time, id, "refund", amount / 4, method, transactionId, status, paid, terminal);
      } else {
        line(text, time, id, "payment", amount, "", "", "wait", "", terminal);
        line(text, time, id, "payment", amount, method, transactionId, status, "", terminal);
        if (std::strcmp(status, "success") == 0) payments.push_back(transactionId);
      }
      made->lines += 2;
    }
    made->paymentId = payments[payments.size() / 2];
    made->bytes = text.size();
    made->env.now = time + 60;
    orvela::deleteFile(orvela::journalPath());
    if (!orvela::appendFileBytes(orvela::journalPath(), text)) std::abort();

    return made;
  }();
  return *j;
}

// The generated journal's directory goes when the run ends.
void removeJournal() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(orvela::toUtf8(journal().env.dataDirectory())),
                              ignored);
}

// The floor: the plainest reading of the same file into memory, split into lines.
size_t plainRead(const std::string& path, std::string& bytes,
                 std::vector<std::string_view>& lines) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) std::abort();
  std::fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  const size_t got = std::fread(&bytes[0], 1, bytes.size(), file);
  std::fclose(file);
  lines.clear();
  const char* at = bytes.data();
  const char* const end = at + got;
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!lf) lf = end;
    lines.emplace_back(at, static_cast<size_t>(lf - at));
    at = lf + 1;
  }
  return lines.size();
}

double secondsOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plainReadSeconds(const std::string& path) {
  std::string bytes;
  std::vector<std::string_view> lines;
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(plainRead(path, bytes, lines));
  return secondsOf(start);
}

// Runs the body as the row's loop. Other work on this machine slows runs down by varying
// amounts, so the floor runs beside the body, untimed for the row, once per iteration;
// "x_floor" is the body's fastest run over the floor's fastest run of the same stretch.
template <typename Body>
void measure(benchmark::State& state, Body body) {
  Journal& j = journal();
  double fastest = 1e9, floorFastest = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    floorFastest = std::min(floorFastest, plainReadSeconds(j.path));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    body(j);
    fastest = std::min(fastest, secondsOf(start));
  }
  state.counters["fastest_ms"] = fastest * 1e3;
  state.counters["floor_ms"] = floorFastest * 1e3;
  state.counters["x_floor"] = fastest / floorFastest;
  state.counters["lines"] = static_cast<double>(j.lines);
  state.counters["MiB"] = static_cast<double>(j.bytes) / 1048576.0;
}

void plainReadFloor(benchmark::State& state) {
  measure(state, [](Journal& j) {
    std::string fresh;  // as a reader that keeps nothing between calls
    std::vector<std::string_view> split;
    benchmark::DoNotOptimize(plainRead(j.path, fresh, split));
  });
}

// The reading every query starts with, through the driver's file seam.
void readFileBytes(benchmark::State& state) {
  measure(state, [](Journal&) {
    const std::u16string path = orvela::journalPath();
    std::string bytes;
    bytes.reserve(static_cast<size_t>(orvela::fileSize(path)) + 4096);
    benchmark::DoNotOptimize(orvela::readFileBytes(path, &bytes));
  });
}

void readJournal(benchmark::State& state) {
  size_t records = 0;
  measure(state, [&](Journal&) { records = orvela::readJournal().size(); });
  state.counters["records"] = static_cast<double>(records);
}

void findPayment(benchmark::State& state) {
  measure(state, [](Journal& j) {
    JournalRecord found;
    if (!orvela::findPayment(orvela::toWide(j.paymentId), &found)) std::abort();
  });
}

void refundedSum(benchmark::State& state) {
  measure(state, [](Journal& j) {
    benchmark::DoNotOptimize(orvela::refundedSum(orvela::toWide(j.paymentId)));
  });
}

void lastSuccessfulPayment(benchmark::State& state) {
  measure(state, [](Journal&) {
    JournalRecord found;
    benchmark::DoNotOptimize(orvela::lastSuccessfulPayment(terminal0(), &found));
  });
}

void refundablePayments(benchmark::State& state) {
  size_t records = 0;
  measure(state, [&](Journal&) {
    records = orvela::refundablePayments(terminal0(), kThirtyDays).size();
    if (records == 0) std::abort();
  });
  state.counters["records"] = static_cast<double>(records);
}

void unfinishedOperations(benchmark::State& state) {
  size_t records = 0;
  measure(state, [&](Journal&) { records = orvela::unfinishedOperations(terminal0()).size(); });
  state.counters["records"] = static_cast<double>(records);
}

void startsWithoutAnswer(benchmark::State& state) {
  size_t records = 0;
  measure(state, [&](Journal&) { records = orvela::startsWithoutAnswer(terminal0()).size(); });
  state.counters["records"] = static_cast<double>(records);
}

// Whether a start reply names an operation the journal holds: one the terminal never named
// before, so the whole file is looked through.
void isJournaled(benchmark::State& state) {
  measure(state, [](Journal&) {
    if (orvela::isJournaled(u"5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37")) std::abort();
  });
}

// What the journal does for every payment or refund before and while it starts, besides its
// writes: the check's two lists (starts without an answer, open operations) and the look for
// the start reply's processId. With nothing of this terminal open, as on most operations;
// the check reads both lists again only when it has something to settle.
void operationQueries(benchmark::State& state) {
  measure(state, [](Journal&) {
    benchmark::DoNotOptimize(orvela::startsWithoutAnswer(terminal0()).size());
    benchmark::DoNotOptimize(orvela::unfinishedOperations(terminal0()).size());
    benchmark::DoNotOptimize(orvela::isJournaled(u"5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37"));
  });
}

// The two locks a process holds while it follows an operation (its start's and the
// terminal's processId), taken and let go: two lock files made, locked and removed.
void followLocks(benchmark::State& state) {
  measure(state, [](Journal&) {
    std::unique_ptr<orvela::OperationLock> start, operation;
    if (orvela::lockOperation(u"local-0123456789abcdef", &start) != orvela::LockResult::kLocked ||
        orvela::lockOperation(u"5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37", &operation) !=
            orvela::LockResult::kLocked) {
      std::abort();
    }
  });
}

// An append at this size; the file grows by one line per iteration, within the room left.
void appendJournalRecord(benchmark::State& state) {
  JournalRecord r;
  r.processId = u"5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37";
  r.kind = u"payment";
  r.amount = 1500;
  r.status = u"wait";
  r.terminalAddress = orvela::terminalColumn(terminal0());
  measure(state, [&](Journal&) { orvela::appendJournalRecord(r); });
}

// The journal's writes for one operation, as the runner makes them: the start's record
// before the request, the "wait" line with the start closed, the outcome. Flushed to the disk
// as the driver does (argument 1), or only written (0): the difference is what the flushes
// add to each operation.
void operationWrites(benchmark::State& state) {
  Journal& j = journal();
  j.env.flush = state.range(0) != 0;
  JournalRecord start, wait, outcome;
  start.processId = u"local-0123456789abcdef";
  start.kind = u"payment";
  start.amount = 1500;
  start.status = u"starting";
  start.terminalAddress = orvela::terminalColumn(terminal0());
  wait = start;
  wait.processId = u"5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37";
  wait.status = u"wait";
  JournalRecord started = start;
  started.status = u"started";
  outcome = wait;
  outcome.status = u"success";
  outcome.method = u"card";
  outcome.transactionId = u"412377001234";
  measure(state, [&](Journal&) {
    orvela::appendJournalRecord(start);
    orvela::appendJournalRecords({wait, started});
    orvela::appendJournalRecord(outcome);
  });
  j.env.flush = true;
}

BENCHMARK(plainReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(readFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(readJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(findPayment)->Unit(benchmark::kMillisecond);
BENCHMARK(refundedSum)->Unit(benchmark::kMillisecond);
BENCHMARK(lastSuccessfulPayment)->Unit(benchmark::kMillisecond);
BENCHMARK(refundablePayments)->Unit(benchmark::kMillisecond);
BENCHMARK(unfinishedOperations)->Unit(benchmark::kMillisecond);
BENCHMARK(startsWithoutAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(isJournaled)->Unit(benchmark::kMillisecond);
BENCHMARK(operationQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(followLocks)->Unit(benchmark::kMillisecond);
BENCHMARK(appendJournalRecord)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(operationWrites)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Fixed thresholds: with its adaptive ones glibc hands the few megabytes a row frees back
  // to the kernel on some iterations and not on others, and on a virtual machine faulting
  // them in again can cost more than the reading itself, the floor's included. Rows then
  // flip between two speeds from run to run.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeJournal();
  return 0;
}
