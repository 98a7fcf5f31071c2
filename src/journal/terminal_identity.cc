/*
 * Builds the journal column for a terminal and decides whether a column read back names that
 * terminal. TerminalMatch prepares its UTF-8 parts once, through the same helpers that write the
 * column, so matches can compare a line's bytes directly. Changing how a part is written on one
 * side alone would stop a terminal from recognising its own lines.
 */
#include "journal/terminal_identity.h"

#include "journal/journal.h"
#include "support/text.h"

namespace orvela {

namespace {

constexpr size_t kKeyDigits = 16;

// A part of the column as it is written: the journal's own blanks for TAB and line breaks,
// and no "#", which separates the parts.
std::u16string columnPart(const std::u16string& text) {
  std::u16string part = journalText(text);
  for (char16_t& c : part) {
    if (c == u'#') c = u'_';
  }
  return part;
}

std::u16string headOf(const TerminalIdentity& t) {
  return columnPart(t.address) + u":" + formatInteger(t.port);
}

std::string keyOf(const TerminalIdentity& t) { return t.pin.substr(0, kKeyDigits); }

}  // namespace

std::u16string terminalColumn(const TerminalIdentity& t) {
  return headOf(t) + u"#" + columnPart(t.terminalId) + u"#" + toWide(keyOf(t));
}

std::u16string columnAddress(const std::u16string& column) {
  const size_t hash = column.find(u'#');
  if (hash == std::u16string::npos) return column;
  // Searching back from the "#" finds the port's colon even when the address has colons itself:
  // "fe80::1:8080#T1#" gives "fe80::1".
  const size_t colon = column.rfind(u':', hash);
  return column.substr(0, colon == std::u16string::npos ? hash : colon);
}

TerminalMatch::TerminalMatch(const TerminalIdentity& t)
    : exact_(toUtf8(terminalColumn(t))),
      head_(toUtf8(headOf(t))),
      id_(toUtf8(columnPart(t.terminalId))),
      key_(keyOf(t)),
      legacy_(t.address) {}

bool TerminalMatch::matches(std::string_view column, bool ascii) const {
  if (sameBytes(column, exact_)) return true;
  const size_t last = column.rfind('#');
  if (last == std::string_view::npos) return legacy_.matches(column, ascii);
  const size_t first = column.find('#');
  if (first == last) return false;
  const std::string_view head = column.substr(0, first);
  const std::string_view id = column.substr(first + 1, last - first - 1);
  const std::string_view key = column.substr(last + 1);
  const bool sameId = id.empty() || id_.empty() || id == id_;
  // With both keys known the address is not compared, so a terminal that moves to a new address
  // keeps its operations.
  if (!key.empty() && !key_.empty()) return key == key_ && sameId;
  return head == head_ && sameId;
}

}  // namespace orvela
