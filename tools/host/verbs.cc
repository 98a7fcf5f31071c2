/*
 * Turns one command-line verb into calls on the add-in and prints the outcome in the cashier's
 * words. runVerb() checks the arguments, initialises the add-in, sends the settings and then runs
 * the verb's calls through one ScriptRunner, as the same JSON lines a script would hold. Payments,
 * refunds, cancellations, reversal, parameters and settlement first need the device identifier
 * that Open returns. The helpers read each reply by position: "ret" is the method's result and
 * "params" holds its arguments after the call, which is how the driver's output texts come back. A
 * refused call is followed by GetLastError, whose code decides between exit status 1 and 3.
 */
#include "verbs.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "abi.h"
#include "console.h"
#include "notices.h"
#include "script.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

const char* const kVerbs[] = {"register", "test",    "pay",    "refund",     "cancel",
                              "reverse",  "pending", "params", "settlement", "log-dir"};

// Marks the text as a wide string form, so user input that itself looks like a form, such as
// "i:5", still arrives as text.
std::string text(const std::string& s) { return "s:" + s; }

// Runs one script line built from its parts.
Json run(ScriptRunner& runner, std::vector<std::string> line) {
  // The parts become a JSON array and then text, so quotes and backslashes in user input are
  // escaped by the library and cannot break the line.
  Json array = Json::array();
  for (const std::string& part : line) array.push_back(part);
  return runner.runLine(0, array.dump());
}

// Gives empty text for a missing or non-string "v", so callers test for empty instead of checking
// the type.
std::string textOf(const Json& value) {
  return value.contains("v") && value["v"].is_string() ? value["v"].get<std::string>()
                                                       : std::string();
}

// A reply without "ret", or with a result that is not a boolean, counts as failure.
bool succeeded(const Json& line) {
  return line.contains("ret") && line["ret"]["v"].is_boolean() && line["ret"]["v"].get<bool>();
}

void printLabelled(const char* label, const std::string& value) {
  if (!value.empty()) host::print(stdout, "%s: %s\n", label, value.c_str());
}

// The failure as the cashier reads it; the exit status follows its code.
int reportFailure(ScriptRunner& runner) {
  const Json error = run(runner, {"GetLastError", "e"});
  const int code = error["ret"]["v"].is_number() ? error["ret"]["v"].get<int>() : 1;
  host::print(stdout, "ОШИБКА (код %d):\n%s\n", code, textOf(error["params"][0]).c_str());
  return code == 3 ? 3 : 1;
}

// Digits with at most one decimal point or comma: "1500", "1500.50", "1500,5".
bool parseAmount(const std::string& word, std::string* amount) {
  if (word.find_first_not_of("0123456789.,") != std::string::npos) return false;
  // Rejects words made of separators alone, such as "." or an empty word, which pass the first
  // test.
  if (word.find_first_of("0123456789") == std::string::npos) return false;
  *amount = word;
  int points = 0;
  for (char& c : *amount) {
    // A comma is a decimal sign here, never a thousands separator: "1,500" becomes "1.500", one
    // and a half, while "1,500.00" has two points and is refused. The point is needed because the
    // amount later travels as a "d:" form, which the host parses as a C++ number.
    if (c == ',') c = '.';
    points += c == '.';
  }
  return points <= 1;
}

// The customer's time-out the driver uses: these verbs leave it at its default.
std::string customerTimeout(ScriptRunner& runner) {
  const std::string xml = textOf(run(runner, {"GetParameters", "e"})["params"][0]);
  // Looks for the attribute only after the parameter's name, so the default of an earlier
  // parameter is not taken. Name must come before DefaultValue in the XML for this to find the
  // right one.
  const size_t row = xml.find("Name=\"WaitTimeout\"");
  const size_t at = row == std::string::npos ? row : xml.find("DefaultValue=\"", row);
  // Without a time-out the caller simply leaves it out of the waiting message; the payment goes
  // ahead either way.
  if (at == std::string::npos) return std::string();
  // DefaultValue=" is 14 characters long, so the value starts at at + 14 and runs up to the
  // closing quote.
  return xml.substr(at + 14, xml.find('"', at + 14) - at - 14);
}

