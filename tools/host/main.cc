// orvela-host: a stand-in for the host platform. Loads an add-in library, creates one
// component object through its exports, hands it a memory manager and drives it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "abi.h"
#include "addin.h"
#include "console.h"
#include "day_report.h"
#include "doctor.h"
#include "footprint.h"
#include "script.h"
#include "support/text.h"
#include "verbs.h"

namespace {

const char kUsage[] =
    "usage: orvela-host [--lib PATH] [--no-memory-manager] [--refuse-alloc] COMMAND\n"
    "       orvela-host [--lib PATH] [--address A] [--port P] [--cashbox N] [--no-window] VERB\n"
    "\n"
    "Loads the Orvela Smart POS add-in the way the host platform does and drives it.\n"
    "\n"
    "commands:\n"
    "  script [FILE]   run JSON lines from FILE (standard input by default), one\n"
    "                  operation per line, e.g.\n"
    "                    [\"@Init\"]\n"
    "                    [\"SetParameter\", \"s:Address\", \"s:192.168.1.10\"]\n"
    "                    [\"@GetMethodName\", 19, 0]\n"
    "                  and print one JSON line per operation\n"
    "  describe        show what a host sees: class name, version, interface\n"
    "                  revision and the method table\n"
    "  footprint       load the library, create the object, call its first method;\n"
    "                  print the time it took and the resident memory before and after\n"
    "\n"
    "options:\n"
    "  --lib PATH            the add-in library (default: the one beside this program)\n"
    "  --no-memory-manager   do not hand the component a memory manager\n"
    "  --refuse-alloc        the memory manager refuses every allocation\n"
    "  --help                this text\n"
    "\n"
    "values in scripts: \"s:text\" wide string, \"p:text\" narrow string, \"i:5\" int32,\n"
    "\"l:5\" int64, \"u:5\" unsigned, \"d:1.5\" double, \"f:1.5\" float, \"b:true\",\n"
    "\"e\" empty, or {\"vt\": N, \"v\": ...}\n";

// Shown by --help only; a run with no command prints kUsage and kVerbUsage.
const char kAdminUsage[] =
    "administrator's tools (read-only: no journal line, no registration, no token\n"
    "refresh or revoke):\n"
    "  report [--day YYYY-MM-DD] [--csv]\n"
    "                        a day of the journal per terminal: payments and refunds by\n"
    "                        method, reversals, the net sum and every operation not\n"
    "                        settled; --csv for a spreadsheet (default: today)\n";

// The path of the add-in beside this program. On Windows the system's own answer replaces argv[0]
// when it can be had. "/opt/till/orvela-host" gives "/opt/till/" plus the file name, and a name
// with no slash gives "./" plus it.
std::string defaultLibrary(const char* argv0) {
  std::string self = argv0 ? argv0 : "";
#if defined(_WIN32)
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, MAX_PATH)) self = path;
#endif
  const char* name = ORVELA_ADDIN_FILE;  // the add-in of this build, beside this program
  const size_t slash = self.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

