/*
 * Turns lines of JSON into calls on an add-in, and its answers into JSON replies. run reads a
 * stream and hands each line to runLine, which parses it and lets runOperation choose the call:
 * names with @ are fixed operations, others are driver methods found by name and run by
 * callMethod. The chosen call returns the line's result, while ret, params and pointer travel back
 * through the shared reply. A LineError thrown below runLine becomes that line's error, so the
 * next line still runs. run releases the memory manager after each reply; a direct caller of
 * runLine has to do that itself.
 */
#include "script.h"

#include <cstdio>
#include <stdexcept>

#include "abi.h"
#include "console.h"
#include "footprint.h"
#include "support/text.h"
#include "values.h"

namespace host {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a line could not do; reported as the line's "error".
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stands in for the host's connection object; the add-in keeps it and never calls it.
struct Connection {
  // Null, as there is no table to call through. The object is static, which keeps the pointer
  // given to Init good until the program ends.
  void* const* vtable;
} theConnection{nullptr};

std::u16string wide(const std::string& utf8) { return orvela::toWide(utf8); }

// A null pointer becomes JSON null, which keeps it apart from an empty text.
OrderedJson textOrNull(const char16_t* text) {
  if (!text) return nullptr;
  return orvela::toUtf8(std::u16string(text));
}

// Element 0 is the operation's name, so operands count from 1: ["@FindProp"] alone fails with
// "missing argument 1".
const Json& arg(const Json& args, size_t i) {
  if (i >= args.size()) throw LineError("missing argument " + std::to_string(i));
  return args[i];
}

long number(const Json& args, size_t i) {
  const Json& v = arg(args, i);
  if (!v.is_number_integer())
    throw LineError("argument " + std::to_string(i) + " must be a whole number");
  return static_cast<long>(v.get<long long>());
}

// Takes the text as it stands, without the "s:" prefix that method parameters carry.
std::string text(const Json& args, size_t i) {
  const Json& v = arg(args, i);
  if (!v.is_string()) throw LineError("argument " + std::to_string(i) + " must be a text");
  return v.get<std::string>();
}

}  // namespace

// Returns how many lines ended in an error. A call the add-in answered with false is a result, not
// an error, and is not counted.
int ScriptRunner::run(std::istream& in, std::FILE* out) {
  int failed = 0;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted though they get no reply, so the numbers match the lines of the
    // input.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    OrderedJson reply = runLine(number, line);
    if (reply.contains("error")) ++failed;
    // Bytes that are not valid UTF-8 come out as a replacement character; by default dump would
    // throw on them and end the run.
    const std::string printed = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    host::print(out, "%s\n", printed.c_str());
    // A program at the other end of a pipe can read this reply before it sends the next line, and
    // replies already given survive a crash of the add-in.
    std::fflush(out);
    memory_.release();  // the host frees what it was handed once it has read it
  }
  return failed;
}

OrderedJson ScriptRunner::runLine(int number, const std::string& line) {
  OrderedJson reply;
  reply["line"] = number;
  Json args;
  try {
    args = Json::parse(line);
  } catch (const std::exception& e) {
    reply["op"] = nullptr;
    reply["error"] = std::string("bad JSON: ") + e.what();
    return reply;
  }
  if (!args.is_array() || args.empty() || !args[0].is_string()) {
    reply["op"] = nullptr;
    reply["error"] = "a line is a JSON array whose first element names the operation";
    return reply;
  }
  const std::string op = args[0].get<std::string>();
  reply["op"] = op;
  try {
    OrderedJson result = runOperation(op, args, reply);
    // "result" goes right after "op"; ret and params follow.
    OrderedJson ordered;
    ordered["line"] = number;
    ordered["op"] = op;
    ordered["result"] = result;
    for (const char* key : {"pointer", "ret", "params"}) {
      if (reply.contains(key)) ordered[key] = reply[key];
    }
    return ordered;
  } catch (const LineError& e) {
    OrderedJson failed;
    failed["line"] = number;
    failed["op"] = op;
    failed["error"] = e.what();
    return failed;
  }
}

