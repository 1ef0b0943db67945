// Civil calendar arithmetic on the proleptic Gregorian calendar, in days since
// 1970-01-01, and the service's packed date and time forms (YYYYMMDD,
// HHMMSScc).  Plain C++; no allocation.
#pragma once

#include <cstdint>

namespace hv::core::civil {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerDay = 86'400 * kNsPerSecond;
// 1900-01-01, the date that a time of day parsed alone falls on
constexpr std::int64_t kDay1900 = -25'567;

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(std::int64_t y, int m) {
    constexpr int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// days since 1970-01-01 of y-m-d
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Ymd {
    std::int64_t y;
    unsigned m, d;
};

constexpr Ymd civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// floor division for the nanosecond -> day conversion
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A packed date YYYYMMDD as days since the epoch; false when it is no date or
// lies outside the years 1900 to 2200.
constexpr bool packed_date_days(std::int64_t v, std::int64_t &days) {
    if (v < 19000101 || v > 22001231) return false;
    const std::int64_t y = v / 10000;
    const int m = static_cast<int>(v / 100 % 100), d = static_cast<int>(v % 100);
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
    days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// A packed time of day HHMMSScc as whole seconds after midnight (the
// hundredths are dropped); false when it is no valid time of day.
constexpr bool packed_time_seconds(std::int64_t v, std::int64_t &seconds) {
    if (v < 0) return false;
    const std::int64_t s = v / 100;
    const std::int64_t hh = s / 10000, mm = s / 100 % 100, ss = s % 100;
    if (hh > 23 || mm > 59 || ss > 59) return false;
    seconds = hh * 3600 + mm * 60 + ss;
    return true;
}

}  // namespace hv::core::civil
