#pragma once
// Date and time texts of the database servers turned into the result grid's forms: dates as
// year-month-day with at least four year digits, times as hours:minutes:seconds with a
// fraction of 3, 6 or 9 digits only when it is not zero. Anything that is not a real calendar
// date or time of day (zero dates, 24:00:00, negative or longer durations, infinities, BC
// dates) gives no text: the writers then return false, and leave `out` unspecified. Each
// writes its text over `out`.
#include <string>
#include <string_view>

namespace remote {

// "2024-05-01".
bool date_text(std::string& out, std::string_view value);
// "12:34:56", "12:34:56.5" (written 12:34:56.500).
bool time_text(std::string& out, std::string_view value);
// "2024-05-01 12:34:56", without a zone.
bool datetime_text(std::string& out, std::string_view value);
// PostgreSQL's timestamp with time zone in the session's zone ("2024-05-01 12:34:56+02",
// "…+05:30", "…-00:01:15") moved to UTC and followed by " UTC".
bool utc_datetime_text(std::string& out, std::string_view value);

}  // namespace remote
