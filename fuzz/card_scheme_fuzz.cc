// Builds the host's parameter array of a card method from arbitrary bytes (seven or eight
// values of any type, with numbers, narrow and wide strings of any content, strings without
// a length or without data) and runs it through the card-operation scheme with an operation
// that hands back texts taken from the bytes as well.
//
// Besides crashes and sanitizer reports (a string is read exactly within what the host
// gave) it checks what must always hold: the operation receives each field from the
// position the scheme names for it, as the value's own text and number; afterwards exactly
// the text positions hold the operation's texts as host strings (empty when the host's
// memory refuses), the device, the amount and the merchant number are untouched, and the
// result is the operation's; the call leaves one whole line in the exchange log.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/acquiring_driver.h"
#include "frame/card_scheme.h"
#include "frame/host_value.h"
#include "memory_env.h"
#include "support/text.h"

namespace {

using orvela::CardOperationParams;
using orvela::HostValue;
using orvela::fuzz::check;

// Takes the input front to back; past its end every read gives zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  void fill(void* out, size_t n) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) bytes[i] = byte();
  }
  std::string take(size_t n) {
    std::string out;
    while (n-- > 0 && at_ < size_) out.push_back(static_cast<char>(data_[at_++]));
    return out;
  }
  // The rest up to the next 0x1F (which is consumed), as UTF-8 text.
  std::u16string text() {
    std::string out;
    while (at_ < size_ && data_[at_] != 0x1F) out.push_back(static_cast<char>(data_[at_++]));
    if (at_ < size_) ++at_;
    return orvela::toWide(out);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The host's memory manager: grants (or refuses) and frees everything at the end of the run.
class Memory : public orvela::IMemoryManager {
 public:
  ~Memory() {
    for (void* block : blocks) std::free(block);
  }
  bool AllocMemory(void** block, unsigned long bytes) override {
    if (refuse) return false;
    *block = std::malloc(bytes);
    blocks.push_back(*block);
    return *block != nullptr;
  }
  void FreeMemory(void** block) override {}

  bool refuse = false;
  std::vector<void*> blocks;
};

// The value array and the payloads it points into, each exactly as large as the host says.
struct Params {
  std::vector<HostValue> values;
  std::vector<std::unique_ptr<char[]>> narrow;
  std::vector<std::unique_ptr<char16_t[]>> wide;
};

const uint16_t kTypes[] = {orvela::kHostEmpty,   orvela::kHostInt16,  orvela::kHostInt32,
                           orvela::kHostFloat,   orvela::kHostDouble, orvela::kHostNarrowString,
                           orvela::kHostBool,    orvela::kHostUInt32, orvela::kHostInt64,
                           orvela::kHostInt,     orvela::kHostUInt,   orvela::kHostWideString,
                           orvela::kHostWideString, orvela::kHostNarrowString};

HostValue makeValue(Bytes& in, Params& params) {
  HostValue value;
  std::memset(static_cast<void*>(&value), 0, sizeof value);
  const uint8_t kind = in.byte();
  if (kind == 0xFF) {  // what a host gives for a missing eighth parameter
    value.type = orvela::kHostInt32;
    value.int32Value = orvela::kNoEighthParameter;
    return value;
  }
  if (kind >= 0xF0) {  // any other type code, with any contents
    in.fill(&value.type, sizeof value.type);
    in.fill(value.area, 16);
    value.narrow.data = nullptr;  // a pointer from the bytes would point anywhere
    return value;
  }
  value.type = kTypes[(kind & 0x3F) % (sizeof kTypes / sizeof kTypes[0])];
  if (value.type == orvela::kHostNarrowString) {
    const size_t length = in.byte();
    const std::string bytes = in.take(length);
    if (kind & 0x80) return value;  // no data
    params.narrow.emplace_back(new char[bytes.size() + 1]);
    std::memcpy(params.narrow.back().get(), bytes.data(), bytes.size());
    value.narrow.data = params.narrow.back().get();
    value.narrow.length = static_cast<uint32_t>(bytes.size());
  } else if (value.type == orvela::kHostWideString) {
    const size_t length = in.byte();
    std::u16string units;
    for (size_t i = 0; i < length; ++i) {
      units.push_back(static_cast<char16_t>(in.byte() | (in.byte() << 8)));
    }
    if (kind & 0x80) return value;  // no data
    params.wide.emplace_back(new char16_t[units.size() + 1]);
    std::memcpy(params.wide.back().get(), units.data(), units.size() * sizeof(char16_t));
    params.wide.back()[units.size()] = 0;
    value.wide.data = params.wide.back().get();
    // No length at all: the host's string is read up to its terminating zero.
    value.wide.length = (kind & 0x40) ? 0x80000000u | in.byte() : static_cast<uint32_t>(length);
  } else if (value.type != orvela::kHostEmpty) {
    in.fill(value.area, 8);
  }
  return value;
}

// What the operation received and what it gives back.
struct Exchange {
  bool called = false;
  std::u16string deviceId;
  CardOperationParams received;
  CardOperationParams given;
  bool result = false;
};
Exchange* exchange = nullptr;

bool operation(orvela::AcquiringDriver&, const std::u16string& deviceId,
               CardOperationParams& params) {
  check(!exchange->called);
  exchange->called = true;
  exchange->deviceId = deviceId;
  exchange->received = params;
  params.cardNumber = exchange->given.cardNumber;
  params.receiptNumber = exchange->given.receiptNumber;
  params.rrn = exchange->given.rrn;
  params.authorizationCode = exchange->given.authorizationCode;
  params.slip = exchange->given.slip;
  return exchange->result;
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameBytes(const HostValue& a, const HostValue& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A host string holding exactly the text, or the empty value when memory was refused.
void checkWritten(const HostValue& value, const std::u16string& text, bool refused) {
  if (refused) {
    HostValue empty;
    std::memset(static_cast<void*>(&empty), 0, sizeof empty);
    check(sameBytes(value, empty));
    return;
  }
  check(value.type == orvela::kHostWideString && value.wide.data != nullptr);
  check(value.wide.length == text.size());
  check(std::u16string(value.wide.data, value.wide.length) == text);
  check(value.wide.data[text.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvela::fuzz::MemoryEnv& env = orvela::fuzz::memoryEnv();
  env.files.clear();
  Bytes in(data, size);
  const uint8_t flags = in.byte();
  const long count = (flags & 1) ? 8 : 7;
  Memory memory;
  memory.refuse = (flags & 2) != 0;

  Params params;
  for (long i = 0; i < count; ++i) params.values.push_back(makeValue(in, params));
  const std::vector<HostValue> before = params.values;

  Exchange ex;
  ex.result = (flags & 4) != 0;
  ex.given.cardNumber = in.text();
  ex.given.receiptNumber = in.text();
  ex.given.rrn = in.text();
  ex.given.authorizationCode = in.text();
  ex.given.slip = in.text();
  exchange = &ex;

  HostValue result;
  std::memset(static_cast<void*>(&result), 0xA5, sizeof result);
  orvela::AcquiringDriver driver;
  orvela::runCardOperation(driver, &memory, &result, params.values.data(), count, operation);
  exchange = nullptr;

  // Where the scheme reads and writes, as the host's two schemes place them.
  const bool seven = count < 8 || (before[7].type == orvela::kHostInt32 &&
                                   before[7].int32Value == orvela::kNoEighthParameter);
  const bool swapped = !seven && !orvela::isNumericValue(before[2]) &&
                       orvela::isNumericValue(before[3]);
  const int merchant = seven ? -1 : 1;
  const int amount = seven ? 2 : (swapped ? 3 : 2);
  const int card = seven ? 1 : (swapped ? 2 : 3);
  const int first = seven ? 3 : 4;  // receipt, RRN, authorisation code, slip follow in order

  check(ex.called);
  check(ex.deviceId == orvela::variantToText(before[0]));
  check(sameNumber(ex.received.amount, orvela::variantToNumber(before[amount])));
  if (merchant < 0) {
    check(ex.received.merchantNumber == 0);
  } else {
    const double number = std::round(orvela::variantToNumber(before[merchant]));
    if (number >= -2147483647.0 && number <= 2147483647.0) {
      check(ex.received.merchantNumber == static_cast<int32_t>(number));
    }
  }
  check(ex.received.cardNumber == orvela::variantToText(before[card]));
  check(ex.received.receiptNumber == orvela::variantToText(before[first]));
  check(ex.received.rrn == orvela::variantToText(before[first + 1]));
  check(ex.received.authorizationCode == orvela::variantToText(before[first + 2]));
  check(ex.received.slip.empty());

  check(sameBytes(params.values[0], before[0]));
  check(sameBytes(params.values[amount], before[amount]));
  if (merchant >= 0) check(sameBytes(params.values[merchant], before[merchant]));
  checkWritten(params.values[card], ex.given.cardNumber, memory.refuse);
  checkWritten(params.values[first], ex.given.receiptNumber, memory.refuse);
  checkWritten(params.values[first + 1], ex.given.rrn, memory.refuse);
  checkWritten(params.values[first + 2], ex.given.authorizationCode, memory.refuse);
  checkWritten(params.values[first + 3], ex.given.slip, memory.refuse);
  check(result.type == orvela::kHostBool && result.boolValue == ex.result);

  // One log file holding the call's entry, in valid UTF-8, whatever the texts held.
  check(env.files.size() == 1);
  const std::string& log = env.files.begin()->second;
  check(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0);
  check(orvela::toUtf8(orvela::toWide(log)) == log);
  const std::string cardText = orvela::toUtf8(ex.received.cardNumber);
  check(log.find("НомерКарты «" + cardText + "»") != std::string::npos);
  return 0;
}
