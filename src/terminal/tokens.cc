#include "terminal/tokens.h"

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/outside_text.h"
#include "support/text.h"

namespace orvela {

namespace {

const std::string kProtectedPrefix = "protected:";
constexpr int64_t kDefaultLifetime = 82800;  // 23 hours, when the terminal names no expiry
// The last line of the file: this text protected under the file's name and every byte
// before the line, so that no line of the file can be changed, added, moved or dropped.
const std::string kSealKey = "seal=";
const std::string kSealText = "OrvelaPOS1C token file";

// What a protected value is bound to: the file it is kept in (by name, so that the data
// folder may move; in lower case, as Windows finds the file whatever the case of the
// address typed) and its field.
std::string contextOf(const std::u16string& path, const std::string& field) {
  const size_t slash = path.find_last_of(u"/\\");
  std::string name = toUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "OrvelaPOS1C token file\n" + name + "\n" + field;
}

std::u16string trimLine(const std::u16string& line) { return trim(line); }

// Token files whose token at hand is not to be refreshed ahead of time, with the hash of
// that token (the token itself is not kept twice): a token another process writes is new.
std::mutex refreshedAheadLock;
std::map<std::u16string, size_t>& refreshedAheadTokens() {
  static std::map<std::u16string, size_t> marked;
  return marked;
}

size_t tokenHash(const TokenRecord& record) {
  return std::hash<std::u16string>()(record.accessToken);
}

void forgetRefreshedAhead(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(refreshedAheadLock);
  refreshedAheadTokens().erase(path);
}

// A stored token value back to the token: the protected form is opened, any other value is
// a plain token from an older file. A protected value this user cannot open here reads as
// none. *current is set for a value in the current protected form, which only a sealed
// file may hold.
std::u16string readTokenValue(const std::u16string& value, const std::string& context,
                              bool* current) {
  const std::string bytes = toUtf8(value);
  if (bytes.compare(0, kProtectedPrefix.size(), kProtectedPrefix) != 0) return value;
  std::string secret;
  bool outdated = false;
  if (!Env::current().unprotectSecret(bytes, context, &secret, &outdated)) {
    return std::u16string();
  }
  if (!outdated) *current = true;
  return toWide(secret);
}

bool protectTokenValue(const std::u16string& token, const std::string& context,
                       std::string* stored) {
  if (token.empty()) {
    stored->clear();
    return true;
  }
  return Env::current().protectSecret(toUtf8(token), context, stored);
}

// Where the seal line starts (its key at the start of a line, blanks allowed before it);
// npos when the file has none.
size_t sealLineStart(const std::string& bytes) {
  for (size_t start = 0; start < bytes.size();) {
    size_t first = start;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t')) ++first;
    if (bytes.compare(first, kSealKey.size(), kSealKey) == 0) return start;
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string::npos;
}

// The seal's value: to the end of its line, without blanks and CR.
std::string sealValue(const std::string& bytes, size_t lineStart) {
  const size_t from = bytes.find(kSealKey, lineStart) + kSealKey.size();
  const size_t end = bytes.find('\n', from);
  std::string value = bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
    value.pop_back();
  }
  return value;
}

bool sealHolds(const std::u16string& path, const std::string& bytes, size_t sealStart) {
  std::string opened;
  bool outdated = false;
  return Env::current().unprotectSecret(sealValue(bytes, sealStart),
                                        contextOf(path, "seal") + "\n" + bytes.substr(0, sealStart),
                                        &opened, &outdated) &&
         !outdated && opened == kSealText;
}

// Reads a signed decimal integer at the start of the text; 0 when there is none.
int64_t leadingInteger(const std::u16string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) break;  // an absurd expiry is not worth overflowing for
    value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

enum class FileRead {
  kRead,        // *record holds the file's registration
  kUnreadable,  // missing, or it cannot be read
  kRefused,     // its seal does not hold, or it holds current values without one
};

// Reads a token file whole. *earlier is set for a file of an earlier version (no seal), to
// be written again at once in the current form.
FileRead readTokenFile(const std::u16string& path, TokenRecord* record, bool* earlier) {
  std::string bytes;
  if (!readFileBytes(path, &bytes)) return FileRead::kUnreadable;
  const size_t sealStart = sealLineStart(bytes);
  *earlier = sealStart == std::string::npos;
  // Nothing after the seal is covered by it, so nothing after it is read.
  if (!*earlier && !sealHolds(path, bytes, sealStart)) return FileRead::kRefused;
  const std::u16string text = toWide(*earlier ? bytes : bytes.substr(0, sealStart));
  bool current = false;
  std::set<std::u16string> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = trimLine(text.substr(start, end - start));
    start = end + 1;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    const std::u16string key = line.substr(0, eq), value = line.substr(eq + 1);
    // One value per key: a line added after the driver's own (by hand, or by text that once
    // slipped into a value) changes nothing.
    if (!seen.insert(key).second) continue;
    if (key == u"accessToken") {
      record->accessToken = readTokenValue(value, contextOf(path, "accessToken"), &current);
    } else if (key == u"refreshToken") {
      record->refreshToken = readTokenValue(value, contextOf(path, "refreshToken"), &current);
    } else if (key == u"expires") {
      record->expires = leadingInteger(value);
    } else if (key == u"terminalId") {
      if (isCleanText(value)) record->terminalId = value;
    } else if (key == u"publicKeySha256") {
      record->pin = toUtf8(foldCase(trim(value)));
    } else if (key == u"cashbox") {
      record->cashbox = value;
    }
  }
  // Values of the current form are only ever written under a seal: without one, the seal
  // was cut off, and none of the lines beside them can be trusted.
  if (*earlier && current) {
    *record = TokenRecord();
    return FileRead::kRefused;
  }
  return FileRead::kRead;
}

// Writes the whole file at once: the lines, then the seal over them.
bool writeTokenFile(const std::u16string& path, const TokenRecord& record,
                    const std::u16string& cashbox) {
  std::string access, refresh, seal;
  // Never fall back to the clear: without protection the tokens are not stored at all.
  if (!protectTokenValue(record.accessToken, contextOf(path, "accessToken"), &access) ||
      !protectTokenValue(record.refreshToken, contextOf(path, "refreshToken"), &refresh)) {
    return false;
  }
  // Each value on its line: the terminal's ID passed the gate when it was read, and a
  // protected token is one line of text.
  if (!isCleanText(record.terminalId)) return false;
  const std::string text = "accessToken=" + access + "\nrefreshToken=" + refresh +
                           "\nexpires=" + toUtf8(formatInteger(record.expires)) +
                           "\nterminalId=" + toUtf8(record.terminalId) +
                           "\npublicKeySha256=" + record.pin +
                           "\ncashbox=" + toUtf8(cleanText(cashbox)) + "\n";
  if (!Env::current().protectSecret(kSealText, contextOf(path, "seal") + "\n" + text, &seal)) {
    return false;
  }
  forgetRefreshedAhead(path);
  return writeFileAtomic(path, text + kSealKey + seal + "\n");
}

bool endsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::once_flag migrationOnce;

// Reads up to six signed numbers separated as the pattern says ("-", "-", " ", ":", ":" or
// ".", ".", " ", ":", ":"); a blank separator matches any run of white space, also none.
int readDateFields(const std::u16string& text, const char16_t (&separators)[5], int fields[6]) {
  size_t i = 0;
  int count = 0;
  while (count < 6) {
    if (count > 0) {
      const char16_t separator = separators[count - 1];
      if (separator == u' ') {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
      } else if (i < text.size() && text[i] == separator) {
        ++i;
      } else {
        break;
      }
    }
    size_t start = i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long value = 0;
    const size_t digits = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      if (value < 100000000) value = value * 10 + (text[i] - u'0');
    }
    if (i == digits) {
      i = start;
      break;
    }
    fields[count++] = static_cast<int>(negative ? -value : value);
  }
  return count;
}

}  // namespace

