// The Windows build's request to the terminal, run under Wine: one whole `request` of
// /v2/deviceinfo with an access token and the terminal's key to check, as every call after
// registration is made, beside the floor no driver can go below on Windows: WinHTTP alone
// making the same GET (a fresh session, connection and request, TLS 1.1 to 1.2, the
// certificate not judged, the same user agent, time-outs and "accesstoken" header, the body
// read into a string, everything closed). Target: the driver's time at most 1.2 times the
// bare exchange. Also the time either takes to fail against an address whose connect never
// completes, with a time-out of 2 s: the driver's must be one time-out.
//
// No Google Benchmark for the Windows build: the program times the rows in turns itself, as
// the `alternating` row of request_bench does. Each repetition runs turns for at least a
// second, each turn one exchange of every row in an order rotated every turn, and keeps the
// medians of each row's samples. Rows:
//   driver     `request`, as above
//   transport  the driver's transport alone (Env::sendRequest): no log line, no parsing
//   bare       WinHTTP alone
// and, apart, `request` with the transport answering at once with a kept reply: what the
// driver adds to an exchange (the log line, above all, which under Wine costs file calls).
//
//   request_bench_windows --port P --token T --pin SHA256 [--silent-port S]
//                         [--repetitions N] [--warm-up N]
//
// bench/request_bench_wine.py starts the simulator, registers, makes the silent port and
// runs this program under Wine.
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/text.h"
#include "terminal/terminal_client.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPath[] = "/v2/deviceinfo";

struct Options {
  int port = 0;
  std::string token;
  std::string pin;
  int silentPort = 0;
  int repetitions = 10;
  int warmUp = 20;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const size_t middle = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
  return samples[middle];
}

