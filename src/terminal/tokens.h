// The registration of one cash register on one terminal, kept in a small token file per
// terminal address and register name. Token values are stored protected for the user and
// bound to their file and field; a last line, "seal=", protects nothing secret but
// authenticates every line before it under the file's name, so that the expiry, the
// terminal's key and the rest cannot be changed, nor lines moved between files.
#pragma once

#include <cstdint>
#include <string>

#include "support/json.h"
#include "terminal/terminal_client.h"

namespace orvela {

struct TokenRecord {
  std::u16string accessToken;  // empty: not registered
  std::u16string refreshToken;
  int64_t expires = 0;  // seconds since 1970; 0 when unknown
  std::u16string terminalId;
  // The terminal's public key as seen at registration (see HttpTarget::pin); every later
  // exchange must meet the same key. Empty in files written before keys were kept. (The
  // initialisers keep brace-initialised records without them free of warnings.)
  std::string pin{};
  // The register the file was written for. The file's name keeps only Latin letters and
  // digits of it, so two registers ("Касса 1", "Склад 1") may share one file name: a file
  // written for another register reads as no registration, with this field naming the
  // register it belongs to. Empty in files written before it was kept.
  std::u16string cashbox{};
};

// ASCII letters, digits, "-" and "_" as they are, every other unit "_"; never empty.
std::u16string fileNamePart(const std::u16string& text);
// data directory + "/token_<address>_<cashbox>.txt"
std::u16string tokenFilePath(const TerminalClient& client);
// A missing or unreadable file gives an empty record; so does one whose seal does not hold
// (or that holds current values without a seal), and one written for another register, but
// for its `cashbox`. A file of an earlier version (no seal: plain token values, or values in
// an earlier protected form) is read too, and written again at once in the current form.
// The first call of a process migrates every token file first (migrateTokenFiles).
TokenRecord loadTokens(const TerminalClient& client);
// Writes every token file of an earlier version in the data directory again in the current
// form, then has the Env retire what only the earlier forms needed (the earlier key file on
// Linux), so that no copy of the data folder opens a file left unread since the upgrade.
// The retiring is left for another start when a file could not be read or written; false
// then.
bool migrateTokenFiles();
// What a call tells the cashier when the register is not registered: which register the
// token file belongs to, where it belongs to another one.
std::u16string notRegisteredNote(const TerminalClient& client, const TokenRecord& record);
// Writes the whole file at once, token values protected. False when the tokens could not be
// protected or the file not written; the file on disk is then unchanged.
bool saveTokens(const TerminalClient& client, const TokenRecord& record);
bool isRegistered(const TerminalClient& client);

// The terminal's expiry is read in the register's time zone, so a terminal in another zone
// (or with a wrong date) may hand out tokens that look close to their end however fresh they
// are. Once a refresh has left the token at hand looking so, refreshing it again ahead of
// time would only repeat before every request: it is marked, and from then on only the
// terminal's rejection renews it. The mark lives in this process, for that very token, until
// the token file is written again.
void markRefreshedAhead(const TerminalClient& client, const TokenRecord& record);
bool refreshedAhead(const TerminalClient& client, const TokenRecord& record);

// Takes "accessToken", "refreshToken" (only when given) and the expiry from a reply's data;
// false (record untouched) when there is no access token, or a token holds a control
// character (outside_text.h). A file holds one value per key: the first line of a key
// counts.
bool parseTokens(const JsonValue& data, TokenRecord* record);
// "YYYY-MM-DD hh:mm:ss" or "DD.MM.YY[YY] hh:mm:ss" in local time; 0 when unreadable.
int64_t parseTerminalDate(const std::u16string& text);

}  // namespace orvela
