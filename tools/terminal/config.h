// The simulator's settings: given on the command line, changed at run time through the control
// API, and restored to their start values by a reset.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace orvela::sim {

// How "expirationDate" is written in token replies; None leaves the member out.
enum class DateForm { Iso, Dotted, None };

struct Config {
  // Registration: approved this long after the request arrives; below zero only by a control call.
  int64_t approveAfterMs = 2000;
  // A registration request still unapproved after this long is answered with an error.
  int64_t registrationLimitMs = 190000;
  int64_t tokenLifetimeS = 86400;
  DateForm dateForm = DateForm::Iso;
  // Whether "/v2/revoke" hands out a new refresh token beside the access token.
  bool rotateRefresh = false;

  // What "/v2/deviceinfo" reports; requests naming another "terminalId" are refused.
  std::string terminalId = "OSP00001";
  std::string serialNum = "SP24A0001234";
  std::string posNum = "1";

  // The merchant shown on receipts.
  std::string storeName = "ИП «Орвела Демо»";
  std::string city = "Алматы";
  std::string address = "пр. Абая, 10";
  std::string bin = "123456789012";

  // Operations that have no queued script of their own.
  std::string outcome = "success";
  std::string method = "card";
  int64_t durationMs = 4000;

  // Payments and refunds through the integration refused (code 106).
  bool blocked = false;

  // A person decides on the simulator's page: registrations wait for Allow or Deny, and
  // operations started meanwhile wait for the customer's choice instead of their script.
  bool manual = false;
};

const char* dateFormName(DateForm form);
bool parseDateForm(const std::string& text, DateForm& form);

// Outcomes an operation can be given, and the payment methods.
bool isOutcome(const std::string& text);
bool isMethod(const std::string& text);

nlohmann::ordered_json configToJson(const Config& config);
// Applies the members of `changes` to `config`. Unknown members and values of the wrong type or
// range are refused with a message naming the member; then `config` is left unchanged.
bool applyConfigJson(Config& config, const nlohmann::ordered_json& changes, std::string& error);

// The current settings, shared by every connection.
class ConfigStore {
 public:
  explicit ConfigStore(Config initial) : initial_(initial), current_(std::move(initial)) {}
  Config get() const;
  void set(Config config);
  void reset();

 private:
  mutable std::mutex mutex_;
  const Config initial_;
  Config current_;
};

}  // namespace orvela::sim
