/*
 * Turns the command line into an Options value, walking the arguments once from left to right.
 * Options listed in kSettingOptions go as JSON to applyConfigJson, the rest are stored straight
 * into Options, and a bad value of either kind gets the same form of message. parseOptions stops
 * at the first error or at --help or --version, and what came before stays applied to the caller's
 * Options. When an option is repeated, the later value replaces the earlier one.
 */
#include "options.h"

#include "text.h"

namespace orvela::sim {

// The extern declaration in options.h gives this const array external linkage, which it would not
// have by itself. The defaults quoted here are plain text, so a changed default in Options, such
// as port 8080, must be changed here too.
const char kUsage[] =
    "usage: orvela-terminal [options]\n"
    "\n"
    "A simulator of the Orvela Smart POS terminal's local integration API: HTTPS (TLS 1.2)\n"
    "with a self-signed certificate, plus a JSON control API over plain HTTP on loopback for\n"
    "tests and demos, and the terminal's screen as a page in the browser on the same port\n"
    "(http://127.0.0.1:8081/). Every request is logged on one line, tokens masked.\n"
    "\n"
    "network:\n"
    "  --bind ADDR              address of the terminal API (default 127.0.0.1)\n"
    "  --port N                 port of the terminal API (default 8080; 0: any free port)\n"
    "  --control-port N         port of the control API and the page (default 8081; 0: any\n"
    "                           free port)\n"
    "  --control-bind ADDR      address of the control API and the page (default 127.0.0.1);\n"
    "                           anything but loopback lets other machines control the simulator\n"
    "  --cert FILE --key FILE   PEM certificate and private key to present (default: a fresh\n"
    "                           self-signed certificate made at start)\n"
    "  --write-cert FILE        write the certificate in use as PEM\n"
    "  --write-public-key FILE  write its public key as PEM\n"
    "  --log FILE               append the log to FILE instead of standard error\n"
    "  --exit-on-stdin-eof      stop when standard input is closed (for test harnesses)\n"
    "\n"
    "terminal:\n"
    "  --terminal-id ID         terminal identifier (default OSP00001)\n"
    "  --serial SN              serial number (default SP24A0001234)\n"
    "  --pos-num N              POS number (default 1)\n"
    "  --approve-after MS       approve a registration MS after it arrives (default 2000);\n"
    "                           \"manual\": only through the control API\n"
    "  --registration-limit MS  refuse a registration still unapproved after MS (default 190000)\n"
    "  --token-lifetime S       access token lifetime in seconds (default 86400)\n"
    "  --date-form FORM         \"expirationDate\" as iso (2025-03-01 10:00:00), dotted\n"
    "                           (01.03.2025 10:00:00) or none (left out); default iso\n"
    "  --rotate-refresh         /v2/revoke also issues a new refresh token\n"
    "\n"
    "operations:\n"
    "  --outcome WHAT           success, fail, cancel, never or unknown (default success)\n"
    "  --method M               how customers pay: card, qr or handvi (default card)\n"
    "  --duration MS            how long an operation takes (default 4000)\n"
    "  --balance N              merchant's balance in tenge that refunds draw on (default 0;\n"
    "                           successful payments add to it)\n"
    "  --blocked                payments through the integration blocked (code 106)\n"
    "  --manual                 a person decides on the page: registrations wait for Allow or\n"
    "                           Deny, operations for the customer's choice\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "On start one JSON line goes to standard output:\n"
    "  "
    "{\"event\":\"ready\",\"port\":P,\"controlPort\":C,\"certSha256\":...,\"publicKeySha256\":...}"
    "\n";

namespace {

// The range is checked while the value is still 64 bits wide, so 4294967296 is refused and not
// narrowed to 0. `port` keeps its old value on failure.
bool readPort(const std::string& text, int& port) {
  int64_t value = 0;
  if (!parseInt64(text, value) || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// Options that set one of the settings the control API can change as well; their values are
// checked by the same rules.
struct SettingOption {
  const char* option;
  const char* setting;
  bool number;
};

// Both takesValue and parseOptions walk this table, so a new row is enough for an option to be
// recognised and applied, given that applyConfigJson knows its setting.
const SettingOption kSettingOptions[] = {
    {"--terminal-id", "terminalId", false},
    {"--serial", "serialNum", false},
    {"--pos-num", "posNum", false},
    {"--approve-after", "approveAfterMs", true},
    {"--registration-limit", "registrationLimitMs", true},
    {"--token-lifetime", "tokenLifetimeS", true},
    {"--date-form", "dateForm", false},
    {"--outcome", "outcome", false},
    {"--method", "method", false},
    {"--duration", "durationMs", true},
};

// Wraps the value in a one-member object, so "--duration 500" becomes {"durationMs": 500}, and
// lets applyConfigJson judge it. Returns false for a bad number or a refused setting.
bool applySetting(Config& config, const SettingOption& option, const std::string& value) {
  nlohmann::ordered_json setting;
  if (option.number) {
    int64_t number = 0;
    // The word stands for -1 with this setting alone. The setting name is made a std::string
    // because == on two char pointers would compare addresses, not text.
    if (value == "manual" && std::string(option.setting) == "approveAfterMs") {
      number = -1;
    } else if (!parseInt64(value, number)) {
      return false;
    }
    setting[option.setting] = number;
  } else {
    setting[option.setting] = value;
  }
  // The reason is dropped because parseOptions writes its own message, which names the option and
  // not the setting.
  std::string ignored;
  return applyConfigJson(config, setting, ignored);
}

// Tells parseOptions whether a name without "=" uses up the next argument. A name added to the
// list here also needs a branch in parseOptions, or it ends there as an unknown option.
bool takesValue(const std::string& name) {
  static const char* const kValueOptions[] = {
      "--bind", "--port",       "--control-port",     "--control-bind", "--cert",
      "--key",  "--write-cert", "--write-public-key", "--log",          "--balance"};
  for (const char* option : kValueOptions) {
    if (name == option) return true;
  }
  for (const SettingOption& s : kSettingOptions) {
    if (name == s.option) return true;
  }
  return false;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv, Options& o, std::string& error) {
  static const char* const kFlags[] = {"--rotate-refresh",    "--blocked", "--manual",
                                       "--exit-on-stdin-eof", "--help",    "--version"};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool flag = false;
    for (const char* f : kFlags) flag = flag || name == f;
    size_t eq = name.find('=');
    // The split is at the first "=", so "--log=a=b" gives the value "a=b". The name is not checked
    // here: "--foo=1" goes on as "--foo" and is refused by the last branch below.
    if (!flag && name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (!flag && !takesValue(name)) {
      error = "unknown option " + name;
      return ParseResult::Error;
    } else if (!flag) {
      if (i + 1 >= argc) {
        error = "option " + name + " needs a value";
        return ParseResult::Error;
      }
      // Advancing i keeps the loop from reading the value as an option; it is taken even if it
      // begins with "--".
      value = argv[++i];
    }
    const SettingOption* setting = nullptr;
    for (const SettingOption& s : kSettingOptions) {
      if (name == s.option) setting = &s;
    }
    bool ok = true;
    if (setting) {
      ok = applySetting(o.config, *setting, value);
    } else if (name == "--help") {
      // Returning here skips later arguments and the check of --cert against --key.
      return ParseResult::Help;
    } else if (name == "--version") {
      return ParseResult::Version;
    } else if (name == "--rotate-refresh") {
      o.config.rotateRefresh = true;
    } else if (name == "--blocked") {
      o.config.blocked = true;
    } else if (name == "--manual") {
      o.config.manual = true;
    } else if (name == "--exit-on-stdin-eof") {
      o.exitOnStdinEof = true;
    } else if (name == "--bind") {
      o.bind = value;
      // "--bind=" gives no address to listen on, so it counts as a bad value. The file options
      // accept an empty value, which is also their default.
      ok = !value.empty();
    } else if (name == "--port") {
      ok = readPort(value, o.port);
    } else if (name == "--control-port") {
      ok = readPort(value, o.controlPort);
    } else if (name == "--control-bind") {
      o.controlBind = value;
      ok = !value.empty();
    } else if (name == "--cert") {
      o.certFile = value;
    } else if (name == "--key") {
      o.keyFile = value;
    } else if (name == "--write-cert") {
      o.writeCert = value;
    } else if (name == "--write-public-key") {
      o.writePublicKey = value;
    } else if (name == "--log") {
      o.logFile = value;
    } else if (name == "--balance") {
      ok = parseInt64(value, o.balance, true);
    } else {
      error = "unknown option " + name;
      return ParseResult::Error;
    }
    if (!ok) {
      error = "bad value for " + name + ": " + value;
      return ParseResult::Error;
    }
  }
  // Checked after the loop so that the two may come in either order. Both empty passes and leaves
  // the pair unset.
  if (o.certFile.empty() != o.keyFile.empty()) {
    error = "--cert and --key go together";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

}  // namespace orvela::sim
