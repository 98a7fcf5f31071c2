// One whole exchange with the terminal as the driver makes it: `request` for /v2/deviceinfo
// (target, headers, connect, TLS handshake, GET, reply converted and parsed, log line
// written, classified) against orvela-terminal on loopback, beside the floor no driver can
// go below: libcurl alone making the same GET with a fresh easy handle and the transport's
// options, the body written to a string and nothing else. Target: the driver's time at most
// 1.2 times the bare exchange.
//
// Rows:
//   driverRequest     `request`, one per iteration
//   bareCurl          libcurl alone, one per iteration
//   alternating       one of each per iteration, their order swapped every iteration, each
//                     timed alone; counters are the medians of the repetition's samples and
//                     their ratio (the figure least moved by the load of a shared machine)
//   driverOwnWork     `request` with the transport answering at once with the simulator's
//                     own reply: what the driver adds, without the exchange
//
// The program starts the simulator itself and stops it at the end. It is found through the
// ORVELA_TERMINAL environment variable, else as dist/linux-x86_64/orvela-terminal in a
// directory above this executable. The driver's log goes to a temporary directory, removed
// at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/json.h"
#include "support/text.h"
#include "terminal/terminal_client.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 15000;
const char kPath[] = "/v2/deviceinfo";

struct Simulator {
  pid_t pid = -1;
  int input = -1;   // its standard input: closing it stops the simulator
  int output = -1;  // its standard output: the ready line
  int port = 0;
};

struct Setup {
  Simulator simulator;
  std::string url;         // of /v2/deviceinfo
  std::string token;       // access token, UTF-8
  std::string deviceInfo;  // a reply body of /v2/deviceinfo, for the canned transport
  fs::path dataDirectory;  // XDG_DATA_HOME of this run
};

Setup setup;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "request_bench: %s\n", what.c_str());
  // The simulator follows when its standard input closes with this process.
  std::error_code ignored;
  if (!setup.dataDirectory.empty()) fs::remove_all(setup.dataDirectory, ignored);
  std::exit(1);
}

std::string findSimulator(const char* argv0) {
  if (const char* given = std::getenv("ORVELA_TERMINAL"); given && *given) return given;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::absolute(argv0);
  for (fs::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path candidate = dir / "dist" / "linux-x86_64" / "orvela-terminal";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (dir == dir.root_path()) break;
  }
  fail("orvela-terminal not found: build it or set ORVELA_TERMINAL");
}

// The number after "\"port\":" in the simulator's ready line.
int readyPort(const std::string& line) {
  const std::string key = "\"port\":";
  const size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size());
}

Simulator startSimulator(const std::string& program) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Its request log would cost it a write per request and flood the report.
    execl(program.c_str(), program.c_str(), "--port", "0", "--control-port", "0", "--approve-after",
          "0", "--log", "/dev/null", "--exit-on-stdin-eof", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  Simulator simulator{pid, in[1], out[0], 0};

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{simulator.output, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      fail("orvela-terminal did not report ready in 20 s");
    }
    char chunk[512];
    const ssize_t n = read(simulator.output, chunk, sizeof chunk);
    if (n <= 0) fail("orvela-terminal ended before it was ready");
    line.append(chunk, static_cast<size_t>(n));
  }
  simulator.port = readyPort(line);
  if (simulator.port <= 0) fail("no port in the ready line: " + line);
  return simulator;
}

void stopSimulator(Simulator& simulator) {
  if (simulator.pid <= 0) return;
  close(simulator.input);
  for (int waited = 0; waited < 100; ++waited) {
    if (waitpid(simulator.pid, nullptr, WNOHANG) == simulator.pid) {
      simulator.pid = -1;
      break;
    }
    usleep(50000);
  }
  if (simulator.pid > 0) {
    kill(simulator.pid, SIGTERM);
    waitpid(simulator.pid, nullptr, 0);
    simulator.pid = -1;
  }
  close(simulator.output);
}

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The bare exchange: what the driver's transport asks of libcurl, and nothing more.
long bareGet(const std::string& url, const std::string& token, std::string* body) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  curl_slist* headers = nullptr;
  if (!token.empty()) headers = curl_slist_append(headers, ("accesstoken: " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "OrvelaPOS-1C/1.2");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return status;
}

