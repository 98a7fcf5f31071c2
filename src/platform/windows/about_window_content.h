// The record the about window is drawn from: its texts are settled portably before any window
// is made, so each system's window only lays them out.
#pragma once

#include <array>
#include <string>
#include <vector>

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
  // Without a warning: the key the till trusts for its terminal, where it has one, for a
  // person to compare with the terminal's screen; else empty.
  std::u16string keyText;
  std::vector<AboutTab> tabs;
};

}  // namespace plat
