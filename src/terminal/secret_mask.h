// Secrets kept out of what people read: the log, error texts. A token may come back from the
// terminal in any form its replies can hold, so every form is looked for before anything of
// the text is cut or shown.
#pragma once

#include <string>
#include <vector>

namespace orvela {

// How a token is shown where it must not be seen whole: "***" for six units or fewer,
// else its first four units and "…".
std::u16string maskToken(const std::u16string& token);

// The text with every occurrence of each secret replaced by the secret's masked form, in
// whatever form it stands there: as it is, JSON-escaped ("\/", "\uXXXX") or percent-encoded
// ("%XX"), each character in any of these forms. Linear in the text's length for each secret.
std::u16string hideSecrets(const std::u16string& text, const std::vector<std::u16string>& secrets);

}  // namespace orvela
