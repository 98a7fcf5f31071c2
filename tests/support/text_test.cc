/*
 * Pins down the text helpers by example: conversion between UTF-8 and UTF-16, trimming, number
 * formatting, case folding and reading a number from the start of a text. The tests share no
 * state, and most go through a table of inputs with their expected results, so a new edge case is
 * one more row.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvela {
namespace {

TEST(Text, Utf8RoundTripsAndReplacesWhatIsBroken) {
  EXPECT_EQ(toWide("\xD0\x9A"), u"\u041A");
  EXPECT_EQ(toUtf8(u"\u041A"), "\xD0\x9A");
  EXPECT_EQ(toWide(""), u"");
  EXPECT_EQ(toUtf8(u""), "");
  EXPECT_EQ(toWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));  // NUL bytes kept
  EXPECT_EQ(toWide("\xF0\x9F\x92\xB3"), u"\U0001F4B3");                   // a surrogate pair
  EXPECT_EQ(toUtf8(u"\U0001F4B3"), "\xF0\x9F\x92\xB3");
  EXPECT_EQ(toUtf8(u"₸"), "\xE2\x82\xB8");

  struct Broken {
    std::string bytes;
    std::u16string text;
  };
  // A sequence that is merely cut short gives one replacement mark for all its bytes, as E2 82
  // does. Bytes that can't belong to any valid sequence give one mark each: C0 AF two, ED A0 80
  // three. A valid byte after the damage survives.
  const Broken cases[] = {
      {"\xD0", u"\uFFFD"},                      // cut short at the end of the input
      {"\xD0z", u"\uFFFDz"},                    // cut short by an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xFF", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
  };
  for (const Broken& c : cases) EXPECT_EQ(toWide(c.bytes), c.text);
  EXPECT_EQ(toUtf8(std::u16string(1, 0xD800)), "\xEF\xBF\xBD");  // unpaired surrogate
  // The expected text is in two literals because "\xBDa" would read the letter as one more hex
  // digit.
  EXPECT_EQ(toUtf8(std::u16string({0xDC00, u'a'})),
            "\xEF\xBF\xBD"
            "a");
}

TEST(Text, TrimRemovesOnlyTheFourBlanks) {
  EXPECT_EQ(trim(u" \t\r\nКасса 1\n "), u"Касса 1");
  EXPECT_EQ(trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");
  EXPECT_EQ(trim(u"   "), u"");
}

TEST(Text, Numbers) {
  EXPECT_EQ(formatInteger(-9223372036854775807LL - 1), u"-9223372036854775808");
  struct Case {
    double value;
    std::u16string text;
  };
  // The value is rounded to two decimals, and they are left out when both are zero: 149.996
  // becomes 150.00 and so "150", 1000.006 becomes "1000.01". The largest value keeps its ".00".
  const Case cases[] = {{1000, u"1000"},        {1000.004, u"1000"},
                        {1000.006, u"1000.01"}, {-0.5, u"-0.50"},
                        {150, u"150"},          {149.996, u"150"},
                        {12.5, u"12.50"},       {-2.5, u"-2.50"},
                        {0.0049, u"0"},         {1e20, u"100000000000000000000.00"}};
  for (const Case& c : cases) EXPECT_EQ(formatDecimal(c.value), c.text) << c.value;
}

TEST(Text, FoldCaseTouchesOnlyLatinAndRussianCapitals) {
  EXPECT_EQ(foldCase(u"PayByPaymentCard"), u"paybypaymentcard");
  EXPECT_EQ(foldCase(u"ПОДКЛЮЧИТЬ ЁЖ"), u"подключить ёж");
  EXPECT_EQ(foldCase(u"ÄÖ Ї"), u"ÄÖ Ї");
}

TEST(Text, DecimalPrefix) {
  struct Case {
    std::u16string text;
    bool parsed;
    double number;
  };
  // Reading stops at the first character that doesn't fit, so "-3.5e2x" gives -350. Too large or
  // too small an exponent still counts as parsed, with infinity or 0 as the number.
  const Case cases[] = {{u"12ab", true, 12}, {u"-3.5e2x", true, -350},   {u"+7", true, 7},
                        {u".5", true, 0.5},  {u"abc", false, 0},         {u"", false, 0},
                        {u"--5", false, 0},  {u"1e999", true, HUGE_VAL}, {u"1e-999", true, 0}};
  for (const Case& c : cases) {
    double n = -1;
    EXPECT_EQ(parseDecimalPrefix(c.text, &n), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(n, c.number);
    }
  }
}

}  // namespace
}  // namespace orvela
