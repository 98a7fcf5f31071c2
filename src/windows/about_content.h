// What the about window shows: the texts are settled here, portably, before any window is
// made, so the Windows window only lays them out and tests can read them on any system.
#pragma once

#include <string>

#include "core/settings.h"
#include "platform/windows/about_window_content.h"

namespace plat {

// The content for the given settings; only their address matters (an empty one brings the
// warning that the terminal is not configured). `keyLine`: the line that shows the key the
// till trusts for that terminal, empty when it has none.
AboutContent aboutContent(const orvela::DriverSettings& settings,
                          const std::u16string& keyLine = u"");

// The connection instructions of the "Инструкция" tab: LF between lines, none at the end.
std::u16string instructionText();

}  // namespace plat
