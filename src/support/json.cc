#include "support/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "support/text.h"

namespace orvela {

namespace {

const int kMaxDepth = 64;

const char16_t kUnexpectedEnd[] = u"неожиданный конец JSON";
const char16_t kBadJson[] = u"некорректный JSON";
const char16_t kBadNumber[] = u"некорректное число";
const char16_t kUnclosedString[] = u"незакрытая строка";
const char16_t kBadEscape[] = u"некорректная escape-последовательность";
const char16_t kBadUnicodeEscape[] = u"некорректная \\u-последовательность";
const char16_t kExpectedCommaOrBracket[] = u"ожидалось ',' или ']'";
const char16_t kExpectedKey[] = u"ожидался ключ";
const char16_t kExpectedColon[] = u"ожидалось ':'";
const char16_t kExpectedCommaOrBrace[] = u"ожидалось ',' или '}'";
const char16_t kTooDeep[] = u"слишком глубокая вложенность";
const char16_t kTrailing[] = u"лишние символы после JSON";

inline bool isNumberChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E';
}

inline int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Four hex digits at p (the caller has checked they exist); -1 when one is not a digit.
inline int32_t hexUnit(const char16_t* p) {
  int32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Whether a number from_chars found out of range lies above the doubles (infinity, as
// strtod gives) rather than below them (zero). Only its decimal magnitude matters, and
// for a value out of range that is far from zero either way.
bool magnitudeAboveRange(const char* begin, const char* end) {
  const char* p = begin;
  if (p != end && *p == '-') ++p;
  int64_t magnitude = 0;  // power of ten of the first significant digit, before the exponent
  bool significant = false;
  int64_t integerDigits = 0;
  int64_t leadingFractionZeros = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') significant = true;
    if (significant) ++integerDigits;
  }
  if (p != end && *p == '.') {
    for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (significant) continue;
      if (*p != '0') {
        significant = true;
      } else {
        ++leadingFractionZeros;
      }
    }
  }
  magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t exponent = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// Converts the whole run as strtod would in the "C" locale. False when the run is not
// wholly one number ("1.2.3", "1-2", "-", "1e").
bool convertNumber(const char16_t* begin, const char16_t* end, double* number) {
  const size_t length = static_cast<size_t>(end - begin);
  // Whole numbers of up to 15 digits are exact in a double: no need for the general path.
  if (length <= 16) {
    const char16_t* p = begin;
    const bool negative = *p == u'-';
    if (negative) ++p;
    if (p != end && end - p <= 15) {
      int64_t whole = 0;
      const char16_t* q = p;
      while (q != end && *q >= u'0' && *q <= u'9') whole = whole * 10 + (*q++ - u'0');
      if (q == end) {
        const double value = static_cast<double>(whole);
        *number = negative ? -value : value;
        return true;
      }
    }
  }
  // The run holds ASCII only, so narrowing is exact.
  char small[64];
  std::string large;
  char* ascii = small;
  if (length > sizeof small) {
    large.resize(length);
    ascii = &large[0];
  }
  for (size_t i = 0; i < length; ++i) ascii[i] = static_cast<char>(begin[i]);
  // from_chars reads what strtod reads, minus a leading "+", hexadecimal forms and
  // infinities, none of which a run starting with "-" or a digit can hold legitimately;
  // strtod would refuse "-+1" as well.
  double value = 0;
  const auto result = std::from_chars(ascii, ascii + length, value, std::chars_format::general);
  if (result.ptr != ascii + length) return false;
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = ascii[0] == '-';
    const double magnitude =
        magnitudeAboveRange(ascii, ascii + length) ? std::numeric_limits<double>::infinity() : 0.0;
    value = negative ? -magnitude : magnitude;
  } else if (result.ec != std::errc()) {
    return false;
  }
  *number = value;
  return true;
}

// Empties a node in place, keeping whatever storage it still has.
void resetItem(JsonValue* value) {
  value->type = JsonType::Null;
  value->boolean = false;
  value->number = 0;
  value->text.clear();
  value->elements.clear();
  value->members.clear();
}

void resetItem(std::pair<std::pmr::u16string, JsonValue>* member) {
  member->first.clear();
  resetItem(&member->second);
}

// The items of the containers still open, innermost last. Built up here and handed over
// whole when a container closes, so that each container's vector is allocated once at its
// final size. Items never move while on the stack: the one being parsed stays in place
// while its own children are pushed after it. Items live in the document's arena, so that
// handing one over takes its storage instead of copying it.
template <typename Item>
class ItemStack {
 public:
  explicit ItemStack(std::pmr::memory_resource* arena) : arena_(arena) {}
  ItemStack(const ItemStack&) = delete;
  ItemStack& operator=(const ItemStack&) = delete;
  ~ItemStack() {
    for (size_t i = 0; i < constructed_; ++i) at(i).~Item();
    for (Item* chunk : chunks_) std::allocator<Item>().deallocate(chunk, kChunk);
  }