std::u16string fileNamePart(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    out.push_back(kept ? c : u'_');
  }
  return out.empty() ? u"_" : out;
}

std::u16string tokenFilePath(const TerminalClient& client) {
  return appDataDirectory() + u"/token_" + fileNamePart(client.address) + u"_" +
         fileNamePart(client.cashboxName) + u".txt";
}

bool migrateTokenFiles() {
  const std::u16string dir = appDataDirectory();
  std::vector<std::u16string> names;
  if (!Env::current().listDirectory(dir, &names)) return false;
  bool migrated = true;
  for (const std::u16string& name : names) {
    if (name.compare(0, 6, u"token_") != 0 || !endsWith(name, u".txt")) continue;
    const std::u16string path = dir + u"/" + name;
    TokenRecord record;
    bool earlier = false;
    const FileRead read = readTokenFile(path, &record, &earlier);
    // A file that cannot be read now may still need the earlier key later.
    if (read == FileRead::kUnreadable) migrated = false;
    if (read != FileRead::kRead || !earlier || record.accessToken.empty()) continue;
    if (!writeTokenFile(path, record, record.cashbox)) migrated = false;
  }
  return migrated && Env::current().retireEarlierSecrets();
}

TokenRecord loadTokens(const TerminalClient& client) {
  std::call_once(migrationOnce, [] { migrateTokenFiles(); });
  const std::u16string path = tokenFilePath(client);
  TokenRecord record;
  bool earlier = false;
  if (readTokenFile(path, &record, &earlier) != FileRead::kRead) return TokenRecord();
  // Another register's file under the same name is no registration of this one.
  if (!record.cashbox.empty() && record.cashbox != cleanText(client.cashboxName)) {
    TokenRecord other;
    other.cashbox = record.cashbox;
    return other;
  }
  // A file of an earlier version (tokens in the clear, or protected in a form a copy of the
  // folder may open, and no seal) is written again in the current form as soon as it is read.
  if (earlier && !record.accessToken.empty()) saveTokens(client, record);
  return record;
}

