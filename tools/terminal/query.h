// Query strings of the terminal API: "name=value" pairs joined by "&", percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvela::sim {

class Query {
 public:
  // Splits and decodes a raw query. "+" decodes to a blank, as form-encoding servers read it.
  // Returns false when an escape is broken ("%4", "%zz") or a decoded name or value is not
  // valid UTF-8; `error` then names the parameter, or is "query" when the name is broken.
  bool parse(std::string_view raw, std::string& error);

  // The value of the first parameter with this exact name.
  std::optional<std::string> get(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Decodes percent escapes and "+"; false when an escape is broken.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace orvela::sim
