/*
 * Checks step by step whether a till could take a payment and prints a passed or failed line, with
 * advice, for what it finds. runDoctor goes from the add-in through the data directories, the
 * journal and the registration to the terminal itself, and goes on to the next section even when
 * one fails. The sections share a Report, whose failure flag decides the closing line and the exit
 * status. The token record found by the registration check is handed to the terminal check, which
 * uses its token, terminal ID and pinned key; an empty record still allows the network part to be
 * tested. Token files must be tested for their earlier form before anything loads them.
 */
#include "doctor.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "abi.h"
#include "addin.h"
#include "console.h"
#include "journal/journal.h"
#include "journal/journal_queries.h"
#include "operations/terminal_of.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/exchange_log.h"
#include "platform/files.h"
#include "platform/key_pin.h"
#include "script.h"
#include "support/outside_text.h"
#include "support/text.h"
#include "terminal/terminal_client.h"
#include "terminal/tokens.h"

namespace host {

namespace {

// Used here only for the figure in the journal's line; changing it does not move the rotation.
constexpr int64_t kRotationBytes = 4194304;  // the journal's rotation limit
constexpr int kConnectTimeoutMs = 5000;

std::string utf8(const std::u16string& text) { return orvela::toUtf8(text); }

// Prints each result at once, so the lines before a hang or crash remain visible. The failure flag
// is set by fail and never cleared, so a later pass cannot hide an earlier failure.
class Report {
 public:
  void pass(const std::string& text) { host::print(stdout, "[ OK ]  %s\n", text.c_str()); }
  void fail(const std::string& text, const std::string& advice) {
    failed_ = true;
    host::print(stdout, "[СБОЙ]  %s\n", text.c_str());
    if (!advice.empty()) host::print(stdout, "        → %s\n", advice.c_str());
  }
  void section(const char* title) { host::print(stdout, "\n%s\n", title); }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// A question mark stands in for a time that cannot be converted, so the message around it is still
// printed.
std::string localText(int64_t seconds) {
  orvela::LocalTime t;
  if (!orvela::Env::current().localTime(seconds, &t)) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Writes and removes a small file: whether the driver could create its files there.
bool writable(const std::u16string& directory) {
  // Creating a file is tried for real, because permission bits alone would not show a full disk or
  // a read-only volume. Only the write decides the answer; the delete runs in either case.
  const std::u16string probe = directory + u"/doctor.probe";
  const bool ok = orvela::writeFileAtomic(probe, "probe\n");
  orvela::deleteFile(probe);
  return ok;
}

std::string freeSpace(const std::u16string& directory) {
  std::error_code error;
  // The error_code form reports a failure through error instead of throwing, so an unknown size
  // does not end the run. The figure is the space available to an ordinary user, rounded down to
  // whole units of 1024 * 1024 bytes.
  const auto space = std::filesystem::space(std::filesystem::path(directory), error);
  if (error) return "свободное место неизвестно";
  return "свободно " + std::to_string(space.available / (1024 * 1024)) + " МБ";
}

// Each step needs the one before it: the file, then the loaded library, then the object, then an
// answer from it. The first failure ends the section, as the later steps could only repeat it.
void checkAddIn(Report& report, AddIn& addin, MemoryManager& memory, const std::string& library) {
  report.section("Внешняя компонента");
  // Opened at its end, so that tellg below gives the size in bytes without reading the file.
  std::ifstream file(library, std::ios::binary | std::ios::ate);
  if (!file) {
    report.fail("файл компоненты не найден: " + library,
                "укажите путь к библиотеке компоненты в --lib");
    return;
  }
  report.pass("файл: " + library + " (" + std::to_string(file.tellg()) + " байт)");
  if (!addin.loaded()) {
    report.fail("компонента не загружается: " + addin.error(),
                "проверьте разрядность и целостность файла; переустановите драйвер");
    return;
  }
  // Both the return value 1 and a stored object are required, since the calls below go through the
  // object's pointer.
  if (addin.getClassObject(u"OrvelaSmartPOS") != 1 || !addin.object()) {
    report.fail("компонента не создаёт объект OrvelaSmartPOS", "переустановите драйвер");
    return;
  }
  // The manager goes in before the first script line, because the strings the component returns
  // are allocated through it.
  callSlot<bool>(addin.object(), Interface::InitDone, slot::setMemManager, memory.object());
  ScriptRunner runner(addin, memory);
  const auto version = runner.runLine(0, "[\"GetVersion\"]");
  const auto revision = runner.runLine(0, "[\"GetInterfaceRevision\"]");
  // A string is demanded before it is read as one; get<std::string> on another JSON type would
  // throw.
  if (!version.contains("ret") || !version["ret"]["v"].is_string()) {
    report.fail("компонента не отвечает на GetVersion", "переустановите драйвер");
    return;
  }
  report.pass("загружается и отвечает: версия " + version["ret"]["v"].get<std::string>() +
              ", ревизия интерфейса " + revision["ret"]["v"].dump());
}

void checkDirectories(Report& report) {
  report.section("Каталог данных и журнал обмена");
  const std::u16string data = orvela::appDataDirectory();
  std::vector<std::u16string> names;
  // The listing serves as a test of existence; the names themselves are not used. Without the data
  // directory the section ends here, and the exchange log is not looked at.
  if (!orvela::Env::current().listDirectory(data, &names)) {
    report.fail("каталог данных " + utf8(data) + " не найден",
                "он создаётся при первой операции; если его нет и после неё, проверьте права "
                "пользователя на " +
                    utf8(data));
    return;
  }
  if (writable(data)) {
    report.pass("каталог данных " + utf8(data) + ": запись возможна, " + freeSpace(data));
  } else {
    report.fail("каталог данных " + utf8(data) + ": запись невозможна",
                "дайте пользователю кассы право записи в каталог и освободите место на диске");
  }
  const std::u16string logs = orvela::defaultLogDirectory();
  names.clear();
  if (!orvela::Env::current().listDirectory(logs, &names)) {
    // Unlike the data directory, a missing log directory passes, because writing the log creates
    // it.
    report.pass("журнал обмена " + utf8(logs) + ": ещё не создан (будет создан при записи)");
  } else if (writable(logs)) {
    report.pass("журнал обмена " + utf8(logs) + ": запись возможна, " + freeSpace(logs));
  } else {
    report.fail("журнал обмена " + utf8(logs) + ": запись невозможна",
                "дайте пользователю кассы право записи в каталог");
  }
}

void checkJournal(Report& report, const orvela::TerminalIdentity& terminal) {
  report.section("Журнал операций");
  const std::u16string path = orvela::journalPath();
  // Only kReady goes on to the rest of the section. The other states return after their own
  // message, because the counts below would have to come from a journal that cannot be used now.
  switch (orvela::journalAccess()) {
    case orvela::JournalAccess::kReady:
      break;
    case orvela::JournalAccess::kUnreadable:
      report.fail("журнал " + utf8(path) + " не читается",
                  "проверьте права на файл; пока он не читается, операции не проводятся");
      return;
    case orvela::JournalAccess::kUnwritable:
      report.fail("в журнал " + utf8(path) + " нельзя записать",
                  "проверьте права на файл и место на диске; без записи операции не проводятся");
      return;
    case orvela::JournalAccess::kBusy:
      report.fail("журнал " + utf8(path) + " занят другим процессом",
                  "дождитесь конца операции на другой кассе этого пользователя или закройте "
                  "зависший клиент");
      return;
  }
  // The raw bytes are needed for just two things: the size shown and whether the last line is
  // complete.
  std::string bytes;
  orvela::readFileBytes(path, &bytes);
  report.pass("журнал " + utf8(path) + ": читается и пишется, " + std::to_string(bytes.size()) +
              " байт из " + std::to_string(kRotationBytes) + " до ротации");
  // A complete journal line ends with a line break, so another last byte means a write was cut
  // short. An empty journal has no line to be torn and passes.
  if (!bytes.empty() && bytes.back() != '\n') {
    report.fail("последняя строка журнала оборвана (сбой при записи)",
                "ничего делать не нужно, если следующая операция проходит: драйвер закроет "
                "строку сам; сверьте последнюю операцию с историей терминала");
  }
  // What the check before this terminal's next payment asks about; another terminal's
  // operations do not hold this one back.
  const std::vector<orvela::JournalRecord> open = orvela::unfinishedOperations(terminal);
  // Starts without an answer are counted apart from the unfinished operations and get their own
  // failure below, because the advice differs: the next operation reports them but does not
  // resolve them.
  const size_t starts = orvela::startsWithoutAnswer(terminal).size();
  int64_t oldest = 0;
  std::string amounts;
  // Newest first: the amounts are listed in the order the operations started.
  for (auto r = open.rbegin(); r != open.rend(); ++r) {
    // The smallest time is searched for instead of taken from one end of the list, so a clock set
    // back between operations does not give a wrong oldest date. Zero means that none has been
    // seen yet.
    if (oldest == 0 || r->time < oldest) oldest = r->time;
    amounts += (amounts.empty() ? "" : ", ") + std::to_string(r->amount);
  }
  if (!open.empty()) {
    report.fail("незавершённых операций: " + std::to_string(open.size()) + ", старейшая от " +
                    localText(oldest) + ", суммы: " + amounts,
                "следующая операция сначала проверит их на терминале; или сейчас: orvela-host "
                "pending");
  } else {
    report.pass("незавершённых операций нет");
  }
  if (starts) {
    // Either kind of open operation is enough to fail the whole run, even where the journal itself
    // is readable and writable.
    report.fail("прерванных или неподтверждённых запусков: " + std::to_string(starts),
                "сверьте их с историей операций терминала; следующая операция сообщит о них");
  }
}

// Token files of an earlier form are rewritten by the first read of a process; the doctor
// leaves them as they are.
bool earlierTokenFiles() {
  std::vector<std::u16string> names;
  if (!orvela::Env::current().listDirectory(orvela::appDataDirectory(), &names)) return false;
  for (const std::u16string& name : names) {
    // rfind with position 0 matches only at the start of the name, so other files in the data
    // directory are passed over.
    if (name.rfind(u"token_", 0) != 0) continue;
    std::string bytes;
    // The current form is known by a line beginning with "seal="; the leading line break in the
    // search keeps the same letters inside a value from counting. A file that cannot be read is
    // not taken for an earlier one.
    if (orvela::readFileBytes(orvela::appDataDirectory() + u"/" + name, &bytes) &&
        bytes.find("\nseal=") == std::string::npos) {
      return true;
    }
  }
  return false;
}

// The terminal as the journal names it, as a payment would. A token file of an earlier
// form is left unread (a read would rewrite it): the address and port alone then name the
// terminal, and the registration check fails.
orvela::TerminalIdentity journalTerminal(const orvela::DriverSettings& settings) {
  if (earlierTokenFiles()) return {settings.address, settings.port};
  return orvela::terminalOf(settings);
}

// Returns an empty record wherever no usable token was found, which the terminal check then reads
// as "not registered". An expired token is reported but still returned, because the terminal's own
// answer to it is worth showing.
orvela::TokenRecord checkRegistration(Report& report, const orvela::TerminalClient& client,
                                      const std::string& registerAdvice) {
  report.section("Регистрация кассы");
  const std::u16string path = orvela::tokenFilePath(client);
  if (orvela::fileSize(path) < 0) {
    report.fail("касса «" + utf8(client.cashboxName) + "» не зарегистрирована на " +
                    utf8(client.address) + " (нет файла " + utf8(path) + ")",
                registerAdvice);
    return {};
  }
  // Must stay ahead of loadTokens, whose read would rewrite the files. One earlier file of any
  // till is enough to stop here, as the test covers the whole data directory.
  if (earlierTokenFiles()) {
    report.fail("файлы токенов в прежнем формате",
                "запустите любую операцию драйвера: он перепишет их, затем повторите проверку");
    return {};
  }
  const orvela::TokenRecord record = orvela::loadTokens(client);
  if (record.accessToken.empty()) {
    // A token can be missing for two reasons. When the file names another cashbox the advice is to
    // use that one; otherwise the file could not be opened for this user and computer.
    if (!record.cashbox.empty() && record.cashbox != client.cashboxName) {
      report.fail("файл " + utf8(path) + " записан для кассы «" + utf8(record.cashbox) + "»",
                  "укажите эту кассу в --cashbox или зарегистрируйте эту кассу заново");
    } else {
      report.fail("файл " + utf8(path) +
                      " не открывается для этого пользователя на этом компьютере (скопирован "
                      "с другого или повреждён)",
                  registerAdvice);
    }
    return {};
  }
  report.pass("файл " + utf8(path) + " открывается" +
              (record.terminalId.empty() ? "" : ", терминал " + utf8(record.terminalId)));
  const int64_t now = orvela::Env::current().nowSeconds();
  // An expiry of 0 means that it is unknown and must not be compared with the clock, or it would
  // count as long past. A token expiring in this very second already counts as expired.
  if (record.expires != 0 && record.expires <= now) {
    report.fail("токен доступа истёк " + localText(record.expires),
                "драйвер обновит его перед следующей операцией; если обновить не выйдет, "
                "зарегистрируйте кассу заново");
  } else {
    report.pass("токен доступа действует до " +
                (record.expires ? localText(record.expires) : std::string("(срок неизвестен)")));
  }
  // A missing pin is not a failure: the terminal check then has nothing to compare and skips its
  // key comparison.
  if (record.pin.empty()) {
    report.pass("ключ терминала не закреплён (регистрация старой версии)");
  } else {
    report.pass("закреплённый ключ терминала, SHA-256: " + orvela::groupedPin(record.pin));
  }
  return record;
}

#if defined(_WIN32)
using Socket = SOCKET;
void closeSocket(Socket s) { closesocket(s); }
const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
void closeSocket(Socket s) { close(s); }
// Named per platform because SOCKET is unsigned on Windows, where a test for a negative value
// would never be true.
const Socket kNoSocket = -1;
#endif

// Connects to one of the addresses within the time-out; the time it took, or -1.
int64_t connectMs(const addrinfo* address) {
  orvela::Env& env = orvela::Env::current();
  const int64_t start = env.monotonicMs();
  Socket s = socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return -1;
#if defined(_WIN32)
  // A blocking connect would wait for the system's own time-out, which can be much longer. In
  // non-blocking mode it returns at once, and select sets the limit.
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // The result is not examined, since a non-blocking connect normally reports that it is still
  // under way; the sets passed to select show the outcome.
  connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen));
  fd_set write, error;
  FD_ZERO(&write);
  FD_ZERO(&error);
  FD_SET(s, &write);
  FD_SET(s, &error);
  // The time-out is cut to whole seconds here: 5000 ms gives 5, but 1500 would give 1.
  timeval wait{kConnectTimeoutMs / 1000, 0};
  // Winsock reports a refused connection in the error set and a finished one in the write set. A
  // result of 0 is the time-out. The first argument is ignored on Windows.
  const bool connected =
      select(0, nullptr, &write, &error, &wait) > 0 && FD_ISSET(s, &write) && !FD_ISSET(s, &error);
#else
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  bool connected = connect(s, address->ai_addr, address->ai_addrlen) == 0;
  if (!connected) {
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // poll also wakes for a connection that failed, so being writable proves nothing by itself;
    // SO_ERROR holds the real outcome, and 0 means connected.
    connected = poll(&p, 1, kConnectTimeoutMs) == 1 &&
                getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
#endif
  closeSocket(s);
  return connected ? env.monotonicMs() - start : -1;
}

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 for another form.
int64_t httpDateSeconds(const std::string& date) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The seven fields must all convert. The widths keep weekday and month within three characters
  // plus the closing zero, however long the header is.
  if (std::sscanf(date.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT", weekday, &day, month, &year,
                  &hour, &minute, &second) != 7) {
    return -1;
  }
  const char* found = std::strstr(kMonths, month);
  // The offset must be a multiple of 3, or a piece spanning two names, such as "anF" at offset 1,
  // would pass as a month. "Nov" is at 30, which gives month 11.
  if (!found || (found - kMonths) % 3 != 0 || day < 1 || day > 31 || year < 1970) return -1;
  // Days since 1970 of a civil date (the proleptic Gregorian calendar).
  int m = static_cast<int>((found - kMonths) / 3) + 1;
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no other month.
  int y = year - (m <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 6 November 1994, era is 4, yoe 394, doy 250 and doe 144155, so days is 584388 + 144155 -
  // 719468 = 9075. With 08:49:37 added, the function returns 784111777.
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The register's clock against the terminal's, from the "Date" of its reply: a till whose
// clock is far off writes wrong times into the journal and misjudges the tokens' expiry.
void checkClock(Report& report, const std::string& date) {
  constexpr int64_t kAllowedSkewSeconds = 300;
  const int64_t terminal = httpDateSeconds(date);
  // A reply without a readable date says nothing about the till's clock, so it passes with a note
  // and is not a failure.
  if (terminal < 0) {
    report.pass("часы: терминал не сообщил своё время, сверить не с чем");
    return;
  }
  // Positive when the till is ahead. The time since the terminal stamped its reply counts too, so
  // a slow answer makes the till look slightly fast.
  const int64_t skew = orvela::nowSeconds() - terminal;
  const std::string text =
      "часы кассы " +
      (skew == 0 ? std::string("совпадают с часами терминала")
                 : std::string(skew > 0 ? "спешат" : "отстают") + " на " +
                       std::to_string(skew > 0 ? skew : -skew) + " с относительно терминала");
  // The limit itself still passes: 300 seconds either way is accepted, 301 fails.
  if (skew > kAllowedSkewSeconds || skew < -kAllowedSkewSeconds) {
    report.fail(text,
                "установите на кассе точное время (и часовой пояс) или включите его "
                "синхронизацию");
  } else {
    report.pass(text);
  }
}

// Goes from the outside in: address, port, TLS, key, clock, tokens. Each failure before the clock
// ends the section, so the message names the first layer that is broken and not its consequences.
void checkTerminal(Report& report, const orvela::TerminalClient& client,
                   const orvela::TokenRecord& record, const std::string& registerAdvice) {
  report.section("Терминал");
  const std::string where = utf8(client.address) + ":" + std::to_string(client.port);
#if defined(_WIN32)
  WSADATA wsa;
  // Winsock has to be started before getaddrinfo and the socket calls can work.
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  // The address family stays zero, meaning unspecified, so both IPv4 and IPv6 addresses are
  // accepted; the socket is later created with the family found.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(utf8(client.address).c_str(), std::to_string(client.port).c_str(), &hints,
                  &found) != 0 ||
      !found) {
    report.fail("адрес " + utf8(client.address) + " не разрешается",
                "проверьте IP-адрес терминала в настройках (его показывает терминал)");
    return;
  }
  // A plain TCP connection is tried before the request, so that a switched-off terminal or a wrong
  // port is told apart from a TLS problem. Only the first address found is tried.
  const int64_t ms = connectMs(found);
  freeaddrinfo(found);
  if (ms < 0) {
    report.fail("порт " + where + " не отвечает",
                "проверьте, что терминал включён, в той же сети и что порт верный (обычно 8080)");
    return;
  }
  report.pass("порт " + where + " открыт, соединение за " + std::to_string(ms) + " мс");