// A number goes through unchecked, even one the add-in does not have, while a name is looked up
// and gives -1 when unknown. @CallAsProc and @CallAsFunc pass that -1 on to the add-in; a line
// that names the method directly stops on it.
long ScriptRunner::methodNumber(const Json& nameOrNumber) {
  if (nameOrNumber.is_number_integer()) return static_cast<long>(nameOrNumber.get<long long>());
  if (!nameOrNumber.is_string()) throw LineError("a method is named by its name or number");
  const std::u16string name = wide(nameOrNumber.get<std::string>());
  return callSlot<long>(addin_.object(), Interface::LanguageExtender, slot::FindMethod,
                        name.c_str());
}

// first is where the parameters begin in args: 2 after an @CallAs operation and its method, 1 when
// the method itself is the operation. ["@CallAsFunc", 19, "i:5"] has three elements, so count is
// 1.
OrderedJson ScriptRunner::callMethod(bool asFunction, long method, const Json& args, size_t first,
                                     OrderedJson& reply) {
  const size_t count = args.size() > first ? args.size() - first : 0;
  ValueArray params(count);
  for (size_t i = 0; i < count; ++i) {
    std::string error;
    if (!params.set(i, args[first + i], &error))
      throw LineError("parameter " + std::to_string(i) + ": " + error);
  }
  ValueArray ret(1);
  void* object = addin_.object();
  void* data = count ? params.data() : nullptr;
  bool result;
  if (asFunction) {
    result = callSlot<bool>(object, Interface::LanguageExtender, slot::CallAsFunc, method,
                            ret.data(), data, static_cast<long>(count));
    reply["ret"] = ret.show(0);
  } else {
    result = callSlot<bool>(object, Interface::LanguageExtender, slot::CallAsProc, method, data,
                            static_cast<long>(count));
  }
  if (count) {
    // Read after the call, so values the method wrote into its parameters are the ones shown.
    reply["params"] = OrderedJson::array();
    for (size_t i = 0; i < count; ++i) reply["params"].push_back(params.show(i));
  }
  return result;
}

