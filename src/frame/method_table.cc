/*
 * Translates between the method names the host uses and the row numbers by which the driver knows
 * them. A lookup walks the constant table, comparing case-folded names, and the id it returns is
 * also the index into the array that methodTable hands out. That holds only while rows stay in id
 * order without gaps. The table is never modified, so reading it needs no lock.
 */
#include "frame/method_table.h"

#include "platform/exchange_log.h"
#include "support/text.h"

namespace orvela {

namespace {

// Constant initialisation: the table exists before any caller on any thread can look.
constexpr MethodEntry kTable[kMethodCount] = {
    {0, 0, {u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", u"ПолучитьВерсиюИнтерфейса"}, 3},
    {1, 1, {u"GetDescription", u"ПолучитьОписание", nullptr}, 2},
    {2, 1, {u"GetLastError", u"ПолучитьОшибку", nullptr}, 2},
    {3, 1, {u"GetParameters", u"ПолучитьПараметры", nullptr}, 2},
    {4, 2, {u"SetParameter", u"УстановитьПараметр", nullptr}, 2},
    {5, 1, {u"Open", u"Открыть", u"Подключить"}, 3},
    {6, 1, {u"Close", u"Закрыть", u"Отключить"}, 3},
    {7, 2, {u"DeviceTest", u"ТестУстройства", u"ТестированиеУстройства"}, 3},
    {8, 1, {u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", nullptr}, 2},
    {9, 1, {u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", nullptr}, 2},
    {10, 1, {u"SetApplicationInformation", u"УстановитьИнформациюПриложения", nullptr}, 2},
    {11, 2, {u"TerminalParameters", u"ПараметрыТерминала", u"TerminalParamters"}, 3},
    {12, 7, {u"PayByPaymentCard", u"ОплатитьПлатежнойКартой", u"ОплатаПлатежнойКартой"}, 3},
    {13,
     7,
     {u"ReturnPaymentByPaymentCard", u"ВернутьПлатежПоПлатежнойКарте",
      u"ВозвратПлатежаПоПлатежнойКарте"},
     3},
    {14,
     7,
     {u"CancelPaymentByPaymentCard", u"ОтменитьПлатежПоПлатежнойКарте",
      u"ОтменаПлатежаПоПлатежнойКарте"},
     3},
    {15, 7, {u"AuthorisationByPaymentCard", u"ПреавторизацияПоПлатежнойКарте", nullptr}, 2},
    {16,
     7,
     {u"AuthConfirmationByPaymentCard", u"ЗавершитьПреавторизациюПоПлатежнойКарте", nullptr},
     2},
    {17,
     7,
     {u"CancelAuthorisationByPaymentCard", u"ОтменитьПреавторизациюПоПлатежнойКарте", nullptr},
     2},
    {18,
     9,
     {u"PayByPaymentCardWithCashWithdrawal", u"ОплатитьПлатежнойКартойСВыдачейНаличных", nullptr},
     2},
    {19, 6, {u"GetCardParametrs", u"ПолучитьПараметрыКарты", u"GetCardParameters"}, 3},
    {20, 11, {u"PayElectronicCertificate", u"ОплатитьЭлектроннымСертификатом", nullptr}, 2},
    {21, 11, {u"ReturnElectronicCertificate", u"ВернутьЭлектроннымСертификатом", nullptr}, 2},
    {22, 1, {u"EmergencyReversal", u"АварийнаяОтменаОперации", nullptr}, 2},
    {23, 2, {u"Settlement", u"ИтогиДняПоКартам", nullptr}, 2},
    {24, 0, {u"GetVersion", u"ПолучитьНомерВерсии", nullptr}, 2},
    {25, 0, {u"PrintSlipOnTerminal", u"ПечатьКвитанцийНаТерминале", nullptr}, 2},
};

}  // namespace

// Points to the first of kMethodCount rows, with no bounds check: a caller must rule out -1 and
// anything above 25 before indexing.
const MethodEntry* methodTable() { return kTable; }

long findMethod(const char16_t* name) {
  // Building a string from a null pointer is undefined, hence the substitute.
  const std::u16string given = name ? name : u"";
  const std::u16string folded = foldCase(given);
  for (const MethodEntry& row : kTable) {
    // Bounded by nameCount because an absent alias is nullptr, which must not reach foldCase.
    // "TerminalParamters" matches at i = 2 of row 11 and gives 11.
    for (int i = 0; i < row.nameCount; ++i) {
      if (foldCase(row.names[i]) == folded) return row.id;
    }
  }
  ExchangeLog::instance().write(u"FindMethod: метод не найден: " + given);
  return -1;
}

bool isCardMethod(long row) {
  // Relies on these ids being consecutive: a method inserted between 12 and 17 would count as a
  // card method. Row 18 falls outside, and so does the -1 of a failed lookup.
  return row >= kMethodPayByPaymentCard && row <= kMethodCancelAuthorisationByPaymentCard;
}

}  // namespace orvela
