#include "journal/journal_snapshot.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has; both builds are x86-64

#include <cstring>
#include <limits>

#include "journal/journal.h"
#include "platform/files.h"
#include "support/text.h"

namespace orvela {

const size_t kColumns = 9;

// The first nine fields of a line as ranges of it. Not initialised: scanLine fills them, and
// zeroing them for every line would cost as much as the split.
struct JournalFields {
  const char* begin[kColumns];
  const char* end[kColumns];
  std::string_view operator[](size_t i) const {
    return std::string_view(begin[i], static_cast<size_t>(end[i] - begin[i]));
  }
};

namespace {

bool isAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Reads the line starting at p: strips blanks, TABs and CR at both ends and splits it at
// TAB. Returns where the next line starts (after the LF, or last). Sets *complete when the
// line has nine fields and no NUL byte (filling *fields, of which later columns are
// ignored) and *ascii to false when a byte scanned (through the block holding its end) is
// not ASCII.
//
// Sixty-four bytes at a time, the TABs and the LF found together: lines are a hundred bytes
// of short fields, and a library call or a branch per byte or per field would cost more
// than everything else the reading does.
const char* scanLine(const char* p, const char* last, JournalFields* fields, bool* complete,
                     bool* ascii) {
  const char* begin = p;
  while (begin < last && (*begin == ' ' || *begin == '\t' || *begin == '\r')) ++begin;
  const char* tabs[kColumns + 64];  // a whole block's past the ninth
  size_t found = 0;
  uint64_t high = 0;  // bytes above 127, and NUL bytes (told apart below, where rare)
  const char* lf = nullptr;
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (const char* q = begin; q < last; q += 64) {
    __m128i v[4];
    uint64_t keep = ~uint64_t{0};
    if (last - q >= 64) {
      for (int i = 0; i < 4; ++i)
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i));
    } else {
      alignas(16) char tail[64] = {};
      std::memcpy(tail, q, static_cast<size_t>(last - q));
      for (int i = 0; i < 4; ++i)
        v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(tail + 16 * i));
      keep = (uint64_t{1} << (last - q)) - 1;
    }
    uint64_t hits = 0, highs = 0, lfs = 0;
    for (int i = 0; i < 4; ++i) {
      hits |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], tab))))
          << (16 * i);
      highs |= static_cast<uint64_t>(static_cast<uint32_t>(
                   _mm_movemask_epi8(_mm_or_si128(v[i], _mm_cmpeq_epi8(v[i], zero)))))
               << (16 * i);
      lfs |= static_cast<uint64_t>(
                 static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], newline))))
             << (16 * i);
    }
    hits &= keep;
    highs &= keep;
    if (lfs != 0) {
      const uint64_t before = (lfs & (~lfs + 1)) - 1;
      hits &= before;
      highs &= before;
      lf = q + __builtin_ctzll(lfs);
    }
    high |= highs;
    if (found < kColumns) {
      for (; hits != 0; hits &= hits - 1) tabs[found++] = q + __builtin_ctzll(hits);
    }
    if (lf) break;
  }
  const char* end = lf ? lf : last;
  const bool nul = high != 0 && std::memchr(begin, 0, static_cast<size_t>(end - begin)) != nullptr;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
  // TABs of the stripped tail do not count.
  while (found > 0 && tabs[found - 1] >= end) --found;
  *complete = found + 1 >= kColumns && !nul;
  if (*complete) {
    const char* start = begin;
    for (size_t i = 0; i < kColumns; ++i) {
      fields->begin[i] = start;
      fields->end[i] = i < found ? tabs[i] : end;
      start = fields->end[i] + 1;
    }
    *ascii = high == 0;
  }
  return lf ? lf + 1 : last;
}

const uint64_t kOnes = 0x0101010101010101ull;
const uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes that end at end, the last in the highest byte; bytes before start read
// as zero.
uint64_t eightEndingAt(const char* end, const char* start) {
  uint64_t word = 0;
  if (end - start >= 8) {
    std::memcpy(&word, end - 8, 8);
  } else {
    for (const char* p = end; p > start && end - p < 8; --p) {
      word |= static_cast<uint64_t>(static_cast<unsigned char>(p[-1])) << (8 * (7 - (end - p)));
    }
  }
  return word;
}

// The number written by the top n (1 to 8) bytes of the word if they are all ASCII digits.
// A word at a time, without a branch per digit: numbers differ in length from line to
// line, and the end of a digit loop would be mispredicted on nearly every one.
bool digitsValue(uint64_t word, size_t n, uint64_t* value) {
  const uint64_t below = (uint64_t{1} << (8 * (8 - n))) - 1;  // n is at least 1
  word = (word & ~below) | (kOnes * '0' & below);             // leading zeros
  // A byte below '0' borrows, one above '9' carries, into its own high bit; neither reaches
  // a lower byte, so the lowest byte that is no digit always shows.
  if (((word - kOnes * '0') | (word + kOnes * 0x46) | word) & kHighBits) return false;
  word -= kOnes * '0';
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
  *value = (word * 10000 + (word >> 32)) & 0xFFFFFFFFull;
  return true;
}

