/*
 * Checks the conversions between the host's tagged values and plain texts and numbers, in both
 * directions. The reading tests build values by hand through value() and wide() and run them
 * through variantToText and variantToNumber, so they don't depend on the write functions. The
 * writing tests start from a value that already has another type or content, to show that nothing
 * of it survives. TestMemory plays the host's allocator, which may also refuse.
 */
#include "frame/host_value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "test_memory.h"

namespace orvela {
namespace {

// The type is set after clearing, since clearValue resets it. Fields a test doesn't set are
// therefore zero.
HostValue value(uint16_t type) {
  HostValue v;
  clearValue(&v);
  v.type = type;
  return v;
}

// Points at the literal without copying it, so such a value may be read or replaced but its
// characters must not be changed. The length is free to differ from the literal's, which lets the
// tests try shortened and missing lengths.
HostValue wide(const char16_t* text, uint32_t length) {
  HostValue v = value(kHostWideString);
  v.wide.data = const_cast<char16_t*>(text);
  v.wide.length = length;
  return v;
}

TEST(HostValue, TextOfEachType) {
  struct Case {
    HostValue v;
    std::u16string text;
  };
  HostValue b = value(kHostBool), i16 = value(kHostInt16), i32 = value(kHostInt32),
            i64 = value(kHostInt64), u32 = value(kHostUInt32), uint = value(kHostUInt),
            f = value(kHostFloat), d = value(kHostDouble), narrow = value(kHostNarrowString),
            date = value(7), empty = value(kHostEmpty), strayTrue = value(kHostBool);
  b.boolValue = true;
  strayTrue.area[0] = 97;  // a host's true need not be 1
  i16.int16Value = -12;
  i32.int32Value = 2147483647;
  i64.int64Value = -5;
  u32.uint32Value = 4000000000u;
  uint.uint32Value = 42;
  f.floatValue = 12.5f;
  // Rounding to two decimals comes before the check for a whole number: 149.996 becomes 150.00 and
  // is written as 150, while 12.5 keeps both decimals as 12.50.
  d.doubleValue = 149.996;
  // Both bytes after the letter are above 0x7F. Where char is signed, widening them directly would
  // give 0xFFD0 instead of the expected 0xD0.
  char bytes[] = {'A', '\xD0', '\x9A'};
  narrow.narrow.data = bytes;
  narrow.narrow.length = 3;
  // A number is stored, yet the expected text is empty: a type the conversion doesn't handle gives
  // no text, not its raw contents.
  date.doubleValue = 45000;
  const Case cases[] = {
      {b, u"true"},
      {strayTrue, u"true"},
      {i16, u"-12"},
      {i32, u"2147483647"},
      {i64, u"-5"},
      {u32, u"4000000000"},
      {uint, u"42"},  // unsigned int is read as a number, like every other integer type
      {f, u"12.50"},
      {d, u"150"},
      {narrow, std::u16string({u'A', 0xD0, 0x9A})},  // byte by byte, not decoded
      {wide(u"Касса", 5), u"Касса"},
      {wide(u"Касса", 3), u"Кас"},
      {wide(u"Касса", 0x80000000u), u"Касса"},  // no length: up to the terminator
      {wide(nullptr, 4), u""},
      {date, u""},
      {empty, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(variantToText(c.v), c.text) << "type " << c.v.type;
  }
}

// Spaces, including the no-break space, are dropped and a comma counts as the decimal point, so "
// 1 234,50 " gives 1234.5. Reading stops at the first character that doesn't fit, so "12abc" gives
// 12 and "abc" gives 0. A boolean gives 0 even when true.
TEST(HostValue, NumberOfEachType) {
  struct Case {
    HostValue v;
    double number;
  };
  HostValue i32 = value(kHostInt32), u32 = value(kHostUInt32), b = value(kHostBool);
  i32.int32Value = -40;
  u32.uint32Value = 4000000000u;
  b.boolValue = true;
  const Case cases[] = {
      {i32, -40},
      {u32, 4000000000.0},
      {b, 0},
      {wide(u" 1 234,50 ", 10), 1234.5},
      {wide(u"1\u00A0500", 5), 1500},
      {wide(u"12abc", 5), 12},
      {wide(u"abc", 3), 0},
      {wide(u"", 0), 0},
      {wide(u"-7.25", 5), -7.25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(variantToNumber(c.v), c.number) << "type " << c.v.type;
  }
}

TEST(HostValue, ConversionsIgnoreTheProcessLocale) {
  const char* russian = std::setlocale(LC_ALL, "ru_RU.UTF-8");
  // Locale names differ between systems. setlocale returns null and changes nothing for a name it
  // doesn't know, so the second is tried before the test is skipped.
  if (!russian) russian = std::setlocale(LC_ALL, "Russian");
  if (!russian) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  HostValue d = value(kHostDouble);
  d.doubleValue = 12.5;
  const std::u16string text = variantToText(d);
  const double number = variantToNumber(wide(u"1500.75", 7));
  // The locale belongs to the whole process, so it is put back before the checks, which use
  // results already stored, and doesn't leak into other tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, u"12.50");
  EXPECT_DOUBLE_EQ(number, 1500.75);
}

TEST(HostValue, WriteTextCopiesIntoHostMemory) {
  test::TestMemory memory;
  HostValue v = value(kHostInt32);
  writeText(&v, u"Оплата", &memory);
  ASSERT_EQ(v.type, kHostWideString);
  EXPECT_EQ(v.wide.length, 6u);
  // Building the string from the bare pointer works only with a terminator, which the length of 6
  // doesn't count.
  EXPECT_EQ(std::u16string(v.wide.data), u"Оплата");  // zero-terminated
}

// A missing manager and one that refuses must end alike: an empty value, not a string type with
// the old pointer still in it.
TEST(HostValue, WriteTextWithoutMemoryLeavesTheValueEmpty) {
  test::TestMemory refusing;
  refusing.mode = test::TestMemory::Mode::Refuse;
  for (IMemoryManager* memory :
       {static_cast<IMemoryManager*>(nullptr), static_cast<IMemoryManager*>(&refusing)}) {
    HostValue v = wide(u"old", 3);
    writeText(&v, u"new", memory);
    EXPECT_EQ(v.type, kHostEmpty);
    EXPECT_EQ(v.wide.data, nullptr);
  }
}

// The fields share storage, so writing only the boolean would leave bytes of the old pointer
// beside it.
TEST(HostValue, BooleanAndIntegerResultsClearTheWholeValue) {
  HostValue v = wide(u"old", 3);
  writeBool(&v, true);
  EXPECT_EQ(v.type, kHostBool);
  EXPECT_TRUE(v.boolValue);
  EXPECT_EQ(v.area[1], 0);  // the rest of the pointer is gone
  writeInteger(&v, -7777);
  EXPECT_EQ(v.type, kHostInt32);
  EXPECT_EQ(v.int32Value, -7777);
}

}  // namespace
}  // namespace orvela