  size_t size() const { return size_; }

  // A fresh default item on top. Slots are constructed on first use only, so a small
  // document pays for the items it has, not for a whole chunk.
  Item& push() {
    if (size_ == chunks_.size() * kChunk) {
      chunks_.push_back(nullptr);  // first, so a failed allocation leaks nothing
      chunks_.back() = std::allocator<Item>().allocate(kChunk);
    }
    Item* slot = &at(size_);
    if (size_ < constructed_) {
      resetItem(slot);
    } else {
      newItem(slot);
      ++constructed_;
    }
    ++size_;
    return *slot;
  }

  // Moves the items from `base` up into *items and drops them from the stack.
  void popInto(size_t base, std::pmr::vector<Item>* items) {
    items->reserve(items->size() + (size_ - base));
    for (size_t i = base; i < size_; ++i) items->push_back(std::move(at(i)));
    size_ = base;
  }

 private:
  static const size_t kChunk = 64;

  Item& at(size_t i) { return chunks_[i / kChunk][i % kChunk]; }

  void newItem(JsonValue* slot) { new (slot) JsonValue(JsonValue::allocator_type(arena_)); }
  void newItem(std::pair<std::pmr::u16string, JsonValue>* slot) {
    const JsonValue::allocator_type allocator(arena_);
    new (slot) Item(std::piecewise_construct, std::forward_as_tuple(allocator),
                    std::forward_as_tuple(allocator));
  }

  std::pmr::memory_resource* const arena_;
  std::vector<Item*> chunks_;
  size_t size_ = 0;
  size_t constructed_ = 0;  // slots below this hold live (possibly moved-from) items
};

const size_t kBlock = 64 * 1024;

// A few blocks of documents already freed, kept for the documents to come: the replies of a
// running operation follow one another every second, and each takes a block or two. The
// rest goes back to the heap: the driver lives in the cashier's application, whose memory is
// not the driver's to keep, so a document of megabytes (possible only where no transport
// limits the size) leaves nothing behind but this reserve.
class SpareBlocks {
 public:
  SpareBlocks() { blocks_.reserve(kLimit / kBlock); }

  char* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!blocks_.empty()) {
        char* block = blocks_.back();
        blocks_.pop_back();
        return block;
      }
    }
    return static_cast<char*>(::operator new(kBlock));
  }

  size_t bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size() * kBlock;
  }

  void give(char* block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (blocks_.size() < blocks_.capacity()) {  // never grows, so never throws
        blocks_.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  static const size_t kLimit = 4 * kBlock;

  std::mutex mutex_;
  std::vector<char*> blocks_;
};

// Never destroyed, so that a document freed during the program's exit still finds it.
SpareBlocks& spareBlocks() {
  static SpareBlocks* spares = new SpareBlocks;
  return *spares;
}

}  // namespace

size_t jsonReserveBytes() { return spareBlocks().bytes(); }

