/*
 * Pins down the JSON reader: which documents it accepts, the exact error text for those it
 * refuses, and how values are looked up and rendered as text. Documents go through parseJson,
 * mostly by way of parse() or parsed(), and the resulting JsonValue tree is then read through its
 * fields, findMember and memberText. Later tests cover storage: large documents, memory given back
 * after use, and nodes that outlive the document they came from. The last test changes the process
 * locale, which is shared state, so a guard puts it back.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/text.h"

namespace orvela {
namespace {

// Parses a UTF-8 literal the way the terminal link does: converted to UTF-16 first.
bool parse(const std::string& utf8, JsonValue* value, std::u16string* error) {
  return parseJson(toWide(utf8), value, error);
}

// Wraps inner in depth arrays: nested(2, u"1") is [[1]]. With an empty inner the innermost array
// is itself the deepest value, so nested(65, u"") goes as deep as nested(64, u"1").
std::u16string nested(int depth, const std::u16string& inner) {
  return std::u16string(depth, u'[') + inner + std::u16string(depth, u']');
}

struct ErrorCase {
  const char* document;
  const char16_t* error;
};

// The error depends on what the reader was waiting for when it stopped. "[" ends where a value is
// due and reports the unexpected end, while "[1" already has its value and reports the missing ','
// or ']'. A leading minus commits the reader to a number, so "-Infinity" is a bad number, but "+1"
// and ".5" do not start any value and are plain bad JSON.
TEST(JsonParse, MalformedDocumentsReportTheInnermostFailure) {
  const ErrorCase cases[] = {
      {"", u"неожиданный конец JSON"},
      {" \t\r\n ", u"неожиданный конец JSON"},
      {"[", u"неожиданный конец JSON"},
      {"{\"a\":", u"неожиданный конец JSON"},
      {"{\"a\": ", u"неожиданный конец JSON"},
      {"{\"a\":1} x", u"лишние символы после JSON"},
      {"truex", u"лишние символы после JSON"},
      {"{}{}", u"лишние символы после JSON"},
      {"[truex]", u"ожидалось ',' или ']'"},
      {"[1 2]", u"ожидалось ',' или ']'"},
      {"[1", u"ожидалось ',' или ']'"},
      {"[1,]", u"некорректный JSON"},
      {"x", u"некорректный JSON"},
      {"tru", u"некорректный JSON"},
      {"nul", u"некорректный JSON"},
      {"+1", u"некорректный JSON"},
      {".5", u"некорректный JSON"},
      {"{\"a\" 1}", u"ожидалось ':'"},
      {"{\"a\"", u"ожидалось ':'"},
      {"{\"a\":1 \"b\":2}", u"ожидалось ',' или '}'"},
      {"{\"a\":1", u"ожидалось ',' или '}'"},
      {"{1:2}", u"ожидался ключ"},
      {"{\"a\":1,}", u"ожидался ключ"},
      {"{\"a\":1,", u"ожидался ключ"},
      {"{'a':1}", u"ожидался ключ"},
      {"\"abc", u"незакрытая строка"},
      {"\"abc\\", u"незакрытая строка"},
      {"{\"ab", u"незакрытая строка"},  // a key's own error wins over "ожидался ключ"
      {"\"a\\xb\"", u"некорректная escape-последовательность"},
      {"{\"a\\q\":1}", u"некорректная escape-последовательность"},
      {"\"\\u12G4\"", u"некорректная \\u-последовательность"},
      {"\"\\u12\"", u"некорректная \\u-последовательность"},
      {"\"\\u12", u"некорректная \\u-последовательность"},
      {"\"\\uD83D\\u12\"", u"некорректная \\u-последовательность"},
      {"1.2.3", u"некорректное число"},
      {"1-2", u"некорректное число"},
      {"-", u"некорректное число"},
      {"1e", u"некорректное число"},
      {"1e+", u"некорректное число"},
      {"--1", u"некорректное число"},
      {"-+1", u"некорректное число"},
      {"[1, 2.3.4]", u"некорректное число"},
      {"-Infinity", u"некорректное число"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.document);
    JsonValue value;
    std::u16string error;
    EXPECT_FALSE(parse(c.document, &value, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The top value is level 0 and scalars count as a level too. In nested(64, u"1") the 64 arrays
// take levels 0 to 63 and the number sits at 64, which passes; nested(65, u"1") puts it at 65 and
// fails. Likewise an empty object at level 64 is accepted, but one with a member is not, since the
// member's value would be at 65.
TEST(JsonParse, NestingIsLimitedTo64LevelsBelowTheTop) {
  struct Case {
    std::u16string document;
    bool ok;
  };
  const Case cases[] = {
      {nested(65, u""), true},     {nested(64, u"1"), true},  {nested(66, u""), false},
      {nested(65, u"1"), false},   {nested(64, u"{}"), true}, {nested(64, u"{\"a\":1}"), false},
      {nested(10000, u""), false},  // refused long before the stack could suffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.size());
    JsonValue value;
    std::u16string error;
    EXPECT_EQ(parseJson(c.document, &value, &error), c.ok);
    // On success the error keeps its initial empty text, because parseJson writes to it only when
    // it fails.
    EXPECT_EQ(error, c.ok ? u"" : u"слишком глубокая вложенность");
  }
}

TEST(JsonParse, BuildsTheTreeWithBlanksAroundEveryToken) {
  JsonValue value;
  std::u16string error;
  ASSERT_TRUE(
      parse(" \r\n\t{ \"list\" :\t[ 1 ,\ntrue , null ] , \"e\":{}, \"a\":[] } \n", &value, &error))
      << toUtf8(error);
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(value.type, JsonType::Object);
  ASSERT_EQ(value.members.size(), 3u);
  EXPECT_EQ(value.members[0].first, u"list");
  const JsonValue& list = value.members[0].second;
  ASSERT_EQ(list.type, JsonType::Array);
  ASSERT_EQ(list.elements.size(), 3u);
  EXPECT_EQ(list.elements[0].type, JsonType::Number);
  EXPECT_EQ(list.elements[0].number, 1.0);
  EXPECT_EQ(list.elements[1].type, JsonType::Bool);
  EXPECT_TRUE(list.elements[1].boolean);
  EXPECT_EQ(list.elements[2].type, JsonType::Null);
  EXPECT_EQ(value.members[1].second.type, JsonType::Object);
  EXPECT_TRUE(value.members[1].second.members.empty());
  EXPECT_EQ(value.members[2].second.type, JsonType::Array);
  EXPECT_TRUE(value.members[2].second.elements.empty());
  // The type codes are part of the contract.
  EXPECT_EQ(static_cast<int32_t>(JsonType::Null), 0);
  EXPECT_EQ(static_cast<int32_t>(JsonType::Bool), 1);
  EXPECT_EQ(static_cast<int32_t>(JsonType::Number), 2);
  EXPECT_EQ(static_cast<int32_t>(JsonType::String), 3);
  EXPECT_EQ(static_cast<int32_t>(JsonType::Array), 4);
  EXPECT_EQ(static_cast<int32_t>(JsonType::Object), 5);
}

// A byte order mark is skipped like a blank wherever blanks may stand, not only at the start: the
// array case has one before the number, one after it and one behind the closing bracket.
TEST(JsonParse, TopLevelScalarsAndByteOrderMarks) {
  struct Case {
    std::u16string document;
    JsonType type;
  };
  const Case cases[] = {
      {u"\uFEFF{}", JsonType::Object}, {u"[\uFEFF1\uFEFF]\uFEFF", JsonType::Array},
      {u"false", JsonType::Bool},      {u" null ", JsonType::Null},
      {u"\"x\"", JsonType::String},    {u"-12", JsonType::Number},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.document));
    JsonValue value;
    std::u16string error;
    EXPECT_TRUE(parseJson(c.document, &value, &error)) << toUtf8(error);
    EXPECT_EQ(value.type, c.type);
  }
}

TEST(JsonParse, ResetsTheValueAndKeepsTheErrorOnSuccess) {
  JsonValue value;
  // The value is filled with leftovers of another type first. Callers may reuse one JsonValue for
  // several documents, so a parse has to clear elements and text even when the new document is a
  // bare null.
  value.type = JsonType::Array;
  value.elements.resize(3);
  value.text = u"old";
  std::u16string error = u"untouched";
  ASSERT_TRUE(parseJson(u"null", &value, &error));
  EXPECT_EQ(value.type, JsonType::Null);
  EXPECT_TRUE(value.elements.empty());
  EXPECT_TRUE(value.text.empty());
  EXPECT_EQ(error, u"untouched");

  // A failure after a success in the same call site reports its own text only.
  ASSERT_FALSE(parseJson(u"[1,", &value, &error));
  EXPECT_EQ(error, u"неожиданный конец JSON");
}

// A high and a low surrogate escape in a row form one character: D83D and DE00 give 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. In the case with two high surrogates the first stays alone and
// the second pairs with the low one. The lone units are built from char16_t values because a
// string literal cannot name a surrogate with an escape of that kind.
TEST(JsonParse, StringsResolveEscapesAndSurrogates) {
  struct Case {
    const char16_t* document;
    std::u16string text;
  };
  const Case cases[] = {
      {u"\"\"", u""},
      {u"\"Оплата\"", u"Оплата"},
      {u"\"a\\\"b\\\\c\\/d\"", u"a\"b\\c/d"},
      {u"\"\\b\\f\\n\\r\\t\"", u"\b\f\n\r\t"},
      {u"\"\\u0041\\u00e9\\u00E9\\u0416\"", u"AééЖ"},
      {u"\"\\u0000\"", std::u16string(1, u'\0')},
      {u"\"\\uD83D\\uDE00\"", u"\U0001F600"},
      {u"\"\\uD83D\"", std::u16string(1, char16_t(0xD83D))},
      {u"\"\\uDE00\"", std::u16string(1, char16_t(0xDE00))},
      // A high surrogate not followed by a low one stays alone; what follows reads normally.
      {u"\"\\uD83Dx\"", std::u16string{char16_t(0xD83D), u'x'}},
      {u"\"\\uD83D\\u0041\"", std::u16string{char16_t(0xD83D), u'A'}},
      {u"\"\\uD83D\\n\"", std::u16string{char16_t(0xD83D), u'\n'}},
      {u"\"\\uD83D\\uD83D\\uDE00\"", std::u16string{char16_t(0xD83D), char16_t(0xD83D), 0xDE00}},
      // Raw control characters and units outside the basic plane pass unchanged.
      {u"\"a\tb\nc\x01\"", u"a\tb\nc\x01"},
      {u"\"\U0001F600\"", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.document));
    JsonValue value;
    std::u16string error;
    ASSERT_TRUE(parseJson(c.document, &value, &error)) << toUtf8(error);
    EXPECT_EQ(value.type, JsonType::String);
    EXPECT_EQ(std::u16string_view(value.text), c.text);
  }
}

// Numbers are read more loosely than the JSON grammar allows: "007", "1." and "-.5" all pass.
// Values too large for a double become infinity rather than an error, those too small become zero,
// and 4e-320 must survive as a subnormal.
TEST(JsonParse, NumbersReadAsStrtodDoes) {
  struct Case {
    const char* document;
    double number;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"-2.25", -2.25},
      {"007", 7.0},
      {"1e+5", 1e5},
      {"1E5", 1e5},
      {"2.5e-3", 2.5e-3},
      {"1.", 1.0},
      {"-.5", -0.5},
      {"123456789012345", 123456789012345.0},
      {"-999999999999999", -999999999999999.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"9007199254740993", 9007199254740992.0},  // beyond 2^53, rounded to even
      {"0.1", 0.1},
      {"3.141592653589793", 3.141592653589793},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {"4e-320", 4e-320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    JsonValue value;
    std::u16string error;
    ASSERT_TRUE(parse(c.document, &value, &error)) << toUtf8(error);
    EXPECT_EQ(value.type, JsonType::Number);
    // Compared exactly, not within a tolerance: a result that is off by one unit in the last place
    // fails.
    EXPECT_EQ(value.number, c.number);
  }

  // -0.0 == 0.0 holds, so the equality checks above cannot see a lost sign; signbit can.
  JsonValue value;
  std::u16string error;
  ASSERT_TRUE(parse("-0", &value, &error));
  EXPECT_EQ(value.number, 0.0);
  EXPECT_TRUE(std::signbit(value.number));
  ASSERT_TRUE(parse("-1e-400", &value, &error));
  EXPECT_TRUE(std::signbit(value.number));
  // Underflow and overflow written without an exponent.
  ASSERT_TRUE(parse("0." + std::string(400, '0') + "1", &value, &error));
  // The document is 1e-401 written out, below the smallest double of about 4.9e-324, so it rounds
  // to zero.
  EXPECT_EQ(value.number, 0.0);
  ASSERT_TRUE(parse("1" + std::string(400, '0'), &value, &error));
  // 1e400 written out as 401 digits, past the largest double of about 1.8e308.
  EXPECT_EQ(value.number, HUGE_VAL);
}

// Parses a document that is expected to be good. The check is EXPECT_TRUE because the ASSERT
// macros return without a value and so cannot be used in a function that returns one; after a
// failure the calling test carries on with whatever was parsed.
JsonValue parsed(const std::string& document) {
  JsonValue value;
  std::u16string error;
  EXPECT_TRUE(parse(document, &value, &error)) << toUtf8(error);
  return value;
}

TEST(JsonMembers, MemberTextRendersEachType) {
  // Whole numbers below 1e18 are written digit by digit: 999999999999999872, the nearest double
  // under that bound, keeps all its digits, while 1e18 itself takes the exponent form. Fractions
  // get six significant digits, so 1234567.5 becomes 1.23457e+06. Negative zero loses its sign.
  const JsonValue reply =
      parsed(R"({"five":5,"nearly":5.0000000001,"half":2.5,"big":1234567.5,"e18":1e18,)"
             R"("below":999999999999999872,"neg":-17,"negNearly":-4.9999999999,"negFrac":-2.5,)"
             R"("tiny":0.0001,"small":0.00001,"zero":-0,"huge":1e400,)"
             R"("yes":true,"no":false,"nil":null,"arr":[1],"obj":{"a":1},)"
             R"("text":"Оплата \"1\"","empty":""})");
  // Null, arrays, objects, an empty string and a missing key all render as empty text. Code that
  // has to tell them apart needs findMember, which returns nullptr only for the missing key.
  const struct {
    const char16_t* key;
    const char16_t* text;
  } cases[] = {
      {u"five", u"5"},
      {u"nearly", u"5"},
      {u"half", u"2.5"},
      {u"big", u"1.23457e+06"},
      {u"e18", u"1e+18"},
      {u"below", u"999999999999999872"},
      {u"neg", u"-17"},
      {u"negNearly", u"-5"},
      {u"negFrac", u"-2.5"},
      {u"tiny", u"0.0001"},
      {u"small", u"1e-05"},
      {u"zero", u"0"},
      {u"huge", u"inf"},
      {u"yes", u"true"},
      {u"no", u"false"},
      {u"nil", u""},
      {u"arr", u""},
      {u"obj", u""},
      {u"text", u"Оплата \"1\""},
      {u"empty", u""},
      {u"missing", u""},
      {u"FIVE", u""},  // keys are case-sensitive
      {u"fiv", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.key));
    EXPECT_EQ(reply.memberText(c.key), c.text);
  }
}

TEST(JsonMembers, LookupsSeeTheFirstOfDuplicateKeysAndOnlyObjects) {
  const JsonValue reply = parsed(R"({"status":"wait","status":"success","n":[{"status":1}]})");
  // Stops the test here if the key is missing, since the next line dereferences the pointer.
  ASSERT_NE(reply.findMember(u"status"), nullptr);
  EXPECT_EQ(reply.findMember(u"status")->text, u"wait");
  EXPECT_EQ(reply.memberText(u"status"), u"wait");
  EXPECT_EQ(reply.members.size(), 3u);  // both duplicates are kept, in order
  EXPECT_EQ(reply.members[1].second.text, u"success");
  EXPECT_EQ(reply.findMember(u"nothing"), nullptr);

  // A reference into reply's own tree, so it is good only while reply lives.
  const JsonValue& list = *reply.findMember(u"n");
  EXPECT_EQ(list.findMember(u"status"), nullptr);  // an array has no members
  EXPECT_EQ(list.memberText(u"status"), u"");
  // A string whose text equals the key asked for: the lookup must go by the value's type and not
  // match the text.
  const JsonValue text = parsed(R"("status")");
  EXPECT_EQ(text.findMember(u"status"), nullptr);
  EXPECT_EQ(text.memberText(u"status"), u"");

  // A key with an escaped character matches its decoded form.
  const JsonValue escaped = parsed(R"({"a\u0062":7})");
  EXPECT_EQ(escaped.memberText(u"ab"), u"7");
}

TEST(JsonParse, LargeAndInterleavedContainersKeepEveryItemInOrder) {
  // Containers of many items, open at the same time, nested in both directions.
  std::string document = "[";
  // Item 2, for instance, is {"n":2,"list":[0,1],"obj":{"k0":[0],"k1":[1]}}. The two remainders
  // make the sizes rise and fall out of step, so empty, short and long containers follow one
  // another while the outer array stays open.
  for (int i = 0; i < 300; ++i) {
    if (i > 0) document += ",";
    document += "{\"n\":" + std::to_string(i) + ",\"list\":[";
    // The parentheses matter: without them + would bind to the empty string alone, and items after
    // the first would add a comma but no number.
    for (int j = 0; j < i % 150; ++j) document += (j > 0 ? "," : "") + std::to_string(j);
    document += "],\"obj\":{";
    for (int j = 0; j < i % 100; ++j) {
      document += (j > 0 ? ",\"k" : "\"k") + std::to_string(j) + "\":[" + std::to_string(j) + "]";
    }
    document += "}}";
  }
  document += "]";
  const JsonValue value = parsed(document);
  ASSERT_EQ(value.elements.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const JsonValue& item = value.elements[i];
    ASSERT_EQ(item.members.size(), 3u);
    EXPECT_EQ(item.memberText(u"n"), formatInteger(i));
    const JsonValue& list = *item.findMember(u"list");
    // The size is asserted before the loop, which indexes the elements without a check of its own.
    ASSERT_EQ(list.elements.size(), static_cast<size_t>(i % 150));
    for (int j = 0; j < i % 150; ++j) EXPECT_EQ(list.elements[j].number, j);
    const JsonValue& obj = *item.findMember(u"obj");
    ASSERT_EQ(obj.members.size(), static_cast<size_t>(i % 100));
    for (int j = 0; j < i % 100; ++j) {
      EXPECT_EQ(std::u16string_view(obj.members[j].first), u"k" + formatInteger(j));
      ASSERT_EQ(obj.members[j].second.elements.size(), 1u);
      EXPECT_EQ(obj.members[j].second.elements[0].number, j);
    }
  }
}

TEST(JsonParse, DenseDocumentsOutgrowTheirFirstStorage) {
  // Few characters per node: one container takes more storage than the text's size
  // suggests, in a short document and in a long one.
  for (int count : {20, 100, 1000, 20000}) {
    SCOPED_TRACE(count);
    std::string document = "{\"k\":[";
    for (int i = 0; i < count; ++i) document += i > 0 ? ",0" : "0";
    document += "],\"m\":{";
    // The keys are the numbers 0 to count - 1, all different, so the last member can be recognised
    // by its key.
    for (int i = 0; i < count; ++i) document += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":1";
    document += "}}";
    const JsonValue value = parsed(document);
    ASSERT_EQ(value.findMember(u"k")->elements.size(), static_cast<size_t>(count));
    ASSERT_EQ(value.findMember(u"m")->members.size(), static_cast<size_t>(count));
    // For a count of 20 the last key is "19". The size alone would not show members that were
    // mixed up while the storage grew.
    EXPECT_EQ(std::u16string_view(value.findMember(u"m")->members.back().first),
              formatInteger(count - 1));
  }
}

TEST(JsonParse, ALargeDocumentGivesItsMemoryBack) {
  std::string document = "[";
  // 60000 strings of 8 UTF-16 units are 960000 bytes of text, well over the 262144 bytes that may
  // stay in reserve afterwards. Keeping the whole document's memory would therefore fail the
  // check.
  for (int i = 0; i < 60000; ++i) document += i > 0 ? ",\"abcdefgh\"" : "\"abcdefgh\"";
  document += "]";
  {
    const JsonValue value = parsed(document);  // its strings alone fill some twenty blocks
    ASSERT_EQ(value.elements.size(), 60000u);
  }
  // Read only after the inner scope has ended: while value is alive its memory is still in use and
  // the figure would say nothing about what is given back.
  EXPECT_LE(jsonReserveBytes(), 256u * 1024);
  // Parsing has to work again after the memory was released.
  EXPECT_EQ(parsed(R"({"a":1})").memberText(u"a"), u"1");
}

TEST(JsonParse, ReadsATerminalStatusReply) {
  const JsonValue reply = parsed(R"({
    "statusCode": 0, "errorText": "",
    "data": {"processId": "c0a8-01f4", "status": "success", "subStatus": 5,
             "amount": 15000, "chequeInfo": {"rrn": "412345678901", "authCode": "A1B2C3",
             "cardMask": "440043******1234"}, "addInfo": {"terminalId": "T0001"}}})");
  // memberText gives numbers as text too, so the numeric 0 is compared with "0".
  EXPECT_EQ(reply.memberText(u"statusCode"), u"0");
  const JsonValue* data = reply.findMember(u"data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->type, JsonType::Object);
  EXPECT_EQ(data->memberText(u"status"), u"success");
  EXPECT_EQ(data->memberText(u"amount"), u"15000");
  const JsonValue* cheque = data->findMember(u"chequeInfo");
  ASSERT_NE(cheque, nullptr);
  EXPECT_EQ(cheque->memberText(u"rrn"), u"412345678901");
}

// A parsed document keeps its nodes in storage of its own: whatever is taken out of it,
// copied or moved, must stay whole once the document is gone. Texts are long enough to
// live outside the string object, so a sanitizer build sees any use of freed storage.
TEST(JsonValueSemantics, SubtreesTakenOutOutliveTheDocument) {
  const std::string document = R"({"status":"a status long enough to need storage",
      "data":{"message":"Операция одобрена терминалом","list":["первый элемент списка",
      {"rrn":"412377001234567890"}]},"tail":[1,2,3]})";
  // Held by pointer so that the document can be destroyed at a chosen point, before the checks on
  // the parts taken out of it.
  auto doc = std::make_unique<JsonValue>(parsed(document));
  // Has to be copied before the moves below empty parts of the document; the end of the test still
  // needs its "tail" and "data".
  const JsonValue original = *doc;  // a copy for reference, independent of `doc`

  // Copied before the next line moves "list" out of the same subtree.
  const JsonValue copied = *doc->findMember(u"data");
  JsonValue moved = std::move(*doc->findMember(u"data")->findMember(u"list"));
  JsonValue assigned;
  // Only the value is moved out. The member with its key stays in place, so membersOnly below
  // still has three members, with "data" at index 1.
  assigned = std::move(doc->members[0].second);
  JsonValue membersOnly;
  membersOnly.type = JsonType::Object;
  membersOnly.members = std::move(doc->members);  // containers of different storage: copied
  JsonValue root = std::move(*doc);
  // What is left behind stays usable, and the document dies with it.
  doc->text = u"a text written into a moved-from node";
  doc->elements.emplace_back(copied);
  // From here on the parts must rely on nothing the document owned.
  doc.reset();

  EXPECT_EQ(copied.memberText(u"message"), u"Операция одобрена терминалом");
  ASSERT_EQ(moved.elements.size(), 2u);
  EXPECT_EQ(moved.elements[0].text, u"первый элемент списка");
  EXPECT_EQ(moved.elements[1].memberText(u"rrn"), u"412377001234567890");
  EXPECT_EQ(assigned.text, u"a status long enough to need storage");
  ASSERT_EQ(membersOnly.members.size(), 3u);
  EXPECT_EQ(membersOnly.members[1].first, u"data");
  EXPECT_EQ(membersOnly.findMember(u"data")->memberText(u"message"),
            u"Операция одобрена терминалом");
  EXPECT_EQ(root.type, JsonType::Object);
  // Nodes taken out take new members like any other.
  moved.elements.push_back(*original.findMember(u"tail"));
  moved.elements[0].text += u", и ещё";
  // The copied "tail" landed at index 2, behind the two original elements, with its three numbers.
  EXPECT_EQ(moved.elements[2].elements.size(), 3u);
  EXPECT_EQ(moved.elements[0].text, u"первый элемент списка, и ещё");

  // A node given one of its own descendants.
  JsonValue whole = original;
  // The source lies inside the target. The assignment has to secure the child before it releases
  // the old tree, or it would read storage it has just freed.
  whole = std::move(*whole.findMember(u"data"));
  EXPECT_EQ(whole.memberText(u"message"), u"Операция одобрена терминалом");
  // The same by copy: whole is now the former "data" object, and element 1 of its list is the
  // object that holds "rrn".
  whole = whole.findMember(u"list")->elements[1];
  EXPECT_EQ(whole.memberText(u"rrn"), u"412377001234567890");
}

// Restores the process locale however the test ends.
class LocaleGuard {
 public:
  // Called with a null name, setlocale only reports the current locale. The result is copied into
  // a string because later setlocale calls may overwrite the buffer it points to.
  LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

  // Switches to the first locale that writes numbers with a decimal comma.
  bool useDecimalComma() {
    // The same locales go by different names on POSIX systems and on Windows, so both spellings
    // are tried.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "Russian",
                             "ru-RU", "German", "de-DE"}) {
      // A null result means the locale is not installed. The decimal point is checked as well,
      // because a name that is accepted does not prove that the locale writes a comma.
      if (std::setlocale(LC_ALL, name) != nullptr &&
          std::string(std::localeconv()->decimal_point) == ",") {
        return true;
      }
    }
    // A candidate that was accepted but has no decimal comma is still active here, so the saved
    // locale is put back before reporting failure.
    std::setlocale(LC_ALL, saved_.c_str());
    return false;
  }

 private:
  std::string saved_;
};

TEST(JsonLocale, NumbersIgnoreADecimalCommaLocale) {
  // Declared before the skip: GTEST_SKIP returns from the test, and the guard's destructor runs on
  // that path too.
  LocaleGuard guard;
  if (!guard.useDecimalComma()) GTEST_SKIP() << "no locale with a decimal comma here";
  const JsonValue reply =
      parsed(R"({"half":2.5,"big":1234567.5,"exp":-1.5e-7,"list":[0.125,3.0000000001]})");
  // Under such a locale plain strtod stops at the point and would read 2.5 as 2.
  EXPECT_EQ(reply.findMember(u"half")->number, 2.5);
  EXPECT_EQ(reply.findMember(u"exp")->number, -1.5e-7);
  EXPECT_EQ(reply.findMember(u"list")->elements[0].number, 0.125);
  // Rendering is the other direction: printf-style output would write "2,5" here.
  EXPECT_EQ(reply.memberText(u"half"), u"2.5");
  EXPECT_EQ(reply.memberText(u"big"), u"1.23457e+06");
  EXPECT_EQ(reply.memberText(u"exp"), u"-1.5e-07");
  JsonValue value;
  std::u16string error;
  // The comma does not become a decimal sign either: the number ends after 1, and ",5" is left
  // over as extra characters.
  EXPECT_FALSE(parse("1,5", &value, &error));
  EXPECT_EQ(error, u"лишние символы после JSON");
}

}  // namespace
}  // namespace orvela
