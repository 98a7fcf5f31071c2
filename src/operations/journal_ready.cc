#include "operations/journal_ready.h"

#include "support/text.h"

namespace orvela {

namespace {

// What the writes of one operation or check may wait for another process's lock, all
// together.
constexpr uint32_t kJournalWaitMs = 10000;

}  // namespace

std::u16string journalNotReady() {
  limitJournalWaits(kJournalWaitMs);
  JournalAccess access = journalAccess();
  // An outcome this process could not write before goes first: a check must never take it
  // for one the host did not get.
  if (access == JournalAccess::kReady && !writeKeptOutcomes()) {
    access = journalBusyWaitMs() > 0 ? JournalAccess::kBusy : JournalAccess::kUnwritable;
  }
  return journalRefusalText(access);
}

std::u16string journalRefusalText(JournalAccess access) {
  const std::u16string path = journalPath();
  switch (access) {
    case JournalAccess::kReady:
      return std::u16string();
    case JournalAccess::kUnreadable:
      return u"Журнал операций драйвера не удаётся прочитать: " + path +
             u".\nОперация не начата: без журнала драйвер не знает, какие операции ещё не "
             u"завершены, и мог бы провести оплату или возврат дважды.\nПроверьте права "
             u"доступа к файлу (чтение и запись) и исправность диска.";
    case JournalAccess::kBusy:
      return u"Журнал операций драйвера занят другим окном 1С на этой кассе: " + path +
             u" (ожидание " + formatInteger((journalBusyWaitMs() + 999) / 1000) +
             u" с).\nОперация не начата. Повторите через минуту; если не поможет, закройте "
             u"все окна 1С на этой кассе и откройте снова.";
    case JournalAccess::kUnwritable:
      break;
  }
  return u"Журнал операций драйвера недоступен для записи: " + path +
         u".\nОперация не начата: без журнала драйвер не сможет найти её результат, если "
         u"связь с терминалом прервётся.\nПроверьте права доступа и свободное место на диске.";
}

std::u16string outcomeNotRecordedText(const std::u16string& processId) {
  return u"Результат операции " + processId + u" не записан в журнал операций драйвера (" +
         journalPath() +
         u"): проверьте свободное место на диске и права доступа. Драйвер запишет его перед "
         u"следующей операцией; до тех пор не закрывайте 1С на этой кассе.";
}

}  // namespace orvela