namespace {

// Storage for one parsed document: its strings and containers are carved one after
// another out of blocks, and all blocks go back at once when the document dies.
class Arena : public std::pmr::memory_resource {
 public:
  // A tree of terminal replies takes 10 to 12 bytes per unit of text: a small reply's tree
  // fits its first block whole.
  explicit Arena(size_t textUnits) : nextBlock_(std::clamp<size_t>(textUnits * 12, 1024, kBlock)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() override {
    for (const auto& [block, size] : blocks_) {
      if (!block) continue;  // its allocation failed
      if (size == kBlock) {
        spareBlocks().give(block);
      } else {
        ::operator delete(block);
      }
    }
  }

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    size_t pad = -reinterpret_cast<uintptr_t>(next_) & (alignment - 1);
    if (pad + bytes > left_) {
      // A large item gets a block of its own, so the current block's rest is not lost. The
      // first block may be small: what does not fit a quarter of it is large.
      if (bytes + alignment > nextBlock_ / 4) {
        char* block = newBlock(bytes + alignment);
        return block + (-reinterpret_cast<uintptr_t>(block) & (alignment - 1));
      }
      next_ = newBlock(nextBlock_);
      left_ = nextBlock_;
      nextBlock_ = kBlock;
      pad = -reinterpret_cast<uintptr_t>(next_) & (alignment - 1);
    }
    void* item = next_ + pad;
    next_ += pad + bytes;
    left_ -= pad + bytes;
    return item;
  }

  // Storage goes back with the whole document.
  void do_deallocate(void*, size_t, size_t) override {}

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  char* newBlock(size_t bytes) {
    blocks_.emplace_back(nullptr, bytes);  // first, so a failed allocation leaks nothing
    blocks_.back().first =
        bytes == kBlock ? spareBlocks().take() : static_cast<char*>(::operator new(bytes));
    return blocks_.back().first;
  }

  std::vector<std::pair<char*, size_t>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t nextBlock_;
};

class Parser {
 public:
  Parser(const std::u16string& text, std::pmr::memory_resource* arena)
      : p_(text.data()),
        end_(text.data() + text.size()),
        elementStack_(arena),
        memberStack_(arena) {}

  bool parseDocument(JsonValue* value) {
    skipWhitespace();
    if (!parseValue(value, 0)) return false;
    skipWhitespace();
    if (p_ != end_) {
      fail(kTrailing);
      return false;
    }
    return true;
  }

  const char16_t* error() const { return error_; }

 private:
  // The first failure recorded names the innermost problem; outer levels keep it.
  void fail(const char16_t* text) {
    if (error_ == nullptr) error_ = text;
  }

  void skipWhitespace() {
    while (p_ != end_) {
      const char16_t c = *p_;
      if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == 0xFEFF) {
        ++p_;
      } else {
        break;
      }
    }
  }

  bool startsWith(const char16_t* literal, size_t length) const {
    if (static_cast<size_t>(end_ - p_) < length) return false;
    for (size_t i = 0; i < length; ++i) {
      if (p_[i] != literal[i]) return false;
    }
    return true;
  }

  bool parseValue(JsonValue* value, int depth) {
    if (depth > kMaxDepth) {
      fail(kTooDeep);
      return false;
    }
    skipWhitespace();
    if (p_ == end_) {
      fail(kUnexpectedEnd);
      return false;
    }
    const char16_t c = *p_;
    switch (c) {
      case u'{':
        return parseObject(value, depth);
      case u'[':
        return parseArray(value, depth);
      case u'"':
        value->type = JsonType::String;
        return parseString(&value->text);
      default:
        break;
    }
    // Only the literal's own characters are compared: what follows is the caller's concern.
    if (startsWith(u"true", 4)) {
      value->type = JsonType::Bool;
      value->boolean = true;
      p_ += 4;
      return true;
    }
    if (startsWith(u"false", 5)) {
      value->type = JsonType::Bool;
      value->boolean = false;
      p_ += 5;
      return true;
    }
    if (startsWith(u"null", 4)) {
      value->type = JsonType::Null;
      p_ += 4;
      return true;
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) return parseNumber(value);
    fail(kBadJson);
    return false;
  }

  bool parseNumber(JsonValue* value) {
    const char16_t* start = p_;
    if (*p_ == u'-') ++p_;
    while (p_ != end_ && isNumberChar(*p_)) ++p_;
    double number = 0;
    if (!convertNumber(start, p_, &number)) {
      fail(kBadNumber);
      return false;
    }
    value->type = JsonType::Number;
    value->number = number;
    return true;
  }

