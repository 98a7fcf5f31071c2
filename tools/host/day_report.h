// `orvela-host report`: one day of the journal, per terminal, for setting beside the
// terminal's history and the register's own totals. Reads the journal and its rotated file
// only; writes nothing.
#pragma once

#include <string>

namespace host {

struct ReportOptions {
  std::string day;  // "YYYY-MM-DD" in local time; empty: today
  bool csv = false;
};

// Prints the day's report to standard output; 0 when printed, 1 when the journal could not be
// read, 2 for a day that is not a date.
int runDayReport(const ReportOptions& options);

}  // namespace host