  // With the pinned key, a terminal showing another one is sent nothing, tokens least of all.
  const orvela::TerminalReply reply =
      orvela::request(client, "/v2/deviceinfo", {}, record.accessToken, record.terminalId,
                      orvela::kRequestTimeoutMs, record.pin);
  // The key the terminal showed doubles as the sign that TLS got far enough; without one there is
  // nothing to compare and no reply to judge.
  if (reply.pin.empty()) {
    report.fail("TLS-соединение не установлено: " + utf8(reply.errorMessage),
                "проверьте, что по этому адресу и порту отвечает терминал Orvela");
    return;
  }
  report.pass("TLS-соединение установлено");
  // Compared before reply.ok is looked at: a changed key also makes the request fail, and
  // reporting that as refused tokens would point to the wrong cause.
  if (!record.pin.empty() && reply.pin != record.pin) {
    report.fail("ключ терминала сменился: закреплён " + orvela::groupedPin(record.pin) +
                    ", показан " + orvela::groupedPin(reply.pin),
                "если терминал заменили или сбросили, зарегистрируйте кассу заново; иначе по "
                "этому адресу отвечает чужое устройство");
    return;
  }
  if (!record.pin.empty()) report.pass("ключ терминала совпадает с закреплённым");
  // Placed before the token checks so that the clock is compared even on a till that is not
  // registered yet.
  checkClock(report, reply.date);
  if (record.accessToken.empty()) return;  // the registration's line has said what to do
  if (!reply.ok) {
    report.fail("терминал не принял токены: " + utf8(reply.errorMessage), registerAdvice);
    return;
  }
  report.pass("терминал отвечает: ID " + utf8(orvela::outsideText(reply.data, u"terminalId")) +
              ", серийный номер " + utf8(orvela::outsideText(reply.data, u"serialNum")));
  report.pass("токены приняты");
}

}  // namespace

const char kDoctorUsage[] =
    "  doctor                check whether this till can take a payment: the add-in, the\n"
    "                        data directory, the journal, the registration, the terminal;\n"
    "                        changes nothing (no journal line, no registration, no token\n"
    "                        refresh or revoke); exit status 0 when all holds, 1 otherwise\n";

// Returns 2 when the address is missing, before anything is checked, which keeps a usage error
// apart from the 1 of a failed check.
int runDoctor(const std::string& library, const VerbOptions& options) {
  if (options.address.empty()) {
    host::print(stderr, "orvela-host: doctor needs --address of the terminal\n");
    return 2;
  }
  orvela::DriverSettings settings;
  settings.address = orvela::toWide(options.address);
  // An option left empty does not touch the settings, so the driver's own default for the cashbox
  // or port stays in force.
  if (!options.cashbox.empty()) settings.cashboxName = orvela::toWide(options.cashbox);
  if (!options.port.empty()) settings.port = std::atoi(options.port.c_str());
  const orvela::TerminalClient client = orvela::clientFor(settings);
  // Built once from the options given, so the command shown in the advice leads to the same
  // address and port that were checked.
  const std::string registerAdvice =
      "зарегистрируйте кассу: orvela-host --address " + options.address +
      (options.port.empty() ? "" : " --port " + options.port) + " register";
  Report report;
  {
    AddIn addin(library);
    MemoryManager memory;
    checkAddIn(report, addin, memory, library);
    memory.release();
  }
  checkDirectories(report);
  checkJournal(report, journalTerminal(settings));
  const orvela::TokenRecord record = checkRegistration(report, client, registerAdvice);
  // Runs even with an empty record, so that a till without a registration still learns whether the
  // terminal can be reached.
  checkTerminal(report, client, record, registerAdvice);
  host::print(
      stdout, "\n%s\n",
      report.failed() ? "Итог: есть сбои, оплата может не пройти." : "Итог: всё готово к оплате.");
  return report.failed() ? 1 : 0;
}

}  // namespace host