// The bare exchange: WinHTTP as a plain caller would use it for this GET, nothing more.
bool bareGet(int port, const std::string& token, uint32_t timeoutMs, std::string* body) {
  bool ok = false;
  HINTERNET session = WinHttpOpen(L"OrvelaPOS-1C/1.2", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = nullptr, request = nullptr;
  if (session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    const int t = static_cast<int>(timeoutMs);
    WinHttpSetTimeouts(session, t, t, t, t);
    connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  }
  if (connection) {
    request = WinHttpOpenRequest(connection, L"GET", L"/v2/deviceinfo", nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  }
  if (request) {
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    const std::wstring header = L"accesstoken: " + std::wstring(token.begin(), token.end());
    if (WinHttpSendRequest(request, header.c_str(), static_cast<DWORD>(-1L),
                           WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
      DWORD status = 0, size = sizeof status;
      WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      for (;;) {
        DWORD available = 0, read = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        std::string chunk(available, '\0');
        if (!WinHttpReadData(request, &chunk[0], available, &read) || read == 0) break;
        body->append(chunk.data(), read);
      }
      ok = status == 200;
    }
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return ok;
}

orvela::TerminalClient client(int port) {
  orvela::TerminalClient c;
  c.address = u"127.0.0.1";
  c.port = port;
  return c;
}

bool driverOnce(const Options& o) {
  const orvela::TerminalReply reply = orvela::request(
      client(o.port), kPath, {}, orvela::toWide(o.token), u"", orvela::kRequestTimeoutMs, o.pin);
  return reply.ok;
}

bool transportOnce(const Options& o) {
  orvela::HttpTarget target{u"127.0.0.1", static_cast<uint16_t>(o.port), true, o.pin};
  const orvela::HttpResponse response = orvela::Env::system().sendRequest(
      target, "GET", kPath, std::string(), {{"accesstoken", o.token}}, orvela::kRequestTimeoutMs,
      orvela::CancelCheck());
  return response.ok && response.status == 200;
}

bool bareOnce(const Options& o) {
  std::string body;
  return bareGet(o.port, o.token, orvela::kRequestTimeoutMs, &body);
}

// The system Env with a transport that answers at once with a kept reply.
class CannedTransport : public orvela::EnvWrapper {
 public:
  explicit CannedTransport(orvela::HttpResponse response)
      : EnvWrapper(orvela::Env::system()), response_(std::move(response)) {}
  orvela::HttpResponse sendRequest(const orvela::HttpTarget&, const std::string&,
                                   const std::string&, const std::string&,
                                   const orvela::HttpHeaders&, uint32_t,
                                   const orvela::CancelCheck&) override {
    return response_;
  }

 private:
  orvela::HttpResponse response_;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") {
      o->port = std::atoi(value.c_str());
    } else if (name == "--token") {
      o->token = value;
    } else if (name == "--pin") {
      o->pin = value;
    } else if (name == "--silent-port") {
      o->silentPort = std::atoi(value.c_str());
    } else if (name == "--repetitions") {
      o->repetitions = std::atoi(value.c_str());
    } else if (name == "--warm-up") {
      o->warmUp = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return o->port > 0 && !o->token.empty() && !o->pin.empty() && o->repetitions > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: request_bench_windows --port P --token T --pin SHA256 [--silent-port S] "
                 "[--repetitions N] [--warm-up N]\n");
    return 2;
  }
  for (int i = 0; i < o.warmUp; ++i) {
    if (!driverOnce(o) || !bareOnce(o)) {
      std::fprintf(stderr, "request_bench_windows: an exchange failed during the warm-up\n");
      return 1;
    }
  }

  bool (*const rows[])(const Options&) = {driverOnce, transportOnce, bareOnce};
  std::printf("%-10s %5s %10s %12s %8s %8s %8s\n", "repetition", "turns", "driver_ms",
              "transport_ms", "bare_ms", "ratio", "t_ratio");
  std::vector<double> medians[3], ratios, transportRatios;
  int first = 0;
  for (int r = 0; r < o.repetitions; ++r) {
    std::vector<double> samples[3];
    const Clock::time_point begin = Clock::now();
    while (msSince(begin) < 1000) {
      for (int k = 0; k < 3; ++k) {
        const int row = (first + k) % 3;
        const Clock::time_point start = Clock::now();
        if (!rows[row](o)) {
          std::fprintf(stderr, "request_bench_windows: an exchange failed\n");
          return 1;
        }
        samples[row].push_back(msSince(start));
      }
      first = (first + 1) % 3;
    }
    double m[3];
    for (int row = 0; row < 3; ++row) medians[row].push_back(m[row] = median(samples[row]));
    ratios.push_back(m[0] / m[2]);
    transportRatios.push_back(m[1] / m[2]);
    std::printf("%-10d %5zu %10.3f %12.3f %8.3f %8.3f %8.3f\n", r + 1, samples[0].size(), m[0],
                m[1], m[2], m[0] / m[2], m[1] / m[2]);
  }
  std::printf("%-10s %5s %10.3f %12.3f %8.3f %8.3f %8.3f\n", "median", "", median(medians[0]),
              median(medians[1]), median(medians[2]), median(ratios), median(transportRatios));

  {
    orvela::HttpResponse kept;
    kept.ok = true;
    kept.status = 200;
    if (!bareGet(o.port, o.token, orvela::kRequestTimeoutMs, &kept.body)) return 1;
    CannedTransport canned(kept);
    orvela::Env::install(&canned);
    std::vector<double> own;
    for (int i = 0; i < 500; ++i) {
      const Clock::time_point start = Clock::now();
      if (!driverOnce(o)) return 1;
      own.push_back(msSince(start));
    }
    orvela::Env::install(nullptr);
    std::printf("driver's own work (kept reply, 500 requests): median %.3f ms\n", median(own));
  }

  if (o.silentPort > 0) {
    // The terminal switched off: the connect never completes. One time-out of 2 s.
    const uint32_t timeoutMs = 2000;
    Clock::time_point start = Clock::now();
    const orvela::TerminalReply reply =
        orvela::request(client(o.silentPort), kPath, {}, orvela::toWide(o.token), u"", 2000, o.pin);
    const double driverMs = msSince(start);
    start = Clock::now();
    std::string body;
    const bool bareOk = bareGet(o.silentPort, o.token, timeoutMs, &body);
    const double bareMs = msSince(start);
    std::printf("unreachable, time-out %u ms: driver %.0f ms (%s), bare WinHTTP %.0f ms (%s)\n",
                timeoutMs, driverMs, reply.ok ? "answered?" : "failed", bareMs,
                bareOk ? "answered?" : "failed");
    std::printf("driver's text: %s\n", orvela::toUtf8(reply.errorMessage).c_str());
  }
  return 0;
}
