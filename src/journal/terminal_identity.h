// Which terminal an operation belongs to. An address text says little: a terminal may be
// reached under a new DHCP address or a host name, and two terminals may share an address
// on different ports. What the driver learns at registration (the terminal's ID and the
// key it pinned) names the terminal itself, so the journal keeps that beside the address.
//
// The journal's last column holds "<address>:<port>#<terminal ID>#<key>", the key being the
// first 16 hex digits of the pinned key's SHA-256 (either part empty when not known). Lines
// written before terminals were named hold the address alone; they belong to whichever
// terminal the address names now, as they always did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/journal_snapshot.h"

namespace orvela {

// (The initialisers keep brace-initialised identities that name the address alone free of
// warnings.)
struct TerminalIdentity {
  std::u16string address;       // the Address setting
  int32_t port = 8080;          // the Port setting
  std::u16string terminalId{};  // learnt at registration; empty when not known
  std::string pin{};            // the pinned key's SHA-256 in hex; empty when none is pinned
};

// The journal column that names the terminal.
std::u16string terminalColumn(const TerminalIdentity& terminal);

// The address part of a column, for showing it: the address of a column written before
// terminals were named is the column itself.
std::u16string columnAddress(const std::u16string& column);

// Whether a journal column names this terminal. Two columns that both carry a key are the
// same terminal exactly when the keys are the same (and so are the terminal IDs, where both
// are known); without a key on either side, the address, the port and the terminal IDs
// (where both are known) must agree. A column without the terminal's name matches by the
// address text alone.
class TerminalMatch {
 public:
  explicit TerminalMatch(const TerminalIdentity& terminal);
  // `ascii` as JournalEntry::ascii: whether the field's line held only ASCII bytes.
  bool matches(std::string_view column, bool ascii) const;

 private:
  std::string exact_;   // the column this terminal's new lines carry
  std::string head_;    // "<address>:<port>"
  std::string id_;      // the terminal ID as the column holds it
  std::string key_;     // 16 hex digits, or empty
  JournalText legacy_;  // the address alone
};

}  // namespace orvela