int cardOperation(ScriptRunner& runner, const std::string& method, const std::string& device,
                  const std::string& amount, const VerbOptions& options) {
  // The call returns only when the customer is done: a console user must tell waiting from
  // hanging. Standard error, so that the outcome on standard output stays as it was.
  const std::string timeout = customerTimeout(runner);
  // With a time-out of 180 the message ends in "(до 180 с)...". The joined string is a temporary,
  // but it lives until the end of this statement, so its c_str() stays valid during the print.
  host::print(stderr, "Ожидание клиента на терминале%s...\n",
              timeout.empty() ? "" : (" (до " + timeout + " с)").c_str());
  std::fflush(stderr);
  // The driver fills arguments in place, so their positions here fix the indexes read below: 0
  // device, 1 card, 2 amount, 4 RRN, 5 authorisation code, 6 slip. Adding or moving an argument
  // means changing those indexes too.
  const Json line = run(runner, {method, text(device), "s:", "d:" + amount, "s:", text(options.rrn),
                                 text(options.authCode), "s:"});
  // Such a line carries its own message, so GetLastError is not asked and the exit status is 1.
  if (line.contains("error")) {
    host::print(stdout, "%s\n", line["error"].get<std::string>().c_str());
    return 1;
  }
  const bool ok = succeeded(line);
  if (!ok) return reportFailure(runner);
  host::print(stdout, "Операция выполнена.\n");
  printLabelled("Карта", textOf(line["params"][1]));
  printLabelled("RRN", textOf(line["params"][4]));
  printLabelled("Код авторизации", textOf(line["params"][5]));
  const std::string slip = textOf(line["params"][6]);
  if (!slip.empty()) host::print(stdout, "Слип:\n%s\n", slip.c_str());
  return 0;
}

// textParam is the index of the output argument to print, or negative for none. It is 0 for
// DeviceTest but 1 for methods whose first argument is the device.
int simple(ScriptRunner& runner, const Json& line, int textParam) {
  if (!succeeded(line)) return reportFailure(runner);
  if (textParam >= 0) host::print(stdout, "%s\n", textOf(line["params"][textParam]).c_str());
  return 0;
}

}  // namespace

const char kVerbUsage[] =
    "verbs (against a real terminal or orvela-terminal):\n"
    "  register              register this cash register on the terminal (press\n"
    "                        \"Разрешить\" on the terminal)\n"
    "  test                  test the connection: terminal ID, serial and POS number\n"
    "  pay AMOUNT            take a payment, e.g.  pay 1500\n"
    "  refund AMOUNT [--rrn R] [--auth-code C]\n"
    "                        refund a payment, e.g.  refund 600 --rrn 123456789012;\n"
    "                        without an RRN the driver finds the payment in its journal\n"
    "  cancel AMOUNT [--rrn R] [--auth-code C]  cancel a payment (refunds it)\n"
    "  reverse               reverse the last successful payment\n"
    "  pending               check for operations whose outcome the register never got;\n"
    "                        prints the report, exit 1 when the cashier has to act\n"
    "  params                what the terminal supports (the terminal parameters XML)\n"
    "  settlement            the end-of-day answer\n"
    "  log-dir               where the exchange log is written\n"
    "verb options:\n"
    "  --address A   the terminal's IP address (required except for log-dir)\n"
    "  --port P      the terminal's port (default 8080)\n"
    "  --cashbox N   the name the register uses on the terminal (default Kassa1)\n"
    "  --no-window   no wait window while the customer pays\n"
    "  --slip-in-receipt  the register prints the slip: the driver returns its text\n"
    "exit status: 0 done, 1 refused or failed, 3 outcome unknown (do not repeat;\n"
    "check the terminal), 2 bad usage\n"
    "example:\n"
    "  orvela-host --address 192.168.1.10 register\n"
    "  orvela-host --address 192.168.1.10 pay 1500\n";

std::string verbNames() {
  std::string names;
  for (const char* verb : kVerbs) names += (names.empty() ? "" : ", ") + std::string(verb);
  return names;
}

// The match is exact and case-sensitive: "Pay" is not a verb.
bool isVerb(const std::string& word) {
  for (const char* verb : kVerbs) {
    if (word == verb) return true;
  }
  return false;
}

