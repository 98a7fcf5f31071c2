// The JSON reader: turns a terminal reply (already converted to UTF-16) into a tree of
// JsonValue nodes, with a Russian error text when the document is malformed, and reads
// members of that tree. The driver writes no JSON.
//
// The reader is lenient where the terminal may be: control characters in strings are kept,
// a byte-order mark counts as whitespace anywhere, and numbers are whatever C's strtod
// reads in the "C" locale from a run of "+-.0123456789Ee" (leading zeros, "1.", "-.5").
// Conversion never depends on the process locale.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvela {

// Node types; callers compare these codes directly.
enum class JsonType : int32_t {
  Null = 0,
  Bool = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5,
};

// One node of a parsed document. Every node carries every field; only those of its type
// are meaningful, the others keep their defaults. A node owns its subtree: copying copies
// it, destroying destroys it.
//
// A parsed document keeps its strings and containers in an arena owned by its root, taken
// from the heap in blocks of 64 KiB and freed whole with the root, rather than in one heap
// block each. Copying or moving a node out of a document never shares that arena: a copy,
// or a move of any node but the root, lands on the default heap, so it outlives the
// document. Move and swap whole nodes, not their containers: a container move-constructed
// out of a parsed node still lives in the document's arena.
struct JsonValue {
 private:
  // Held by the root of a parsed document only. Declared first so it outlives the
  // containers it backs.
  std::shared_ptr<std::pmr::memory_resource> arena_;

 public:
  // Containers hand their own resource to the nodes they hold.
  using allocator_type = std::pmr::polymorphic_allocator<char>;

  JsonType type = JsonType::Null;
  bool boolean = false;                  // Bool
  double number = 0;                     // Number; every number, integral or not, is a double
  std::pmr::u16string text;              // String, escapes resolved
  std::pmr::vector<JsonValue> elements;  // Array, in order
  // Object, in document order, duplicate keys kept
  std::pmr::vector<std::pair<std::pmr::u16string, JsonValue>> members;

  JsonValue() = default;
  explicit JsonValue(const allocator_type& allocator);
  JsonValue(const JsonValue& other);
  JsonValue(const JsonValue& other, const allocator_type& allocator);
  JsonValue(JsonValue&& other);
  JsonValue(JsonValue&& other, const allocator_type& allocator);
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other);
  ~JsonValue();

  // The value of the first member whose key equals `key` exactly (case-sensitive), or
  // null when this is not an object or has no such member. Valid while this node is
  // neither changed nor destroyed.
  const JsonValue* findMember(std::u16string_view key) const;
  JsonValue* findMember(std::u16string_view key);

  // The first member with that key as text: a string as it stands; "true"/"false"; a
  // number within 1e-9 above a whole number (and below 1e18 in size) as that whole number,
  // any other as "%g" would print it in the "C" locale; "" for null, an array, an object,
  // a missing key or a node that is not an object.
  std::u16string memberText(std::u16string_view key) const;

 private:
  friend bool parseJson(const std::u16string& text, JsonValue* value, std::u16string* error);

  // A document's root, with its own containers in `arena` too.
  explicit JsonValue(std::shared_ptr<std::pmr::memory_resource> arena);

  std::pmr::memory_resource* resource() const { return elements.get_allocator().resource(); }
  // Whether nothing but this node keeps its storage alive: moving it may take the storage.
  bool ownsStorage() const;
};

// What freed documents leave behind for the next ones, in bytes: a few blocks at most,
// whatever the size of the documents.
size_t jsonReserveBytes();

// Parses the whole text. *value is first reset to a null node. On success returns true and
// leaves *error untouched. On failure returns false and sets *error to the Russian text of
// the innermost failure (for example "незакрытая строка"); *value then holds a partial
// tree that is not to be used. Containers nest at most 65 deep (values down to depth 64).
// Never throws for malformed input.
bool parseJson(const std::u16string& text, JsonValue* value, std::u16string* error);

}  // namespace orvela
