/*
 * Checks the strings that aboutContent and instructionText return, without opening a window. The
 * aboutContent tests fill at most the address of a DriverSettings and compare fields of the
 * result. The last test splits the instruction with lines() and walks it once, sorting each line
 * by its prefix and counting bullets per section.
 */
#include "windows/about_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace plat {
namespace {

// Starts with one empty line, so empty text gives one element and a final line feed gives an empty
// last one: "a\n" becomes "a", "".
std::vector<std::u16string> lines(const std::u16string& text) {
  std::vector<std::u16string> out(1);
  for (char16_t c : text) {
    if (c == u'\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(AboutContentTest, WarnsOnlyWhileNoTerminalAddressIsSet) {
  struct Case {
    std::u16string address;
    std::u16string status;
  };
  const Case cases[] = {
      {u"", u"Терминал не настроен: укажите IP-адрес и зарегистрируйте кассу"},
      {u"192.168.1.10", u""},
  };
  for (const Case& c : cases) {
    orvela::DriverSettings settings;
    settings.address = c.address;
    EXPECT_EQ(aboutContent(settings).statusText, c.status) << orvela::toUtf8(c.address);
  }
}

TEST(AboutContentTest, ShowsTheTrustedKeyWhereThereIsOneAndNoWarning) {
  orvela::DriverSettings settings;
  const std::u16string key = u"Ключ терминала (SHA-256): aaaa bbbb";
  // A key without an address shows nothing.
  EXPECT_EQ(aboutContent(settings, key).keyText, u"");
  settings.address = u"192.168.1.10";
  EXPECT_EQ(aboutContent(settings).keyText, u"");
  EXPECT_EQ(aboutContent(settings, key).keyText, u"Терминал 192.168.1.10\n" + key);
}

TEST(AboutContentTest, TitlesVersionAndOneInstructionTab) {
  const AboutContent content = aboutContent(orvela::DriverSettings());
  EXPECT_EQ(content.windowTitle, u"О драйвере — Orvela Pay Smart POS для 1С");
  EXPECT_EQ(content.productTitle, u"Orvela Pay Smart POS для 1С");
  EXPECT_EQ(content.productTitle.back(), u'\u0421');  // Cyrillic, not Latin C
  EXPECT_EQ(content.versionLine, u"Версия 1.2.1.0");
  EXPECT_FALSE(content.publisherLine.empty());
  EXPECT_FALSE(content.contactLines[0].empty());
  EXPECT_FALSE(content.contactLines[1].empty());
  ASSERT_EQ(content.tabs.size(), 1u);
  EXPECT_EQ(content.tabs[0].caption, u"Инструкция");
  EXPECT_EQ(content.tabs[0].text, instructionText());
}

// The instruction is a title, then four numbered sections of bulleted items, an empty line
// after the title and after each section but the last, and no line feed at the end.
TEST(AboutContentTest, InstructionHasTitleFourSectionsAndItems) {
  const std::u16string text = instructionText();
  // Fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'\n');
  const std::vector<std::u16string> all = lines(text);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], u"ПОДКЛЮЧЕНИЕ ТЕРМИНАЛА ORVELA SMART POS К 1С");
  EXPECT_EQ(all[1], u"");

  const std::u16string headings[] = {u"1. Подготовка терминала", u"2. Подключение в 1С",
                                     u"3. Работа кассира", u"4. Если что-то не работает"};
  const size_t itemsPerSection[] = {4, 4, 3, 3};
  // Counts the headings seen so far, so the current section's data is at section - 1; items counts
  // bullets since the last heading.
  size_t section = 0;
  size_t items = 0;
  for (size_t i = 2; i < all.size(); ++i) {
    const std::u16string& line = all[i];
    if (line.empty()) {
      // Testing section >= 1 first keeps section - 1 from wrapping. After section 1, section is 1
      // and items must be 4.
      EXPECT_TRUE(section >= 1 && section < 4 && items == itemsPerSection[section - 1]) << i;
      EXPECT_FALSE(i + 1 == all.size() || all[i + 1].empty()) << "two empty lines at " << i;
    } else if (startsWith(line, u"   • ")) {
      ++items;
    } else if (startsWith(line, u"     → ")) {
      // The walk starts at 2, so i - 1 is valid. A second arrow line in a row fails.
      EXPECT_TRUE(startsWith(all[i - 1], u"   • ")) << i;
    } else {
      // Any other line counts as a heading; stopping here keeps a fifth from reading past
      // headings.
      ASSERT_LT(section, 4u) << orvela::toUtf8(line);
      EXPECT_EQ(line, headings[section]);
      EXPECT_TRUE(section == 0 || items == itemsPerSection[section - 1]) << i;
      ++section;
      items = 0;
    }
  }
  EXPECT_EQ(section, 4u);
  // No heading follows the last section, so its count is checked here.
  EXPECT_EQ(items, itemsPerSection[3]);
  EXPECT_NE(text.find(u"(ошибка 106).\n"), std::u16string::npos);
  EXPECT_NE(text.find(u")\n     → Защита интеграции → «Настроить доступ».\n\n2."),
            std::u16string::npos);
}

}  // namespace
}  // namespace plat