// args must hold at least the verb, and the verb should have passed isVerb(): the last return runs
// Settlement for any word not handled before it.
int runVerb(AddIn& addin, MemoryManager& memory, const VerbOptions& options,
            const std::vector<std::string>& args) {
  const std::string& verb = args[0];
  const bool takesAmount = verb == "pay" || verb == "refund" || verb == "cancel";
  std::string amount;
  // The size includes the verb itself, so a verb with an amount has two entries and any other has
  // one.
  if (takesAmount ? args.size() != 2 : args.size() != 1) {
    host::print(stderr, "orvela-host: %s %s\n", verb.c_str(),
                takesAmount ? "needs one amount, e.g. 1500" : "takes no arguments");
    return 2;
  }
  if (takesAmount && !parseAmount(args[1], &amount)) {
    host::print(stderr,
                "orvela-host: %s %s: not an amount; give tenge in digits with at most one "
                "decimal point or comma, e.g. 1500 or 1500.50\n",
                verb.c_str(), args[1].c_str());
    return 2;
  }
  if (options.address.empty() && verb != "log-dir") {
    host::print(stderr, "orvela-host: %s needs --address of the terminal\n", verb.c_str());
    return 2;
  }

  // The add-in gets a non-null connection whose method table has a single null slot, so there is
  // nothing to call through it. The object lives on this function's stack and its address is good
  // only until runVerb() returns.
  static void* const connectionVtable[1] = {nullptr};
  struct {
    void* const* vtable;
  } connection{connectionVtable};
  callSlot<bool>(addin.object(), Interface::InitDone, slot::Init, static_cast<void*>(&connection));
  // An add-in allocates the strings it returns through this manager, so it has to be set before
  // the first line that brings text back.
  callSlot<bool>(addin.object(), Interface::InitDone, slot::setMemManager, memory.object());
  ScriptRunner runner(addin, memory);
  // Empty options are not sent and leave the driver's own value in place. The two switches below
  // have no unset state, so they are sent on every run.
  if (!options.address.empty()) run(runner, {"SetParameter", "s:Address", text(options.address)});
  if (!options.port.empty()) run(runner, {"SetParameter", "s:Port", text(options.port)});
  if (!options.cashbox.empty())
    run(runner, {"SetParameter", "s:CashboxName", text(options.cashbox)});
  // The last setting is inverted: slipInReceipt set to true sends PrintSlipOnTerminal as false.
  run(runner, {"SetParameter", "s:ShowStatusWindow", options.window ? "b:true" : "b:false"});
  run(runner,
      {"SetParameter", "s:PrintSlipOnTerminal", options.slipInReceipt ? "b:false" : "b:true"});

  if (verb == "log-dir") {
    const Json description = run(runner, {"GetDescription", "e"});
    const std::string xml = textOf(description["params"][0]);
    // LogPath=" is 9 characters long, hence the offset; a description without the attribute prints
    // an empty line.
    const size_t at = xml.find("LogPath=\"");
    std::string dir =
        at == std::string::npos ? "" : xml.substr(at + 9, xml.find('"', at + 9) - at - 9);
    for (size_t amp; (amp = dir.find("&amp;")) != std::string::npos;) dir.replace(amp, 5, "&");
    host::print(stdout, "%s\n", dir.c_str());
    return 0;
  }
  if (verb == "register") {
    host::print(stdout, "Регистрация кассы: на терминале нажмите «Разрешить»...\n");
    // DoAdditionalAction waits for a press on the terminal, so the instruction has to be on screen
    // before the call.
    std::fflush(stdout);
    const Json line = run(runner, {"DoAdditionalAction", "s:Register"});
    if (!succeeded(line)) return reportFailure(runner);
    // The test only supplies the text to print; the exit status rests on the registration alone.
    const Json test = run(runner, {"DeviceTest", "e", "e"});
    host::print(stdout, "Касса зарегистрирована.\n%s\n", textOf(test["params"][0]).c_str());
    return 0;
  }
  if (verb == "test") return simple(runner, run(runner, {"DeviceTest", "e", "e"}), 0);
  if (verb == "pending") {
    // The driver shows its report in message boxes where it can; kept off the screen, the
    // report comes back as the method's text, the same on every build and with or without a
    // display. The driver fails the check when the cashier has something to do.
    withoutMessageBoxes(addin.library());
    // The result is kept while GetLastError fetches the report, because the text is printed
    // whether the check passed or failed and the exit status is decided afterwards.
    const Json line = run(runner, {"DoAdditionalAction", "s:CheckPending"});
    const std::string report = textOf(run(runner, {"GetLastError", "e"})["params"][0]);
    std::string shown = report.empty() ? "Проверка незавершённых операций выполнена." : report;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    // Trailing line breaks were stripped above, so the output ends in exactly one whatever the
    // driver sent.
    shown += '\n';
    host::write(stdout, shown.c_str());
    return succeeded(line) ? 0 : 1;
  }

  // The verbs below act on an opened device; those handled above work without its identifier.
  const Json opened = run(runner, {"Open", "e"});
  if (!succeeded(opened)) return reportFailure(runner);
  const std::string device = textOf(opened["params"][0]);
  // Default options are passed here, so an RRN or authorisation code given with "pay" is not sent;
  // refund and cancel pass theirs on.
  if (verb == "pay")
    return cardOperation(runner, "PayByPaymentCard", device, amount, VerbOptions());
  if (verb == "refund")
    return cardOperation(runner, "ReturnPaymentByPaymentCard", device, amount, options);
  if (verb == "cancel")
    return cardOperation(runner, "CancelPaymentByPaymentCard", device, amount, options);
  if (verb == "reverse") {
    const Json line = run(runner, {"EmergencyReversal", text(device)});
    if (!succeeded(line)) return reportFailure(runner);
    host::print(stdout, "Последний платёж отменён.\n");
    return 0;
  }
  if (verb == "params")
    return simple(runner, run(runner, {"TerminalParameters", text(device), "e"}), 1);
  return simple(runner, run(runner, {"Settlement", text(device), "e"}), 1);
}

}  // namespace host
