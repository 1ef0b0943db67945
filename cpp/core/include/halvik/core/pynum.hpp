// pynum: the interpreter's number rules for plain C++ values, for code that
// must agree with the interpreter bit for bit.  Pure C++: no interpreter is
// involved, only its rules (int, float, //, %, round(), the calendar day of a
// time stamp, "%Y-%m-%d").
//
// Integers: Python ints never wrap, and every integer the backtest produces
// ends in a 64-bit column, so integer arithmetic here is int64 with overflow
// reported as OverflowError instead of wrapping.  Floats: IEEE doubles,
// evaluated in the order the caller writes them (build with
// -ffp-contract=off so no fused multiply-add changes a result).
//
// Every helper that can fail throws one of the three error classes below,
// named after the Python exception that the interpreter raises in the same
// situation, so a binding can translate them one to one.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <halvik/core/civil.hpp>

namespace hv::core::pynum {

struct OverflowError : std::overflow_error {
    using std::overflow_error::overflow_error;
};
struct ValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
struct ZeroDivisionError : std::domain_error {
    using std::domain_error::domain_error;
};

inline constexpr const char *kIntTooLarge = "Python int too large to convert to C long";

// ---------------------------------------------------------------------------
// int64 arithmetic that refuses to wrap
// ---------------------------------------------------------------------------

inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw OverflowError(kIntTooLarge);
    return r;
}
inline std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw OverflowError(kIntTooLarge);
    return r;
}
inline std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw OverflowError(kIntTooLarge);
    return r;
}
inline std::int64_t neg(std::int64_t a) { return sub(0, a); }
inline std::int64_t abs(std::int64_t a) { return a < 0 ? neg(a) : a; }

// a // b on ints: the quotient rounded toward minus infinity.
inline std::int64_t floordiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) throw OverflowError(kIntTooLarge);
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// a % b on ints: the remainder takes the sign of b.
inline std::int64_t mod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer modulo by zero");
    if (b == -1) return 0;
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// ---------------------------------------------------------------------------
// float <-> int
// ---------------------------------------------------------------------------

// float(i): the nearest double (ties to even), as the interpreter converts.
inline double to_double(std::int64_t i) { return static_cast<double>(i); }

// A whole-valued double as int64, or the interpreter's error for it.
inline std::int64_t whole_to_int(double w) {
    if (std::isnan(w)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(w)) throw OverflowError("cannot convert float infinity to integer");
    // [-2^63, 2^63) is exactly the doubles that fit.
    if (!(w >= -9223372036854775808.0 && w < 9223372036854775808.0)) throw OverflowError(kIntTooLarge);
    return static_cast<std::int64_t>(w);
}

// int(x): truncation toward zero.
inline std::int64_t trunc_int(double x) { return whole_to_int(std::trunc(x)); }
// math.ceil(x): an int.
inline std::int64_t ceil_int(double x) { return whole_to_int(std::ceil(x)); }

// round(x) with no digits, as a float: the nearest whole number, halves to
// even (the interpreter's own algorithm, which is independent of the FPU
// rounding mode).
inline double round_half_even(double x) {
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

// ---------------------------------------------------------------------------
// division of ints
// ---------------------------------------------------------------------------

// a / b where a and b are the int64 scalars of the numerical library (sums of
// int64 columns): both are converted to double, then divided.  This is also
// the interpreter's int / int whenever |a| and |b| are at most 2**53.  A zero
// divisor gives inf or NaN, as the numerical library does.
inline double np_truediv(std::int64_t a, std::int64_t b) { return to_double(a) / to_double(b); }

// ---------------------------------------------------------------------------
// text
// ---------------------------------------------------------------------------

// format(v, f"{width},"): thousands separated by commas, right-aligned with
// spaces to at least `width` characters, never cut.
std::string format_grouped(std::int64_t v, int width);

// ---------------------------------------------------------------------------
// dates
// ---------------------------------------------------------------------------

inline constexpr std::int64_t kNsPerDay = hv::core::civil::kNsPerDay;

// The calendar day (days since 1970-01-01) of a nanosecond time stamp, the
// way a time stamp's date() reads it (floor, also before 1970).
inline std::int64_t day_of_ns(std::int64_t ns) { return floordiv(ns, kNsPerDay); }
// Midnight of a calendar day as nanoseconds; OverflowError outside int64.
inline std::int64_t ns_of_day(std::int64_t day) { return mul(day, kNsPerDay); }
// Days since 1970-01-01 of a proleptic Gregorian date (date.toordinal() - 719163).
inline std::int64_t day_of_ymd(std::int64_t y, unsigned m, unsigned d) { return hv::core::civil::days_from_civil(y, m, d); }
// A calendar day written "%Y-%m-%d".
std::string format_day(std::int64_t day);

}  // namespace hv::core::pynum
