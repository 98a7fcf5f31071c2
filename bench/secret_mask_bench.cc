// The price of hiding echoed tokens in a reply before it is logged: the largest body the
// transport accepts (1 MiB), plain text and text full of escapes, with and without a token
// in it, beside the JSON reader's pass over the same body for scale.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "terminal/secret_mask.h"

namespace {

const std::u16string kAccess = u"Ab3/+def9GHij0klMNop";
const std::u16string kRefresh = u"Rf7/+Zq2WxYv8UtSrQpO";

// About 1 MiB of a JSON reply: a string member of `filler` repeated, the access token
// (JSON-escaped) in the middle when `echoed`.
std::u16string body(const std::u16string& filler, bool echoed) {
  std::u16string text = u"{\"statusCode\":400,\"errorText\":\"";
  while (text.size() < 512 * 1024) text += filler;
  if (echoed) text += u"Ab3\\/+def9GHij0kl\\u004DNop";
  while (text.size() < 1024 * 1024 - 4) text += filler;
  return text + u"\"}";
}

void run(benchmark::State& state, const std::u16string& text) {
  const std::vector<std::u16string> secrets = {kAccess, kRefresh};
  for (auto _ : state) benchmark::DoNotOptimize(orvela::hideSecrets(text, secrets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

void PlainText(benchmark::State& state) { run(state, body(u"lorem ipsum dolor ", false)); }
void PlainTextEchoingAToken(benchmark::State& state) {
  run(state, body(u"lorem ipsum dolor ", true));
}
void EscapesEverywhere(benchmark::State& state) {
  run(state, body(u"\\u0430\\/%41\\\"", true));
}
void JsonReaderForScale(benchmark::State& state) {
  const std::u16string text = body(u"lorem ipsum dolor ", false);
  for (auto _ : state) {
    orvela::JsonValue value;
    std::u16string error;
    benchmark::DoNotOptimize(orvela::parseJson(text, &value, &error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

BENCHMARK(PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainTextEchoingAToken)->Unit(benchmark::kMillisecond);
BENCHMARK(EscapesEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonReaderForScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