// An optional sign and the digits after it; clamped to the 64-bit range as strtoll would.
// The bytes from start on may be read.
int64_t readInteger(std::string_view text, const char* start) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const size_t n = static_cast<size_t>(end - p);
  uint64_t value = 0, high = 0, low = 0;
  if (n >= 1 && n <= 8 && digitsValue(eightEndingAt(end, start), n, &low)) {
    value = low;  // the usual field, a time or an amount: all digits
  } else if (n > 8 && n <= 16 && digitsValue(eightEndingAt(end - 8, start), n - 8, &high) &&
             digitsValue(eightEndingAt(end, start), 8, &low)) {
    value = high * 100000000 + low;
  } else {
    const uint64_t most = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (value > (most - digit) / 10) {
        value = most;
        break;
      }
      value = value * 10 + digit;
    }
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(value);
}

// Whether readInteger would give something other than 0, mostly from the first digit.
bool nonZero(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

std::u16string decode(std::string_view bytes, bool ascii) {
  if (ascii) return std::u16string(bytes.begin(), bytes.end());
  return toWide(std::string(bytes));
}

// Every line's identifier is hashed: a word at a time, mixed enough for a table probed
// linearly.
uint32_t hashOf(std::string_view key) {
  const uint64_t kMix = 0xFF51AFD7ED558CCDull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* p = key.data();
  size_t n = key.size();
  uint64_t word;
  for (; n > 8; p += 8, n -= 8) {
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMix;
    h ^= h >> 29;
  }
  if (key.size() >= 8) {
    std::memcpy(&word, key.data() + key.size() - 8, 8);
  } else {
    word = 0;
    std::memcpy(&word, p, n);
  }
  h = (h ^ word) * kMix;
  h ^= h >> 32;
  h *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 29));
}

}  // namespace

void JournalSnapshot::load() {
  const std::u16string path = journalPath();
  // Room for the whole file up front: read piece by piece into a growing buffer, the
  // copying would cost more than the parsing. The slack covers a line or two appended
  // meanwhile by another process.
  std::string bytes;
  const int64_t size = fileSize(path);
  if (size > 0) bytes.reserve(static_cast<size_t>(size) + 4096);
  if (!readFileBytes(path, &bytes)) bytes.clear();
  parse(std::move(bytes));
}

void JournalSnapshot::parse(std::string bytes) {
  bytes_ = std::move(bytes);
  if (bytes_.size() > UINT32_MAX) {
    const size_t lf = bytes_.rfind('\n', UINT32_MAX - 1);
    bytes_.resize(lf == std::string::npos ? 0 : lf + 1);
  }
  entries_.clear();
  canonicalIds_.clear();
  lastIndex_ = 0;
  // Lines are some ninety bytes and most operations have two.
  const size_t expected = bytes_.size() / 160 + 1;
  entries_.reserve(expected);
  size_t capacity = 64;
  while (capacity < expected * 2) capacity *= 2;
  slots_.assign(capacity, 0);

  const char* p = bytes_.data();
  // A last line without its LF is one a writer has not finished (or a crash cut short).
  const size_t lastLf = bytes_.rfind('\n');
  const char* const last = p + (lastLf == std::string::npos ? 0 : lastLf + 1);
  JournalFields fields;
  while (p < last) {
    bool complete = false, ascii = true;
    p = scanLine(p, last, &fields, &complete, &ascii);
    if (complete) addLine(fields, ascii);
  }
}

std::string_view JournalSnapshot::keyOf(size_t index) const {
  if (!canonicalIds_.empty()) {
    const auto found = canonicalIds_.find(index);
    if (found != canonicalIds_.end()) return found->second;
  }
  return text(entries_[index].processId);
}

