// Throughput of the JSON reader beside RapidJSON's DOM parser on the same documents: a
// terminal status reply of about 1.5 KB, and generated documents of about 1 MB and 10 MB.
//
// Bytes per second count the document's UTF-8 bytes for every row, so rows compare directly.
// parseJson takes text already converted to UTF-16 (the terminal link converts each reply
// once); the "WithConversion" rows add that conversion for the whole picture. Every row
// but "TreeKept" includes freeing the tree, as a caller pays for it.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "support/json.h"
#include "support/text.h"

namespace {

const char kStatusReply[] = R"({
  "statusCode": 0,
  "errorText": "",
  "data": {
    "processId": "5f2c9a1e-7b3d-4e8a-9c21-0d6f4b8e1a37",
    "status": "success",
    "subStatus": "Completed",
    "message": "Операция одобрена",
    "transactionId": "8841200731",
    "chequeInfo": {
      "method": "card",
      "type": "payment",
      "rrn": "412377001234",
      "orderNumber": "",
      "authorizationCode": "A7K2Q9",
      "hostResponseCode": "00",
      "cardMask": "440043******1234",
      "icc": "A0000000031010",
      "terminalId": "OR000017",
      "amount": 15000,
      "date": "2026-12-16 14:03:27",
      "status": "Одобрено",
      "storeName": "ТОО \"Ромашка\"",
      "city": "Алматы",
      "address": "пр. Абая, 10, офис 4",
      "bin": "123456789012",
      "discountCertAmount": 0,
      "commission": 0.0,
      "currency": "KZT",
      "merchantId": "000000001234567",
      "acquirerName": "АО \"Орвела Банк\"",
      "cardType": "VISA",
      "entryMode": "contactless",
      "receiptLines": ["ПРОДАЖА", "Сумма: 15000 ₸", "Карта: VISA ****1234",
                       "Код авторизации: A7K2Q9", "RRN: 412377001234", "Спасибо за покупку!"]
    },
    "addInfo": {
      "ProductType": "",
      "LoanTerm": 0,
      "bonusBalance": 1250.75,
      "cashback": 150,
      "promo": null,
      "qrPayment": false,
      "merchantComment": "Оплата по чеку \u2116 000123\nКасса 1"
    }
  }
})";

// A document of at least `bytes` bytes: a list of operations like those the terminal
// reports, with varying values, Cyrillic and escaped text, numbers of every form.
std::string generatedDocument(size_t bytes) {
  std::string out = "{\"statusCode\":0,\"errorText\":\"\",\"data\":{\"operations\":[";
  char record[1024];
  for (uint32_t i = 0; out.size() < bytes; ++i) {
    const int written = std::snprintf(
        record, sizeof record,
        "%s{\"processId\":\"%08x-7b3d-4e8a-9c21-%012u\",\"status\":\"%s\",\"subStatus\":"
        "\"WaitUser\",\"amount\":%u,\"rate\":%u.%02u,\"ratio\":%ue-%u,\"refunded\":%s,"
        "\"chequeInfo\":{\"method\":\"%s\",\"rrn\":\"4123%08u\",\"cardMask\":\"440043******%04u\","
        "\"storeName\":\"ТОО \\\"Ромашка\\\" №%u\",\"note\":\"строка\\nвторая\\t\\u0416\"},"
        "\"tags\":[%u,%u,null,true,\"Касса%u\"]}",
        i == 0 ? "" : ",", i * 2654435761u, i, i % 7 == 0 ? "fail" : "success", 100 + i % 90000,
        i % 1000, i % 100, i % 9 + 1, i % 12 + 1, i % 3 == 0 ? "true" : "false",
        i % 2 ? "card" : "qr", i, i % 10000, i % 50, i, i * 3, i % 9 + 1);
    out.append(record, written);
  }
  out += "]}}";
  return out;
}

const std::string& document(int which) {
  static const std::string kDocuments[] = {kStatusReply, generatedDocument(1 << 20),
                                           generatedDocument(10 << 20)};
  return kDocuments[which];
}

const char* const kNames[] = {"status_reply_1.5KB", "generated_1MB", "generated_10MB"};

void parseJsonOnly(benchmark::State& state) {
  const std::string& utf8 = document(static_cast<int>(state.range(0)));
  const std::u16string wide = orvela::toWide(utf8);
  for (auto _ : state) {
    orvela::JsonValue value;
    std::u16string error;
    const bool ok = orvela::parseJson(wide, &value, &error);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("parseJson failed");
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void parseJsonWithConversion(benchmark::State& state) {
  const std::string& utf8 = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    orvela::JsonValue value;
    std::u16string error;
    const bool ok = orvela::parseJson(orvela::toWide(utf8), &value, &error);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("parseJson failed");
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

// The same parse with the tree's destruction left out of the time: how the cost divides
// between building the tree and freeing it.
void parseJsonTreeKept(benchmark::State& state) {
  const std::string& utf8 = document(static_cast<int>(state.range(0)));
  const std::u16string wide = orvela::toWide(utf8);
  for (auto _ : state) {
    auto value = std::make_unique<orvela::JsonValue>();
    std::u16string error;
    const bool ok = orvela::parseJson(wide, value.get(), &error);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("parseJson failed");
    state.PauseTiming();
    value.reset();
    state.ResumeTiming();
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void rapidJsonDom(benchmark::State& state) {
  const std::string& utf8 = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document dom;
    dom.Parse(utf8.c_str(), utf8.size());
    benchmark::DoNotOptimize(dom.HasParseError());
    if (dom.HasParseError()) state.SkipWithError("RapidJSON failed");
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

BENCHMARK(parseJsonOnly)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(rapidJsonDom)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseJsonWithConversion)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseJsonTreeKept)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
