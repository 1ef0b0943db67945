#include <halvik/core/pynum.hpp>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace hv::core::pynum {

double round_digits(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    // Beyond these bounds every double rounds to itself, or to a signed zero
    // (0.30103 bounds log10(2) from above).
    constexpr int kMax = static_cast<int>((53 - (-1021)) * 0.30103);
    constexpr int kMin = -static_cast<int>((1024 + 1) * 0.30103);
    if (ndigits > kMax) return x;
    if (ndigits < kMin) return 0.0 * x;

    // The exact decimal expansion of |x|: at most 309 integer digits and 1074
    // fractional digits.
    char buf[1500];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, 1100);
    std::string text(buf, res.ptr);
    const std::size_t point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1);
    // Position in `digits` of the units digit; keep digits[0 .. cut).
    const long units = static_cast<long>(point) - 1;
    const long cut = units + 1 + ndigits;

    std::string kept;
    int exp10;  // the value is kept * 10**exp10
    if (cut <= 0) {
        // Rounding at or above the leading digit: the result is 0 or one unit.
        // Only cut == 0 can reach half a unit.
        bool up = false;
        if (cut == 0) {
            const char first = digits[0];
            bool rest_nonzero = digits.find_first_not_of('0', 1) != std::string::npos;
            up = first > '5' || (first == '5' && rest_nonzero);  // tie goes to the even 0
        }
        kept = up ? "1" : "0";
        exp10 = -ndigits;
    } else {
        kept = digits.substr(0, static_cast<std::size_t>(cut));
        const char first = static_cast<std::size_t>(cut) < digits.size() ? digits[cut] : '0';
        bool rest_nonzero = static_cast<std::size_t>(cut) + 1 < digits.size() &&
                            digits.find_first_not_of('0', cut + 1) != std::string::npos;
        bool up = first > '5' || (first == '5' && (rest_nonzero || ((kept.back() - '0') % 2 == 1)));
        if (up) {
            long i = static_cast<long>(kept.size()) - 1;
            while (i >= 0 && kept[i] == '9') kept[i--] = '0';
            if (i >= 0) ++kept[i];
            else kept.insert(kept.begin(), '1');
        }
        exp10 = -ndigits;
    }
    std::string out = (std::signbit(x) ? "-" : "") + kept + "e" + std::to_string(exp10);
    errno = 0;
    double rounded = std::strtod(out.c_str(), nullptr);
    if (errno == ERANGE && std::fabs(rounded) >= 1.0) throw OverflowError("rounded value too large to represent");
    return rounded;
}

std::string format_grouped(std::int64_t v, int width) {
    // Work on the magnitude as unsigned so that INT64_MIN is written too.
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string plain = std::to_string(mag);
    std::string grouped;
    const std::size_t n = plain.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(plain[i]);
    }
    if (v < 0) grouped.insert(grouped.begin(), '-');
    if (static_cast<int>(grouped.size()) < width) grouped.insert(0, static_cast<std::size_t>(width) - grouped.size(), ' ');
    return grouped;
}

std::string format_day(std::int64_t day) {
    const hv::core::civil::Ymd ymd = hv::core::civil::civil_from_days(day);
    const std::int64_t y = ymd.y, m = ymd.m, d = ymd.d;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, y);
    std::string out;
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
