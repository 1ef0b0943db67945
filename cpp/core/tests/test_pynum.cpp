// Python number semantics; every expected value was produced by the interpreter.
#include <cmath>
#include <limits>

#include <halvik/core/pynum.hpp>

#include "check.hpp"

using namespace hv::core;

// The quotient is floored and the remainder takes the divisor's sign, so a = q * b + r holds in
// each case. C++ division truncates instead: -7 / 2 is -3 with remainder -1 there, but -4 and 1
// here.
TEST(int_floordiv_and_mod_follow_python_signs) {
    struct Case { std::int64_t a, b, q, r; };
    const Case cases[] = {
        {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
        {6, 3, 2, 0}, {-6, 3, -2, 0}, {0, -5, 0, 0}, {-1, 86'400'000'000'000, -1, 86'399'999'999'999},
        {std::numeric_limits<std::int64_t>::min(), 1, std::numeric_limits<std::int64_t>::min(), 0},
    };
    for (const Case &c : cases) {
        check::Where w(std::to_string(c.a) + " // " + std::to_string(c.b));
        CHECK_EQ(pynum::floordiv(c.a, c.b), c.q);
        CHECK_EQ(pynum::mod(c.a, c.b), c.r);
    }
    CHECK_THROWS(pynum::ZeroDivisionError, pynum::floordiv(1, 0));
    CHECK_THROWS(pynum::ZeroDivisionError, pynum::mod(1, 0));
    // The quotient would be 2^63, one more than int64 holds. The remainder is simply 0, yet the
    // plain C++ expression is undefined for this pair, so mod needs its own handling.
    CHECK_THROWS(pynum::OverflowError, pynum::floordiv(std::numeric_limits<std::int64_t>::min(), -1));
    CHECK_EQ(pynum::mod(std::numeric_limits<std::int64_t>::min(), -1), std::int64_t{0});
}

// Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4. The ceiling has no tolerance, so
// 14.000000000000002 becomes 15.
TEST(int_conversions_truncate_ceil_and_round_half_even) {
    struct Case { double x; std::int64_t trunc, ceil; double round; };
    const Case cases[] = {
        {2.5, 2, 3, 2.0}, {3.5, 3, 4, 4.0}, {-2.5, -2, -2, -2.0}, {-0.5, 0, 0, -0.0},
        {0.5, 0, 1, 0.0}, {1.5, 1, 2, 2.0}, {2.675, 2, 3, 3.0}, {-7.9, -7, -7, -8.0},
        {14.000000000000002, 14, 15, 14.0}, {56.99999999999999, 56, 57, 57.0},
    };
    for (const Case &c : cases) {
        check::Where w(c.x);
        CHECK_EQ(pynum::trunc_int(c.x), c.trunc);
        CHECK_EQ(pynum::ceil_int(c.x), c.ceil);
        CHECK_EQ(pynum::round_half_even(c.x), c.round);
    }
    CHECK_THROWS(pynum::ValueError, pynum::trunc_int(std::nan("")));
    CHECK_THROWS(pynum::OverflowError, pynum::ceil_int(INFINITY));
    // The limits are not symmetric: 2^63 is just past int64, while -2^63 is exactly its minimum
    // and must be accepted.
    CHECK_THROWS(pynum::OverflowError, pynum::trunc_int(9223372036854775808.0));
    CHECK_EQ(pynum::trunc_int(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}

// The width of 6 counts sign and commas: -1,234 fills it exactly, and 1,234,567 is written in full
// with 9 characters. The int64 minimum has no positive counterpart in int64, so its digits cannot
// come from a simple negation.
TEST(grouped_format_pads_to_width_and_never_cuts) {
    struct Case { std::int64_t v; const char *want; };
    const Case cases[] = {
        {0, "     0"}, {10, "    10"}, {-11, "   -11"}, {-1234, "-1,234"}, {999999, "999,999"},
        {1234567, "1,234,567"}, {-123456, "-123,456"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const Case &c : cases) CHECK_EQ(pynum::format_grouped(c.v, 6), std::string(c.want));
}

TEST(calendar_days_round_trip_and_floor_before_1970) {
    CHECK_EQ(pynum::day_of_ymd(1970, 1, 1), std::int64_t{0});
    CHECK_EQ(pynum::day_of_ymd(1969, 12, 31), std::int64_t{-1});
    CHECK_EQ(pynum::day_of_ymd(2023, 1, 2), std::int64_t{19359});
    CHECK_EQ(pynum::format_day(19359), std::string("2023-01-02"));
    CHECK_EQ(pynum::format_day(pynum::day_of_ymd(2024, 2, 29)), std::string("2024-02-29"));
    CHECK_EQ(pynum::format_day(pynum::day_of_ymd(1677, 9, 22)), std::string("1677-09-22"));
    // Truncating division would put this instant on day 0; flooring puts it on day -1.
    CHECK_EQ(pynum::day_of_ns(-1), std::int64_t{-1});  // 1969-12-31 23:59:59.999999999
    CHECK_EQ(pynum::day_of_ns(pynum::ns_of_day(19359) + 1), std::int64_t{19359});
    // 200,000 days are about 1.7e19 nanoseconds, beyond the int64 limit of about 9.2e18.
    CHECK_THROWS(pynum::OverflowError, pynum::ns_of_day(200'000));
}