  // The position is on the opening quotation mark.
  bool parseString(std::pmr::u16string* out) {
    ++p_;
    for (;;) {
      // Plain characters go over in one piece; only quotes and backslashes stop the copy.
      const char16_t* run = p_;
      while (p_ != end_ && *p_ != u'"' && *p_ != u'\\') ++p_;
      out->append(run, p_);
      if (p_ == end_) break;
      if (*p_ == u'"') {
        ++p_;
        return true;
      }
      // A backslash.
      if (end_ - p_ < 2) {
        p_ = end_;
        break;
      }
      const char16_t escape = p_[1];
      p_ += 2;
      switch (escape) {
        case u'"':
        case u'\\':
        case u'/':
          out->push_back(escape);
          break;
        case u'b':
          out->push_back(u'\b');
          break;
        case u'f':
          out->push_back(u'\f');
          break;
        case u'n':
          out->push_back(u'\n');
          break;
        case u'r':
          out->push_back(u'\r');
          break;
        case u't':
          out->push_back(u'\t');
          break;
        case u'u':
          if (!parseUnicodeEscape(out)) return false;
          break;
        default:
          fail(kBadEscape);
          return false;
      }
    }
    fail(kUnclosedString);
    return false;
  }

  // The position is just after "\u".
  bool parseUnicodeEscape(std::pmr::u16string* out) {
    const int32_t unit = end_ - p_ >= 4 ? hexUnit(p_) : -1;
    if (unit < 0) {
      fail(kBadUnicodeEscape);
      return false;
    }
    p_ += 4;
    // A high surrogate pairs with a following low one; anything else leaves it alone, and
    // a lone surrogate is kept as it stands.
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == u'\\' && p_[1] == u'u') {
      const int32_t low = hexUnit(p_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out->push_back(static_cast<char16_t>(unit));
        out->push_back(static_cast<char16_t>(low));
        p_ += 6;
        return true;
      }
    }
    out->push_back(static_cast<char16_t>(unit));
    return true;
  }

  // The position is on "[".
  bool parseArray(JsonValue* value, int depth) {
    value->type = JsonType::Array;
    ++p_;
    skipWhitespace();
    if (p_ != end_ && *p_ == u']') {
      ++p_;
      return true;
    }
    const size_t base = elementStack_.size();
    for (;;) {
      if (!parseValue(&elementStack_.push(), depth + 1)) break;
      skipWhitespace();
      if (p_ != end_ && *p_ == u',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == u']') {
        ++p_;
        elementStack_.popInto(base, &value->elements);
        return true;
      }
      fail(kExpectedCommaOrBracket);
      break;
    }
    elementStack_.popInto(base, &value->elements);
    return false;
  }

  // The position is on "{".
  bool parseObject(JsonValue* value, int depth) {
    value->type = JsonType::Object;
    ++p_;
    skipWhitespace();
    if (p_ != end_ && *p_ == u'}') {
      ++p_;
      return true;
    }
    const size_t base = memberStack_.size();
    for (;;) {
      skipWhitespace();
      auto& member = memberStack_.push();
      // A key that broke inside its string keeps the string's own error.
      if (p_ == end_ || *p_ != u'"' || !parseString(&member.first)) {
        fail(kExpectedKey);
        break;
      }
      skipWhitespace();
      if (p_ == end_ || *p_ != u':') {
        fail(kExpectedColon);
        break;
      }
      ++p_;
      if (!parseValue(&member.second, depth + 1)) break;
      skipWhitespace();
      if (p_ != end_ && *p_ == u',') {
        ++p_;
        continue;
      }
      if (p_ != end_ && *p_ == u'}') {
        ++p_;
        memberStack_.popInto(base, &value->members);
        return true;
      }
      fail(kExpectedCommaOrBrace);
      break;
    }
    memberStack_.popInto(base, &value->members);
    return false;
  }

  const char16_t* p_;
  const char16_t* const end_;
  const char16_t* error_ = nullptr;
  ItemStack<JsonValue> elementStack_;
  ItemStack<std::pair<std::pmr::u16string, JsonValue>> memberStack_;
};

}  // namespace

JsonValue::JsonValue(const allocator_type& allocator)
    : text(allocator), elements(allocator), members(allocator) {}

