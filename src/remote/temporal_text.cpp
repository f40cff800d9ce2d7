/*
 * Checks date, time, date-time and offset date-time text and rewrites it in one canonical form, or
 * reports that it did not match. A Cursor reads the text. read_date and read_time check ranges,
 * then write_date and write_time print fixed widths, with fractions trimmed of trailing zeros and
 * padded to 3, 6 or 9 digits. The offset form is converted to UTC through day counts from
 * 1970-01-01. Each public function changes `out` only when the whole text matched.
 */
#include "remote/temporal_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace remote {
namespace {

struct Date {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
};

struct Time {
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::string_view fraction;  // the digits after the point, possibly none
};

// Reads the text front to back; every reader leaves the cursor alone when it fails.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool done() const { return rest_.empty(); }

    bool take(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    // Between `min` and `max` decimal digits.
    std::optional<std::int64_t> number(std::size_t min, std::size_t max) {
        // Digits are read up to `max`, and any further digit is left for the next reader. Every
        // caller asks for at most nine, so the value fits: "2024x" with min 4 gives 2024 and
        // leaves "x".
        std::size_t n = 0;
        std::int64_t value = 0;
        while (n < rest_.size() && n < max && rest_[n] >= '0' && rest_[n] <= '9')
            value = value * 10 + (rest_[n++] - '0');
        if (n < min) return std::nullopt;
        rest_.remove_prefix(n);
        return value;
    }

    // Takes every digit, possibly none; read_time refuses an empty run or more than nine.
    std::string_view digits() {
        std::size_t n = 0;
        while (n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9') ++n;
        std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }

private:
    std::string_view rest_;
};

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12; read_date checks this before calling.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 and back, proleptic Gregorian (H. Hinnant's civil algorithms). Not
// std::chrono's calendar: its years end at 32,767, and server timestamps reach year 294,276.
std::int64_t days_from_civil(Date d) {
    // Years are counted from March, so January and February belong to the year before: 2000-02-29
    // has y 1999, and its leap day falls last in that shifted year.
    const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    // Floors the division by 400 for negative y as well: y -1 gives era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // doy is the day within the March-based year: March 1 is 0, and (153*m+2)/5 gives the days
    // before shifted month m.
    const std::int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // Adds back the year taken off for January and February.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Three numbers joined by `separator`: the first of `first_min` to `first_max` digits, the
// other two of two digits each.
std::optional<std::array<std::int64_t, 3>> read_three(Cursor& in, char separator, std::size_t first_min,
                                                      std::size_t first_max) {
    const auto first = in.number(first_min, first_max);
    if (!first || !in.take(separator)) return std::nullopt;
    const auto second = in.number(2, 2);
    if (!second || !in.take(separator)) return std::nullopt;
    const auto third = in.number(2, 2);
    if (!third) return std::nullopt;
    return std::array{*first, *second, *third};
}

std::optional<Date> read_date(Cursor& in) {
    // Years take four to nine digits, so 10000-01-01 is read but 999-01-01 is not.
    const auto parts = read_three(in, '-', 4, 9);
    if (!parts) return std::nullopt;
    Date date{(*parts)[0], static_cast<unsigned>((*parts)[1]), static_cast<unsigned>((*parts)[2])};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month))
        return std::nullopt;
    return date;
}

// Hours may have more than two digits in MySQL's durations; only a time of day is accepted.
std::optional<Time> read_time(Cursor& in) {
    const auto parts = read_three(in, ':', 2, 4);
    // Hours of up to four digits are read, so a duration such as 100:00:00 is read whole and then
    // refused by the 23-hour limit. A second of 60 is refused too.
    if (!parts || (*parts)[0] > 23 || (*parts)[1] > 59 || (*parts)[2] > 59) return std::nullopt;
    Time time{static_cast<unsigned>((*parts)[0]), static_cast<unsigned>((*parts)[1]),
              static_cast<unsigned>((*parts)[2]), {}};
    if (in.take('.')) {
        time.fraction = in.digits();
        // A point must be followed by one to nine digits.
        if (time.fraction.empty() || time.fraction.size() > 9) return std::nullopt;
    }
    return time;
}

// Appends `value` with at least `width` digits, zeros in front; never negative here.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    if (width == 2 && value < 100) {  // months, days and the parts of a time of day
        const char pair[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
        out.append(pair, 2);
        return;
    }
    char buffer[24];
    // 24 characters hold any int64 in decimal.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const auto size = static_cast<std::size_t>(end - buffer);
    if (size < width) out.append(width - size, '0');
    out.append(buffer, size);
}

// The counterpart of read_three: the first number with at least `first_width` digits, the
// other two with two, zeros in front.
void write_three(std::string& out, std::int64_t first, std::size_t first_width, std::int64_t second,
                 std::int64_t third, char separator) {
    append_padded(out, first, first_width);
    out.push_back(separator);
    append_padded(out, second, 2);
    out.push_back(separator);
    append_padded(out, third, 2);
}

void write_date(std::string& out, const Date& d) { write_three(out, d.year, 4, d.month, d.day, '-'); }

void write_time(std::string& out, const Time& t) {
    write_three(out, t.hour, 2, t.minute, t.second, ':');
    std::string_view digits = t.fraction;
    while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
    if (!digits.empty()) {
        const std::size_t width = digits.size() <= 3 ? 3 : digits.size() <= 6 ? 6 : 9;
        out.push_back('.');
        out.append(digits);
        out.append(width - digits.size(), '0');
    }
}

}  // namespace

