// Text from outside the driver (the terminal's replies above all) passes here before the
// driver keeps, shows, writes or sends it. A character no text of the driver may carry
// would spoil what it reaches: a NUL voids a journal line, a line break forges lines in the
// token file or the exchange log, a control character makes the host's XML unreadable.
//
// Such a unit is a C0 control (U+0000 to U+001F), DEL and the C1 controls (U+007F to
// U+009F), an unpaired surrogate, U+FFFE or U+FFFF.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace orvela {

// Whether the text holds no such unit.
bool isCleanText(std::u16string_view text);

// The text with each such unit replaced by U+FFFD: what the driver shows and keeps of a
// text it only passes on (an RRN, a method, an error text). The units in `kept` (controls a
// caller handles itself) stay.
std::u16string cleanText(std::u16string_view text, std::u16string_view kept = {});

// The text on one line for the exchange log, each such unit written as a visible escape
// ("\n", "\r", "\t", otherwise "\u" and four hex digits), so that a peer cannot write
// lines that look like the driver's own.
std::u16string oneLineText(std::u16string_view text);

// A member's text of a reply object, cleaned.
std::u16string outsideText(const JsonValue& object, std::u16string_view key);

// A member's text the driver keys on or sends back (a processId, the terminal's ID, a
// token): false, with *text emptied, when it holds such a unit; such a reply cannot be
// used.
bool outsideKey(const JsonValue& object, std::u16string_view key, std::u16string* text);

}  // namespace orvela