void registerOnce() {
  const std::string base = "https://127.0.0.1:" + std::to_string(setup.simulator.port);
  std::string body;
  if (bareGet(base + "/v2/register?name=Kassa1", "", &body) != 200) {
    fail("registration refused: " + body);
  }
  orvela::JsonValue reply;
  std::u16string error;
  const orvela::JsonValue* data = nullptr;
  if (orvela::parseJson(orvela::toWide(body), &reply, &error)) data = reply.findMember(u"data");
  setup.token = data ? orvela::toUtf8(data->memberText(u"accessToken")) : std::string();
  if (setup.token.empty()) fail("no access token in the registration reply");

  setup.url = base + kPath;
  if (bareGet(setup.url, setup.token, &setup.deviceInfo) != 200) {
    fail("/v2/deviceinfo refused: " + setup.deviceInfo);
  }
}

orvela::TerminalClient client() {
  orvela::TerminalClient c;
  c.address = u"127.0.0.1";
  c.port = setup.simulator.port;
  c.timeoutMs = kTimeoutMs;
  return c;
}

bool driverOnce(const orvela::TerminalClient& c, const std::u16string& token) {
  const orvela::TerminalReply reply = orvela::request(c, kPath, {}, token, u"", kTimeoutMs);
  benchmark::DoNotOptimize(reply.data);
  return reply.ok;
}

bool bareOnce() {
  std::string body;
  const long status = bareGet(setup.url, setup.token, &body);
  benchmark::DoNotOptimize(body);
  return status == 200;
}

void driverRequest(benchmark::State& state) {
  const orvela::TerminalClient c = client();
  const std::u16string token = orvela::toWide(setup.token);
  for (auto _ : state) {
    if (!driverOnce(c, token)) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

void bareCurl(benchmark::State& state) {
  for (auto _ : state) {
    if (!bareOnce()) {
      state.SkipWithError("bare exchange failed");
      break;
    }
  }
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const size_t middle = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
  return samples[middle];
}

void alternating(benchmark::State& state) {
  const orvela::TerminalClient c = client();
  const std::u16string token = orvela::toWide(setup.token);
  std::vector<double> driver, bare;
  bool driverFirst = true;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool isDriver = (turn == 0) == driverFirst;
      const Clock::time_point start = Clock::now();
      const bool ok = isDriver ? driverOnce(c, token) : bareOnce();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError("exchange failed");
        return;
      }
      (isDriver ? driver : bare).push_back(ms);
    }
    driverFirst = !driverFirst;
  }
  const double driverMs = median(driver);
  const double bareMs = median(bare);
  state.counters["driver_ms"] = driverMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["ratio"] = bareMs > 0 ? driverMs / bareMs : 0;
}

// The system Env with a transport that answers at once with a kept reply.
class CannedTransport : public orvela::EnvWrapper {
 public:
  explicit CannedTransport(std::string body) : EnvWrapper(orvela::Env::system()) {
    response_.ok = true;
    response_.status = 200;
    response_.body = std::move(body);
  }
  orvela::HttpResponse sendRequest(const orvela::HttpTarget&, const std::string&,
                                   const std::string&, const std::string&,
                                   const orvela::HttpHeaders&, uint32_t,
                                   const orvela::CancelCheck&) override {
    return response_;
  }

 private:
  orvela::HttpResponse response_;
};

void driverOwnWork(benchmark::State& state) {
  CannedTransport canned(setup.deviceInfo);
  orvela::Env::install(&canned);
  const orvela::TerminalClient c = client();
  const std::u16string token = orvela::toWide(setup.token);
  for (auto _ : state) {
    if (!driverOnce(c, token)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  orvela::Env::install(nullptr);
}

BENCHMARK(driverRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(alternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(driverOwnWork)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Before anything logs: the driver settles its data directory once.
  char pattern[] = "/tmp/orvela-request-bench-XXXXXX";
  if (!mkdtemp(pattern)) fail("mkdtemp");
  setup.dataDirectory = pattern;
  setenv("XDG_DATA_HOME", pattern, 1);
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Defaults the command line can override: ten repetitions of at least a second, run in
  // random order, so that a change in the machine's load falls on all rows alike.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=10";
  char minTime[] = "--benchmark_min_time=1";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, minTime, interleave});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  setup.simulator = startSimulator(findSimulator(argv[0]));
  registerOnce();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  stopSimulator(setup.simulator);
  std::error_code ignored;
  fs::remove_all(setup.dataDirectory, ignored);
  return 0;
}
