// The component as the host drives it: lifetime, interface operations, method lookup and
// the call checks around every driver method.
#include "frame/component.h"

#include <gtest/gtest.h>

#include "frame/host_value.h"
#include "support/test_env.h"
#include "test_memory.h"

extern "C" {
// Declared by hand to match the exported functions. C linkage carries no parameter types, so a
// declaration that no longer agrees with its definition would still link.
const char16_t* GetClassNames();
long GetClassObject(const char16_t* name, orvela::IComponentBase** slot);
long DestroyObject(orvela::IComponentBase** slot);
}

namespace orvela {
namespace {

// memory is declared before component, so it is destroyed after it and the component never
// outlives its memory manager. The row numbers passed to the calls below are the ones FindMethod
// returns.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearLog();
    component.setMemManager(&memory);
  }

  HostValue text(const char16_t* t) {
    HostValue v;
    writeText(&v, t, &memory);
    return v;
  }

  test::TestMemory memory;
  CAddInNative component;
};

// The slot owns the object: creation fills an empty slot and returns 1, destruction empties it,
// and a second destruction finds nothing and returns -1. The class name passed in makes no
// difference.
TEST(Exports, CreateAndDestroyThroughTheSlot) {
  // Compares the two addresses, not the texts: repeated calls must return the same string.
  EXPECT_EQ(GetClassNames(), GetClassNames());
  EXPECT_EQ(std::u16string(GetClassNames()), u"OrvelaSmartPOS");

  IComponentBase* slot = nullptr;
  EXPECT_EQ(GetClassObject(u"anything", &slot), 1);
  ASSERT_NE(slot, nullptr);
  IComponentBase* first = slot;
  EXPECT_EQ(GetClassObject(u"OrvelaSmartPOS", &slot), 0);  // a filled slot is left alone
  EXPECT_EQ(slot, first);
  EXPECT_EQ(DestroyObject(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(DestroyObject(&slot), -1);
}

// Init needs a connection that isn't null; the address of an int is enough here. The component
// offers no properties, so a lookup gives -1 and a name gives null.
TEST_F(ComponentTest, InitLogsTheLoadAndIdentifiesTheComponent) {
  int connection = 0;
  EXPECT_TRUE(component.Init(&connection));
  EXPECT_NE(test::logText().find("  Драйвер Orvela Smart POS 1.2.1.0 загружен\r\n"),
            std::string::npos);
  EXPECT_FALSE(component.Init(nullptr));
  EXPECT_EQ(component.GetInfo(), 2000);
  EXPECT_EQ(component.GetNProps(), 0);
  EXPECT_EQ(component.FindProp(u"Address"), -1);
  EXPECT_EQ(component.GetPropName(0, 0), nullptr);
  EXPECT_EQ(component.GetNMethods(), 26);
}

TEST_F(ComponentTest, RegisterExtensionAsNeedsMemory) {
  CAddInNative fresh;
  // Its own address is just a pointer that isn't null, so finding null afterwards proves that the
  // refusal cleared it.
  char16_t* name = reinterpret_cast<char16_t*>(&name);
  EXPECT_FALSE(fresh.RegisterExtensionAs(&name));
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(component.RegisterExtensionAs(&name));
  EXPECT_EQ(std::u16string(name), u"OrvelaSmartPOS");
}

// A row answers to several names, including misspelled ones: GetCardParametrs and
// GetCardParameters both give 19. Case is ignored for Cyrillic as well as Latin letters. Unknown,
// empty and null names give -1.
TEST_F(ComponentTest, FindMethodByAnyNameInAnyCase) {
  struct Case {
    const char16_t* name;
    long row;
  };
  const Case cases[] = {
      {u"Open", 5},
      {u"OPEN", 5},
      {u"подключить", 5},
      {u"ПоДкЛюЧиТь", 5},
      {u"Открыть", 5},
      {u"GetCardParametrs", 19},
      {u"GetCardParameters", 19},
      {u"TerminalParamters", 11},
      {u"ПечатьКвитанцийНаТерминале", 25},
      {u"ПолучитьВерсиюИнтерфейса", 0},
      {u"Pay", -1},
      {u"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(component.FindMethod(c.name), c.row) << "case " << (&c - cases);
  }
  EXPECT_NE(test::logText().find("  FindMethod: метод не найден: Pay\r\n"), std::string::npos);
}

// Name variant 1 is the Russian one, while 0 and 2 give the Latin one. Rows run from 0 to 25, so
// 26 and -1 lie just outside and give null, 0 or false.
TEST_F(ComponentTest, MethodNamesAndParameterCounts) {
  EXPECT_EQ(std::u16string(component.GetMethodName(19, 0)), u"GetCardParametrs");
  EXPECT_EQ(std::u16string(component.GetMethodName(0, 1)), u"ПолучитьРевизиюИнтерфейса");
  EXPECT_EQ(std::u16string(component.GetMethodName(0, 2)), u"GetInterfaceRevision");
  EXPECT_EQ(component.GetMethodName(26, 0), nullptr);
  EXPECT_EQ(component.GetMethodName(-1, 0), nullptr);
  EXPECT_EQ(component.GetNParams(18), 9);
  EXPECT_EQ(component.GetNParams(26), 0);
  EXPECT_TRUE(component.HasRetVal(25));
  EXPECT_FALSE(component.HasRetVal(26));

  // The name is handed over in host memory, so a valid row gives null too when the host refuses
  // the block.
  memory.mode = test::TestMemory::Mode::Refuse;
  EXPECT_EQ(component.GetMethodName(5, 0), nullptr);
}

// Indexes start at 0, so 7 is the eighth parameter. The refused pairs are another index of the
// same method, a method with nine parameters, one that isn't a card method, and a row that doesn't
// exist. A refusal still empties the value.
TEST_F(ComponentTest, OnlyCardMethodsHaveADefaultForTheEighthParameter) {
  HostValue v = text(u"junk");
  EXPECT_TRUE(component.GetParamDefValue(12, 7, &v));
  EXPECT_EQ(v.type, kHostInt32);
  EXPECT_EQ(v.int32Value, -7777);
  for (auto [method, index] : {std::pair{12L, 6L}, {18L, 7L}, {11L, 7L}, {40L, 7L}}) {
    HostValue w = text(u"junk");
    EXPECT_FALSE(component.GetParamDefValue(method, index, &w));
    EXPECT_EQ(w.type, kHostEmpty);
  }
}

TEST_F(ComponentTest, TooFewParametersAreRefusedWithALogLine) {
  HostValue result;
  clearValue(&result);
  // A type the component doesn't write, so finding it again shows that the refused call left the
  // result alone.
  result.type = 99;
  HostValue key = text(u"Port");
  EXPECT_FALSE(component.CallAsFunc(4, &result, &key, 1));
  EXPECT_EQ(result.type, 99);  // untouched
  EXPECT_NE(test::logText().find("  Метод SetParameter: передано параметров 1, ожидается 2\r\n"),
            std::string::npos);
  EXPECT_FALSE(component.CallAsFunc(26, &result, nullptr, 0));
  EXPECT_FALSE(component.CallAsFunc(-1, &result, nullptr, 0));
}

// Only too few parameters are refused; extra ones are accepted, here two for the version.
TEST_F(ComponentTest, VersionAndRevisionWithAnyCount) {
  HostValue result, extra[2];
  clearValue(&extra[0]);
  clearValue(&extra[1]);
  ASSERT_TRUE(component.CallAsFunc(24, &result, extra, 2));
  EXPECT_EQ(variantToText(result), u"1.2.1.0");
  EXPECT_EQ(result.type, kHostWideString);
  ASSERT_TRUE(component.CallAsFunc(0, &result, nullptr, 0));
  EXPECT_EQ(result.type, kHostInt32);
  EXPECT_EQ(result.int32Value, 3004);
}

// Row 2 returns the error code as its result and puts the text in its parameter. Setting an error
// on the driver directly shows that both are read from the driver at the time of the call.
TEST_F(ComponentTest, LastErrorStartsEmptyAndFollowsTheMethods) {
  HostValue result, out;
  clearValue(&out);
  ASSERT_TRUE(component.CallAsFunc(2, &result, &out, 1));
  EXPECT_EQ(result.int32Value, 0);
  EXPECT_EQ(variantToText(out), u"");

  component.driver().setLastError(u"Не указан IP-адрес терминала", 1);
  ASSERT_TRUE(component.CallAsFunc(2, &result, &out, 1));
  EXPECT_EQ(result.int32Value, 1);
  EXPECT_EQ(variantToText(out), u"Не указан IP-адрес терминала");
  EXPECT_NE(test::logText().find("  ОШИБКА: Не указан IP-адрес терминала\r\n"), std::string::npos);
}

// The exception must not reach the host. CallAsFunc returns true because the method was found and
// run, and the failure shows only as a false result. The earlier error text stays and the
// exception goes to the log.
TEST_F(ComponentTest, AnExceptionInAMethodBecomesAFalseResult) {
  component.driver().setLastError(u"прежняя ошибка", 1);
  HostValue result, out;
  clearValue(&out);
  memory.mode = test::TestMemory::Mode::Throw;  // the description cannot be handed over
  EXPECT_TRUE(component.CallAsFunc(1, &result, &out, 1));
  EXPECT_EQ(result.type, kHostBool);
  EXPECT_FALSE(result.boolValue);
  EXPECT_EQ(component.driver().lastErrorText, u"прежняя ошибка");
  EXPECT_NE(test::logText().find("  Исключение: память кончилась\r\n"), std::string::npos);
}

// There is no result to look at, so the changed setting is the proof that the method ran. The port
// arrives as text and is stored as a number.
TEST_F(ComponentTest, CallAsProcRunsTheMethodAndDropsTheResult) {
  HostValue params[2] = {text(u"Port"), text(u"9000")};
  EXPECT_TRUE(component.CallAsProc(4, params, 2));
  EXPECT_EQ(component.driver().settings.port, 9000);
}

}  // namespace
}  // namespace orvela