void JournalSnapshot::addLine(const JournalFields& f, bool ascii) {
  // Identifiers that are not ASCII are looked up by their converted text, so that two
  // malformed sequences converting alike join as they would after conversion.
  std::string_view key = f[1];
  const bool converted = !ascii && !isAscii(key);
  if (converted) {
    lineKey_ = toUtf8(toWide(std::string(key)));
    key = lineKey_;
  }
  // An operation's lines mostly follow one another: the outcome right after "wait".
  if (lastIndex_ < entries_.size() && sameBytes(keyOf(lastIndex_), key)) {
    merge(lastIndex_, f, ascii);
    return;
  }
  const uint32_t hash = hashOf(key);
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (static_cast<uint32_t>(slots_[slot] >> 32) != hash) continue;
    const size_t index = static_cast<uint32_t>(slots_[slot]) - 1;
    if (!sameBytes(keyOf(index), key)) continue;
    merge(index, f, ascii);
    return;
  }
  const size_t index = entries_.size();
  lastIndex_ = index;
  auto span = [this](std::string_view field) { return this->span(field); };
  slots_[slot] = static_cast<uint64_t>(hash) << 32 | (index + 1);
  if (converted) canonicalIds_.emplace(index, lineKey_);
  JournalEntry& e = entries_.emplace_back();
  e.time = span(f[0]);
  e.processId = span(f[1]);
  e.kind = span(f[2]);
  e.amount = span(f[3]);
  e.method = span(f[4]);
  e.transactionId = span(f[5]);
  e.status = span(f[6]);
  e.refundedTransactionId = span(f[7]);
  e.terminalAddress = span(f[8]);
  e.ascii = ascii;
}

void JournalSnapshot::merge(size_t index, const JournalFields& f, bool ascii) {
  // A later line carries the operation's new state; values it leaves empty (or the
  // amount 0) were not known when it was written and must not erase earlier ones.
  lastIndex_ = index;
  JournalEntry& e = entries_[index];
  e.kind = span(f[2]);
  if (nonZero(f[3])) e.amount = span(f[3]);
  if (!f[4].empty()) e.method = span(f[4]);
  if (!f[5].empty()) e.transactionId = span(f[5]);
  e.status = span(f[6]);
  if (!f[7].empty()) e.refundedTransactionId = span(f[7]);
  e.terminalAddress = span(f[8]);
  e.ascii = e.ascii && ascii;
}

void JournalSnapshot::grow() {
  std::vector<uint64_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (uint64_t s : slots_) {
    if (s == 0) continue;
    size_t slot = static_cast<uint32_t>(s >> 32) & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = s;
  }
  slots_.swap(bigger);
}

int64_t JournalSnapshot::number(JournalSpan span) const {
  return readInteger(text(span), bytes_.data());
}

JournalRecord JournalSnapshot::record(const JournalEntry& entry) const {
  JournalRecord r;
  fill(entry, &r);
  return r;
}

void JournalSnapshot::fill(const JournalEntry& e, JournalRecord* r) const {
  r->time = number(e.time);
  r->amount = number(e.amount);
  fillTexts(e, r);
}

void JournalSnapshot::fillTexts(const JournalEntry& e, JournalRecord* r) const {
  r->processId = decode(text(e.processId), e.ascii);
  r->kind = decode(text(e.kind), e.ascii);
  r->method = decode(text(e.method), e.ascii);
  r->transactionId = decode(text(e.transactionId), e.ascii);
  r->status = decode(text(e.status), e.ascii);
  r->refundedTransactionId = decode(text(e.refundedTransactionId), e.ascii);
  r->terminalAddress = decode(text(e.terminalAddress), e.ascii);
}

JournalText::JournalText(const std::u16string& text)
    : text_(journalText(text)), utf8_(toUtf8(text_)) {
  replacement_ = text_.find(u'\uFFFD') != std::u16string::npos;
}

bool JournalText::convertsTo(std::string_view field) const {
  return toWide(std::string(field)) == text_;
}

TextTotals::TextTotals(size_t expected) {
  size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;
  slots_.assign(capacity, 0);
}

size_t TextTotals::slotOf(std::string_view text) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = hashOf(text) & mask;
  while (slots_[slot] != 0 && texts_[slots_[slot] - 1] != text) slot = (slot + 1) & mask;
  return slot;
}

void TextTotals::add(std::string_view text, int64_t amount) {
  if ((texts_.size() + 1) * 2 > slots_.size()) grow();
  const size_t slot = slotOf(text);
  if (slots_[slot] == 0) {
    texts_.push_back(text);
    totals_.push_back(0);
    slots_[slot] = static_cast<uint32_t>(texts_.size());
  }
  int64_t& total = totals_[slots_[slot] - 1];
  if (__builtin_add_overflow(total, amount, &total)) {
    total = amount > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
}

int64_t TextTotals::total(std::string_view text) const {
  const uint32_t found = slots_[slotOf(text)];
  return found == 0 ? 0 : totals_[found - 1];
}

void TextTotals::grow() {
  std::vector<uint32_t> bigger(slots_.size() * 2, 0);
  slots_.swap(bigger);
  for (size_t i = 0; i < texts_.size(); ++i)
    slots_[slotOf(texts_[i])] = static_cast<uint32_t>(i + 1);
}

std::string_view canonicalText(std::string_view field, bool ascii, std::deque<std::string>* store) {
  if (ascii || isAscii(field)) return field;
  store->push_back(toUtf8(toWide(std::string(field))));
  return store->back();
}

}  // namespace orvela