bool saveTokens(const TerminalClient& client, const TokenRecord& record) {
  return writeTokenFile(tokenFilePath(client), record, client.cashboxName);
}

void markRefreshedAhead(const TerminalClient& client, const TokenRecord& record) {
  std::lock_guard<std::mutex> hold(refreshedAheadLock);
  refreshedAheadTokens()[tokenFilePath(client)] = tokenHash(record);
}

bool refreshedAhead(const TerminalClient& client, const TokenRecord& record) {
  std::lock_guard<std::mutex> hold(refreshedAheadLock);
  const auto& marked = refreshedAheadTokens();
  const auto found = marked.find(tokenFilePath(client));
  return found != marked.end() && found->second == tokenHash(record);
}

bool isRegistered(const TerminalClient& client) { return !loadTokens(client).accessToken.empty(); }

std::u16string notRegisteredNote(const TerminalClient& client, const TokenRecord& record) {
  if (record.cashbox.empty() || record.cashbox == cleanText(client.cashboxName)) {
    return std::u16string();
  }
  return u"\nФайл регистрации " + tokenFilePath(client) + u" принадлежит кассе «" + record.cashbox +
         u"»: у этой кассы своей регистрации нет.";
}

bool parseTokens(const JsonValue& data, TokenRecord* record) {
  std::u16string access, refresh;
  // A token is sent back in a header: one with a control character is no token.
  if (!outsideKey(data, u"accessToken", &access) || !outsideKey(data, u"refreshToken", &refresh) ||
      access.empty()) {
    return false;
  }
  record->accessToken = access;
  if (!refresh.empty()) record->refreshToken = refresh;
  record->expires = parseTerminalDate(outsideText(data, u"expirationDate"));
  if (record->expires == 0) record->expires = nowSeconds() + kDefaultLifetime;
  return true;
}

int64_t parseTerminalDate(const std::u16string& text) {
  int fields[6] = {0, 0, 0, 0, 0, 0};
  int year, month, day;
  const int isoCount = readDateFields(text, {u'-', u'-', u' ', u':', u':'}, fields);
  if (isoCount >= 3 && fields[0] > 1000) {
    year = fields[0], month = fields[1], day = fields[2];
  } else {
    for (int& f : fields) f = 0;
    if (readDateFields(text, {u'.', u'.', u' ', u':', u':'}, fields) < 3) return 0;
    day = fields[0], month = fields[1], year = fields[2];
    if (year < 100) year += 2000;
  }
  const int64_t seconds = makeLocalTime(year, month, day, fields[3], fields[4], fields[5]);
  return seconds < 0 ? 0 : seconds;
}

}  // namespace orvela
