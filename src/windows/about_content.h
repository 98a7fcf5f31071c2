// What the about window shows: the texts are settled here, portably, before any window is
// made, so the Windows window only lays them out and tests can read them on any system.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "driver/settings.h"

namespace plat {

struct AboutTab {
  std::u16string caption;
  std::u16string text;  // lines separated by LF
};

struct AboutContent {
  std::u16string windowTitle;    // "О драйвере — Orvela Pay Smart POS для 1С"
  std::u16string productTitle;   // kProductTitle
  std::u16string publisherLine;  // the publisher and its tax number
  std::u16string versionLine;    // "Версия <version>"
  std::array<std::u16string, 2> contactLines;  // support e-mail and phone
  std::u16string statusText;  // the warning when no terminal address is set, else empty
  std::vector<AboutTab> tabs;
};

// The content for the given settings; only their address matters (an empty one brings the
// warning that the terminal is not configured).
AboutContent aboutContent(const orvela::DriverSettings& settings);

// The connection instructions of the "Инструкция" tab: LF between lines, none at the end.
std::u16string instructionText();

}  // namespace plat