OrderedJson ScriptRunner::runOperation(const std::string& op, const Json& args,
                                       OrderedJson& reply) {
  // Operations on the library itself.
  if (op == "@GetClassNames") {
    const char16_t* names = addin_.getClassNames();
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(names));
    // Lets a script see whether two calls give the same address.
    reply["pointer"] = pointer;
    return textOrNull(names);
  }
  if (op == "@GetClassObject") {
    const std::u16string name = args.size() > 1 ? wide(text(args, 1)) : u"OrvelaSmartPOS";
    return addin_.getClassObject(name.c_str());
  }
  if (op == "@DestroyObject") return addin_.destroyObject();
  if (op == "@Resources") {
    // The host process's own footprint, for runs that watch it over many operations.
    const Resources r = currentResources();
    return OrderedJson{{"residentKiB", r.residentKiB},
                       {"handles", r.handles},
                       {"mappedKiB", r.mappedKiB},
                       {"heapKiB", r.heapKiB}};
  }

  void* object = addin_.object();
  // The operations above work without a component; the interface calls below go through it.
  if (!object) throw LineError("no component object (run [\"@GetClassObject\"] first)");
  using I = Interface;

  if (op == "@Init") {
    // An explicit null, as in ["@Init", null], hands the add-in a null connection; any other form
    // gives theConnection. @setMemManager follows the same rule.
    void* connection = args.size() > 1 && args[1].is_null() ? nullptr : &theConnection;
    return callSlot<bool>(object, I::InitDone, slot::Init, connection);
  }
  if (op == "@setMemManager") {
    void* manager = args.size() > 1 && args[1].is_null() ? nullptr : memory_.object();
    return callSlot<bool>(object, I::InitDone, slot::setMemManager, manager);
  }
  if (op == "@GetInfo") return callSlot<long>(object, I::InitDone, slot::GetInfo);
  if (op == "@Done") {
    callSlot<void>(object, I::InitDone, slot::Done);
    return nullptr;
  }
  if (op == "@RegisterExtensionAs") {
    char16_t* name = nullptr;
    bool ok = callSlot<bool>(object, I::LanguageExtender, slot::RegisterExtensionAs, &name);
    // Built by hand in the vt and v form, as the name comes back through a pointer and not in a
    // value slot.
    reply["ret"] = OrderedJson{{"vt", name ? 22 : 0}, {"v", textOrNull(name)}};
    return ok;
  }
  if (op == "@GetNProps") return callSlot<long>(object, I::LanguageExtender, slot::GetNProps);
  if (op == "@FindProp") {
    const std::u16string name = wide(text(args, 1));
    return callSlot<long>(object, I::LanguageExtender, slot::FindProp, name.c_str());
  }
  if (op == "@GetPropName") {
    return textOrNull(callSlot<const char16_t*>(object, I::LanguageExtender, slot::GetPropName,
                                                number(args, 1), number(args, 2)));
  }
  if (op == "@GetPropVal" || op == "@SetPropVal") {
    ValueArray value(1);
    std::string error;
    // Reading and writing share one slot: a read leaves it as it was made, a write fills it first.
    // A write without a third element sends it unfilled.
    if (op == "@SetPropVal" && args.size() > 2 && !value.set(0, args[2], &error))
      throw LineError(error);
    bool ok = callSlot<bool>(object, I::LanguageExtender,
                             op == "@GetPropVal" ? slot::GetPropVal : slot::SetPropVal,
                             number(args, 1), value.data());
    reply["ret"] = value.show(0);
    return ok;
  }
  if (op == "@IsPropReadable")
    return callSlot<bool>(object, I::LanguageExtender, slot::IsPropReadable, number(args, 1));
  if (op == "@IsPropWritable")
    return callSlot<bool>(object, I::LanguageExtender, slot::IsPropWritable, number(args, 1));
  if (op == "@GetNMethods") return callSlot<long>(object, I::LanguageExtender, slot::GetNMethods);
  if (op == "@FindMethod") {
    const std::u16string name = wide(text(args, 1));
    return callSlot<long>(object, I::LanguageExtender, slot::FindMethod, name.c_str());
  }
  if (op == "@GetMethodName") {
    return textOrNull(callSlot<const char16_t*>(object, I::LanguageExtender, slot::GetMethodName,
                                                number(args, 1), number(args, 2)));
  }
  if (op == "@GetNParams")
    return callSlot<long>(object, I::LanguageExtender, slot::GetNParams, number(args, 1));
  if (op == "@GetParamDefValue") {
    ValueArray value(1);
    // Garbage in the slot first: the add-in must empty it itself.
    std::string error;
    // If the add-in left the slot alone, this text would show up in ret.
    value.set(0, "s:garbage", &error);
    bool ok = callSlot<bool>(object, I::LanguageExtender, slot::GetParamDefValue, number(args, 1),
                             number(args, 2), value.data());
    reply["ret"] = value.show(0);
    return ok;
  }
  if (op == "@HasRetVal")
    return callSlot<bool>(object, I::LanguageExtender, slot::HasRetVal, number(args, 1));
  if (op == "@CallAsProc" || op == "@CallAsFunc") {
    return callMethod(op == "@CallAsFunc", methodNumber(arg(args, 1)), args, 2, reply);
  }
  if (op == "@SetLocale") {
    const std::u16string locale = wide(args.size() > 1 ? text(args, 1) : "");
    callSlot<void>(object, I::Locale, slot::SetLocale, locale.c_str());
    return nullptr;
  }
  // Must stay below all the @ operations: a mistyped one is reported here instead of being looked
  // up as a driver method.
  if (!op.empty() && op[0] == '@') throw LineError("unknown interface operation " + op);

  // A driver method by any of its names.
  const long method = methodNumber(op);
  if (method < 0) throw LineError("unknown method " + op + " (FindMethod gave -1)");
  return callMethod(true, method, args, 1, reply);
}

}  // namespace host