// Digits only, 1 to 65535: anything else would quietly fall back to the default port.
bool validPort(const std::string& value) {
  // Five characters at most keep strtol far from overflow: 99999 is the largest it can see, and
  // the range test below refuses that. "0" and "65536" fail there too, while "+80" fails on the
  // digits test.
  if (value.empty() || value.size() > 5) return false;
  if (value.find_first_not_of("0123456789") != std::string::npos) return false;
  const long port = std::strtol(value.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

std::string utf8(const char16_t* text) {
  return text ? orvela::toUtf8(text) : std::string("(null)");
}

// The readable summary a person (or the demo) asks for.
int describe(host::AddIn& addin, host::MemoryManager& memory) {
  using host::callSlot;
  using host::Interface;
  namespace slot = host::slot;
  void* object = addin.object();
  // Init takes the host's connection, an object that starts with a vtable pointer. This one has a
  // single null slot, which is enough as long as Init does not call through it.
  static void* const connectionVtable[1] = {nullptr};
  struct {
    void* const* vtable;
  } connection{connectionVtable};
  callSlot<bool>(object, Interface::InitDone, slot::Init, static_cast<void*>(&connection));
  // describe hands over the manager itself, so --no-memory-manager has no bearing on it;
  // --refuse-alloc still applies, because main set it on this same memory.
  callSlot<bool>(object, Interface::InitDone, slot::setMemManager, memory.object());
  char16_t* extension = nullptr;
  callSlot<bool>(object, Interface::LanguageExtender, slot::RegisterExtensionAs, &extension);

  host::ScriptRunner runner(addin, memory);
  auto call = [&](const char* line) { return runner.runLine(0, line); };
  const auto version = call("[\"GetVersion\"]");
  const auto revision = call("[\"GetInterfaceRevision\"]");

  host::print(stdout, "class names:          %s\n", utf8(addin.getClassNames()).c_str());
  host::print(stdout, "registered as:        %s\n", utf8(extension).c_str());
  host::print(stdout, "GetInfo:              %ld\n",
              callSlot<long>(object, Interface::InitDone, slot::GetInfo));
  // dump keeps the JSON form, so a text is printed in quotes and a number without them.
  host::print(stdout, "version:              %s\n", version["ret"]["v"].dump().c_str());
  host::print(stdout, "interface revision:   %s\n", revision["ret"]["v"].dump().c_str());
  const long count = callSlot<long>(object, Interface::LanguageExtender, slot::GetNMethods);
  host::print(stdout, "methods:              %ld\n\n", count);
  host::print(stdout, "  #  params  %-36s %s\n", "name", "Russian name");
  for (long i = 0; i < count; ++i) {
    // The last argument picks the language of the name: 0 for the English column, 1 for the
    // Russian one.
    const std::string english = utf8(
        callSlot<const char16_t*>(object, Interface::LanguageExtender, slot::GetMethodName, i, 0L));
    const std::string russian = utf8(
        callSlot<const char16_t*>(object, Interface::LanguageExtender, slot::GetMethodName, i, 1L));
    const long params = callSlot<long>(object, Interface::LanguageExtender, slot::GetNParams, i);
    host::print(stdout, " %2ld  %6ld  %-36s %s\n", i, params, english.c_str(), russian.c_str());
  }
  // Comes last because extension and the names may point into blocks from this manager; each was
  // copied into a std::string above.
  memory.release();
  return 0;
}

}  // namespace

// Reads all the options first, then picks the command. doctor, report and footprint leave before
// the shared load further down; describe, the verbs and script use one AddIn and one MemoryManager
// made here. The status is 2 for bad usage and 1 when the library, the component or the script
// file cannot be had; describe and script otherwise end with 0, and the other commands give their
// own status.
int main(int argc, char** argv) {
#if defined(_WIN32)
  // Bytes in, bytes out: the protocol is UTF-8 and line ends are LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string library = defaultLibrary(argc > 0 ? argv[0] : nullptr);
  bool withMemoryManager = true, refuseAlloc = false;
  host::VerbOptions verbOptions;
  host::ReportOptions reportOptions;
  std::vector<std::string> rest;
  // An option that takes a value: the value, or a refusal naming the option.
  const char* const withValue[] = {"--address",   "--port", "--cashbox", "--rrn",
                                   "--auth-code", "--lib",  "--day"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string value;
    // The value is taken whatever it looks like: "--day --csv" makes "--csv" the day. An option
    // that needs a value must be listed in withValue as well as in the chain below, or its value
    // stays empty and the word after it is read as an argument of its own.
    for (const char* option : withValue) {
      if (a != option) continue;
      if (i + 1 >= argc) {
        host::print(stderr, "orvela-host: %s needs a value\n", a.c_str());
        return 2;
      }
      value = argv[++i];
    }
    // Acts at once: options after it are not looked at, but a bad one before it has already ended
    // the run with 2.
    if (a == "--help" || a == "-h") {
      host::write(stdout, kUsage);
      host::write(stdout, "\n");
      host::write(stdout, host::kVerbUsage);
      host::write(stdout, kAdminUsage);
      host::write(stdout, host::kDoctorUsage);
      return 0;
    } else if (a == "--address") {
      verbOptions.address = value;
    } else if (a == "--port") {
      if (!validPort(value)) {
        host::print(stderr, "orvela-host: --port %s: give a port number from 1 to 65535\n",
                    value.c_str());
        return 2;
      }
      verbOptions.port = value;
    } else if (a == "--cashbox") {
      verbOptions.cashbox = value;
    } else if (a == "--rrn") {
      verbOptions.rrn = value;
    } else if (a == "--auth-code") {
      verbOptions.authCode = value;
    } else if (a == "--slip-in-receipt") {
      verbOptions.slipInReceipt = true;
    } else if (a == "--no-window") {
      verbOptions.window = false;
    } else if (a == "--day") {
      reportOptions.day = value;
    } else if (a == "--csv") {
      reportOptions.csv = true;
    } else if (a == "--lib") {
      library = value;
    } else if (a == "--no-memory-manager") {
      withMemoryManager = false;
    } else if (a == "--refuse-alloc") {
      refuseAlloc = true;
    } else if (a.rfind("--", 0) == 0) {
      host::print(stderr, "orvela-host: unknown option %s (orvela-host --help lists them)\n",
                  a.c_str());
      return 2;
    } else {
      // Everything else keeps its order, so rest[0] is the command wherever the options stand. A
      // word with a single dash, other than -h, lands here too.
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    host::print(stderr, "%s\n%s", kUsage, host::kVerbUsage);
    return 2;
  }
  // Only the bare word is taken here. "report extra" passes on to the argument count below and is
  // refused there.
  if (rest.size() == 1 && (rest[0] == "doctor" || rest[0] == "report")) {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);  // the checks and the report are Russian text
#endif
    // The doctor loads the add-in itself, as its first check; the report needs none.
    if (rest[0] == "doctor") return host::runDoctor(library, verbOptions);
    return host::runDayReport(reportOptions);
  }
  const bool verb = host::isVerb(rest[0]);
  const bool footprint = rest[0] == "footprint";
  // True here only when more words follow, as the bare commands have returned above. It lets such
  // a line reach the message about arguments instead of "unknown command".
  const bool admin = rest[0] == "doctor" || rest[0] == "report";
  if (rest[0] != "script" && rest[0] != "describe" && !verb && !footprint && !admin) {
    host::print(stderr,
                "orvela-host: unknown command %s\ncommands: script, describe, footprint, "
                "doctor, report, %s\n"
                "(orvela-host --help describes each)\n",
                rest[0].c_str(), host::verbNames().c_str());
    return 2;
  }
  // The words after a verb are not counted here; runVerb gets the whole of rest.
  if ((rest[0] == "script" && rest.size() > 2) ||
      ((rest[0] == "describe" || admin || footprint) && rest.size() > 1)) {
    host::print(stderr, "orvela-host: %s %s\n", rest[0].c_str(),
                rest[0] == "script" ? "takes at most one file" : "takes no arguments");
    return 2;
  }
  // Measured from before the library is loaded, so the add-in is not yet there.
  if (footprint) return host::runFootprint(library);

  host::AddIn addin(library);
  if (!addin.loaded()) {
    host::print(stderr, "orvela-host: cannot load %s: %s\n", library.c_str(),
                addin.error().c_str());
    return 1;
  }
  host::MemoryManager memory;
  // Set before the component exists, so that no allocation it asks for can come ahead of the
  // refusal.
  memory.setRefuse(refuseAlloc);
  // Both are needed: the export must answer 1 and an object must really be there, since the
  // commands below call through it.
  if (addin.getClassObject(u"OrvelaSmartPOS") != 1 || !addin.object()) {
    host::print(stderr, "orvela-host: GetClassObject created no component\n");
    return 1;
  }
  if (rest[0] == "describe") return describe(addin, memory);
  if (verb) return host::runVerb(addin, memory, verbOptions, rest);

  // Done before the first script line, so a script may start with @Init. With the flag given, main
  // hands over nothing, and a script can still do so with @setMemManager, which passes this same
  // manager.
  if (withMemoryManager) {
    host::callSlot<bool>(addin.object(), host::Interface::InitDone, host::slot::setMemManager,
                         memory.object());
  }
  host::ScriptRunner runner(addin, memory);
  if (rest.size() == 2) {
    std::ifstream file(rest[1], std::ios::binary);
    if (!file) {
      host::print(stderr, "orvela-host: cannot read %s\n", rest[1].c_str());
      return 1;
    }
    // The count of failed lines is not turned into the exit status: each failure is told in its
    // own reply, and the status is 0.
    runner.run(file, stdout);
  } else {
    runner.run(std::cin, stdout);
  }
  return 0;
}
