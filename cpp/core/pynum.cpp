/*
 * Turns int64 values into text digit by digit, without locale or stream state: amounts grouped by
 * thousands, and day counts as dates by way of civil_from_days.
 */
#include <halvik/core/pynum.hpp>

#include <charconv>
#include <string>

namespace hv::core::pynum {

std::string format_grouped(std::int64_t v, int width) {
    // Work on the magnitude as unsigned so that INT64_MIN is written too.
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string plain = std::to_string(mag);
    std::string grouped;
    const std::size_t n = plain.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in where the digits left are a multiple of three: for 1234567, at i = 1 and
        // i = 4.
        if (i > 0 && (n - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(plain[i]);
    }
    // The sign follows grouping so it is not counted as a digit, and precedes padding so it uses
    // up width: -1234 at width 8 gets two spaces.
    if (v < 0) grouped.insert(grouped.begin(), '-');
    // Compared as int, so a zero or negative width pads nothing.
    if (static_cast<int>(grouped.size()) < width) grouped.insert(0, static_cast<std::size_t>(width) - grouped.size(), ' ');
    return grouped;
}

std::string format_day(std::int64_t day) {
    const hv::core::civil::Ymd ymd = hv::core::civil::civil_from_days(day);
    const std::int64_t y = ymd.y, m = ymd.m, d = ymd.d;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, y);
    std::string out;
    // Year 33 becomes 0033; negative years get no padding.
    if (y >= 0 && y < 1000) out.assign(4 - (r.ptr - buf), '0');
    out.append(buf, r.ptr);
    out.push_back('-');
    out.push_back(static_cast<char>('0' + m / 10));
    out.push_back(static_cast<char>('0' + m % 10));
    out.push_back('-');
    out.push_back(static_cast<char>('0' + d / 10));
    out.push_back(static_cast<char>('0' + d % 10));
    return out;
}

}  // namespace hv::core::pynum
