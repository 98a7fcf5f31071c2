// Texts every window of the driver shows in the same form.
#pragma once

#include <array>
#include <string>

namespace plat {

// The caption of the message boxes and of the stop question, the first footer line of the
// wait window and the about window's title (the last letter is the Cyrillic С).
inline constexpr char16_t kProductTitle[] = u"Orvela Pay Smart POS для 1С";

// The caption of the settings form's "About" action, which names the about window too.
inline constexpr char16_t kAboutActionCaption[] = u"О драйвере";

// The publisher's support contacts on two lines: "Поддержка: <e-mail>" and the phone.
std::array<std::u16string, 2> supportContactLines();

// The wait window's second footer line: the publisher and its support phone, short enough
// for the footer at any font the system may substitute.
std::u16string publisherFooterLine();

}  // namespace plat
