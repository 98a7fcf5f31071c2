// Host values in the platform's raw variant layout: made from the script's value forms
// ("s:text", "i:5", {"vt": N, "v": ...}) and shown as {"vt": N, "v": ...}.
#pragma once

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace host {

class ValueArray {
 public:
  explicit ValueArray(size_t count);
  size_t size() const { return count_; }
  void* data() { return bytes_.data(); }
  unsigned char* at(size_t index) { return bytes_.data() + index * stride(); }

  // Fills value `index` from a script value form; false with *error set when the form is
  // not one this host knows.
  bool set(size_t index, const nlohmann::json& form, std::string* error);
  nlohmann::ordered_json show(size_t index) { return showValue(at(index)); }

  static nlohmann::ordered_json showValue(const unsigned char* value);
  static size_t stride();

 private:
  size_t count_;
  std::vector<unsigned char> bytes_;
  std::deque<std::u16string> wideTexts_;  // the strings the values point into
  std::deque<std::string> narrowTexts_;
};

}  // namespace host