bool date_text(std::string& out, std::string_view value) {
    Cursor in(value);
    const auto date = read_date(in);
    // The date must fill the whole text: "2024-1-05" fails because the month takes exactly two
    // digits.
    if (!date || !in.done()) return false;
    out.clear();
    write_date(out, *date);
    return true;
}

bool time_text(std::string& out, std::string_view value) {
    Cursor in(value);
    const auto time = read_time(in);
    if (!time || !in.done()) return false;
    out.clear();
    write_time(out, *time);
    return true;
}

bool datetime_text(std::string& out, std::string_view value) {
    Cursor in(value);
    const auto date = read_date(in);
    // Date and time are joined by exactly one space.
    if (!date || !in.take(' ')) return false;
    const auto time = read_time(in);
    if (!time || !in.done()) return false;
    out.clear();
    write_date(out, *date);
    out.push_back(' ');
    write_time(out, *time);
    return true;
}

bool utc_datetime_text(std::string& out, std::string_view value) {
    Cursor in(value);
    const auto date = read_date(in);
    if (!date || !in.take(' ')) return false;
    auto time = read_time(in);
    if (!time) return false;
    // The offset needs a sign, then two-digit hours, optionally followed by :minutes and then
    // :seconds.
    const bool east = in.take('+');
    if (!east && !in.take('-')) return false;
    const auto hours = in.number(2, 2);
    std::optional<std::int64_t> minutes = 0, seconds = 0;
    if (hours && in.take(':')) {
        minutes = in.number(2, 2);
        if (minutes && in.take(':')) seconds = in.number(2, 2);
    }
    if (!hours || !minutes || !seconds || !in.done()) return false;

    // The offset is subtracted from local time: 10:00:00+02 becomes 08:00:00 UTC. The fraction is
    // kept, since offsets are whole seconds.
    const std::int64_t offset = (*hours * 3600 + *minutes * 60 + *seconds) * (east ? 1 : -1);
    const std::int64_t local = days_from_civil(*date) * 86400 + time->hour * 3600 + time->minute * 60 + time->second;
    const std::int64_t utc = local - offset;
    // Floors the division for negative seconds: utc -1 gives day -1 and in_day 86399, which is
    // 1969-12-31 23:59:59.
    const std::int64_t days = (utc >= 0 ? utc : utc - 86399) / 86400;
    const std::int64_t in_day = utc - days * 86400;
    const Date utc_date = civil_from_days(days);
    // A shift before year 1 fails: 0001-01-01 00:00:00+01 would land in year 0.
    if (utc_date.year < 1) return false;
    time->hour = static_cast<unsigned>(in_day / 3600);
    time->minute = static_cast<unsigned>(in_day / 60 % 60);
    time->second = static_cast<unsigned>(in_day % 60);
    out.clear();
    write_date(out, utc_date);
    out.push_back(' ');
    write_time(out, *time);
    out.append(" UTC");
    return true;
}

}  // namespace remote