JsonValue::JsonValue(std::shared_ptr<std::pmr::memory_resource> arena)
    : JsonValue(allocator_type(arena.get())) {
  arena_ = std::move(arena);
}

JsonValue::JsonValue(const JsonValue& other) : JsonValue(other, allocator_type()) {}

JsonValue::JsonValue(const JsonValue& other, const allocator_type& allocator)
    : type(other.type),
      boolean(other.boolean),
      number(other.number),
      text(other.text, allocator),
      elements(other.elements, allocator),
      members(other.members, allocator) {}

// Storage of the same resource is taken over; any other is copied into `allocator`. The
// arena stays with the root: the new node lives wherever its allocator's owner keeps it.
JsonValue::JsonValue(JsonValue&& other, const allocator_type& allocator)
    : type(other.type),
      boolean(other.boolean),
      number(other.number),
      text(std::move(other.text), allocator),
      elements(std::move(other.elements), allocator),
      members(std::move(other.members), allocator) {}

// A node that owns its storage hands it over; a node inside a document is copied to the
// heap, as the document may die first. A root shares its arena with what it is moved to,
// so that its emptied containers, still bound to the arena, stay safe to use.
JsonValue::JsonValue(JsonValue&& other)
    : JsonValue(std::move(other),
                other.ownsStorage() ? allocator_type(other.resource()) : allocator_type()) {
  if (other.arena_ && other.arena_.get() == resource()) arena_ = other.arena_;
}

// A root frees its document with the arena, in whole blocks. Nothing inside the document
// holds anything but arena storage (whatever is put into it is copied there), so the walk
// over every node to destroy it would free nothing: the root's containers are replaced by
// empty ones instead, and the arena goes with `arena_`.
JsonValue::~JsonValue() {
  if (arena_ && resource() == arena_.get()) {
    new (&text) std::pmr::u16string();
    new (&elements) std::pmr::vector<JsonValue>();
    new (&members) std::pmr::vector<std::pair<std::pmr::u16string, JsonValue>>();
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

// The containers keep their resource: they take over storage of the same resource and copy
// any other. Going through `taken` first keeps this safe when `other` lies inside this
// node's own subtree. The arena stays: this node's resource, if an arena, still backs it.
JsonValue& JsonValue::operator=(JsonValue&& other) {
  if (this == &other) return *this;
  JsonValue taken(std::move(other));
  type = taken.type;
  boolean = taken.boolean;
  number = taken.number;
  text = std::move(taken.text);
  elements = std::move(taken.elements);
  members = std::move(taken.members);
  return *this;
}

bool JsonValue::ownsStorage() const {
  return resource() == std::pmr::get_default_resource() || resource() == arena_.get();
}

const JsonValue* JsonValue::findMember(std::u16string_view key) const {
  if (type != JsonType::Object) return nullptr;
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonValue* JsonValue::findMember(std::u16string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->findMember(key));
}

std::u16string JsonValue::memberText(std::u16string_view key) const {
  const JsonValue* member = findMember(key);
  if (member == nullptr) return std::u16string();
  switch (member->type) {
    case JsonType::String:
      return std::u16string(member->text.data(), member->text.size());
    case JsonType::Bool:
      return member->boolean ? u"true" : u"false";
    case JsonType::Number: {
      const double x = member->number;
      const double whole = std::floor(x);
      // The whole number below x, not x cut toward zero: -4.9999999999 is -5, not -4.
      if (x - whole < 1e-9 && std::fabs(x) < 1e18) {
        return formatInteger(static_cast<int64_t>(whole));
      }
      // to_chars prints as "%g" does in the "C" locale, whatever the process locale is.
      char buffer[32];
      const auto result =
          std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 6);
      return std::u16string(buffer, result.ptr);
    }
    default:
      return std::u16string();
  }
}

bool parseJson(const std::u16string& text, JsonValue* value, std::u16string* error) {
  auto arena = std::make_shared<Arena>(text.size());
  // The root's own containers go to the arena too, so that moving them out copies.
  value->~JsonValue();
  new (value) JsonValue(std::move(arena));
  Parser parser(text, value->resource());
  if (parser.parseDocument(value)) return true;
  *error = parser.error();
  return false;
}

}  // namespace orvela
