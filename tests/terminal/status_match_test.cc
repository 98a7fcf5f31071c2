// Whether a status record is about the operation asked: its processId, and the kind and
// amount its receipt shows, in whatever form the receipt writes them.
#include "terminal/status_match.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace orvela {
namespace {

// Sets just the fields the rows vary; the rest of OperationStatus stays as its declaration leaves
// it.
OperationStatus record(const std::u16string& processId, const std::u16string& type,
                       const std::u16string& amount) {
  OperationStatus s;
  s.processId = processId;
  s.type = type;
  s.amount = amount;
  return s;
}

// Every row is judged against one request: processId P-1, amount 1500, and a payment unless the
// row's refund flag is set. An empty result means the record agrees.
TEST(StatusMatch, AgreesOrSaysWhatDiffers) {
  struct Row {
    const char* name;
    OperationStatus record;
    bool refund;
    std::u16string mismatch;  // empty: it agrees
  };
  // Ends at the open bracket, so a row adds only the field that differs, the value expected and
  // the closing bracket.
  const std::u16string lead =
      u"Некорректный ответ терминала Orvela (HTTP 200): ответ относится к другой операции (";
  // Empty type and amount are no mismatch, so a record without a receipt is judged by its
  // processId alone. Amounts compare by value: "1500,00" equals 1500, while "1500.50" and "15000
  // ₸" do not. The twenty nines exceed what 64 bits hold and must be told as another amount, not
  // wrap round to some number. An 80-character processId is quoted as 64 characters and an
  // ellipsis.
  const Row rows[] = {
      {"all agree", record(u"P-1", u"payment", u"1500 ₸"), false, u""},
      {"no receipt yet", record(u"P-1", u"", u""), false, u""},
      {"grouped digits", record(u"P-1", u"payment", u"1 500 ₸"), false, u""},
      {"no-break space", record(u"P-1", u"payment", u"1\u00A0500"), false, u""},
      {"zero fraction", record(u"P-1", u"payment", u"1500,00"), false, u""},
      {"sign first", record(u"P-1", u"payment", u"₸1500"), false, u""},
      {"the terminal's own type", record(u"P-1", u"purchase", u"1500"), false, u""},
      {"type in capitals", record(u"P-1", u"Payment", u"1500"), false, u""},
      {"a refund", record(u"P-1", u"refund", u"1500"), true, u""},
      {"another processId", record(u"P-2", u"payment", u"1500"), false,
       lead + u"processId P-2, ожидался P-1)."},
      {"no processId", record(u"", u"payment", u"1500"), false,
       lead + u"processId не указан, ожидался P-1)."},
      {"a refund's record", record(u"P-1", u"REFUND", u"1500"), false,
       lead + u"тип REFUND, ожидался payment)."},
      {"a payment's record", record(u"P-1", u"payment", u"1500"), true,
       lead + u"тип payment, ожидался refund)."},
      {"another amount", record(u"P-1", u"payment", u"15000 ₸"), false,
       lead + u"сумма 15000 ₸, ожидалось 1500 тг)."},
      {"tiyn", record(u"P-1", u"payment", u"1500.50"), false,
       lead + u"сумма 1500.50, ожидалось 1500 тг)."},
      {"past 64 bits", record(u"P-1", u"payment", u"99999999999999999999"), false,
       lead + u"сумма 99999999999999999999, ожидалось 1500 тг)."},
      {"a long processId is cut", record(std::u16string(80, u'x'), u"", u""), false,
       lead + u"processId " + std::u16string(64, u'x') + u"…, ожидался P-1)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both sides become UTF-8 so that a failed row prints readable text.
    EXPECT_EQ(toUtf8(statusMismatch(row.record, u"P-1", row.refund, 1500)), toUtf8(row.mismatch));
  }
}

}  // namespace
}  // namespace orvela
