// Python number semantics; every expected value was produced by the interpreter.
#include <cmath>
#include <limits>

#include "check.hpp"
#include <halvik/core/pynum.hpp>

using namespace hv::core;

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
    CHECK_THROWS(pynum::OverflowError, pynum::floordiv(std::numeric_limits<std::int64_t>::min(), -1));
    CHECK_EQ(pynum::mod(std::numeric_limits<std::int64_t>::min(), -1), std::int64_t{0});
}

TEST(float_floordiv_and_mod_follow_python) {
    struct Case { double a, b, q, r; };
    const Case cases[] = {
        {-7.5, 2.0, -4.0, 0.5}, {7.5, -2.0, -4.0, -0.5}, {-0.0, 2.0, -0.0, 0.0}, {0.0, -2.0, -0.0, -0.0},
        {-1e-20, 1.0, -1.0, 1.0}, {5.0, 0.1, 49.0, 0.09999999999999973},
    };
    for (const Case &c : cases) {
        check::Where w(c.a);
        CHECK_EQ(pynum::floordiv_py(c.a, c.b), c.q);
        CHECK_EQ(pynum::fmod_py(c.a, c.b), c.r);
    }
    CHECK_THROWS(pynum::ZeroDivisionError, pynum::fmod_py(1.0, 0.0));
    CHECK_THROWS(pynum::ZeroDivisionError, pynum::floordiv_py(1.0, 0.0));
}

TEST(int_conversions_truncate_floor_ceil_and_round_half_even) {
    struct Case { double x; std::int64_t trunc, floor, ceil, round; };
    const Case cases[] = {
        {2.5, 2, 2, 3, 2}, {3.5, 3, 3, 4, 4}, {-2.5, -2, -3, -2, -2}, {-0.5, 0, -1, 0, 0},
        {0.5, 0, 0, 1, 0}, {1.5, 1, 1, 2, 2}, {2.675, 2, 2, 3, 3}, {-7.9, -7, -8, -7, -8},
        {14.000000000000002, 14, 14, 15, 14}, {56.99999999999999, 56, 56, 57, 57},
    };
    for (const Case &c : cases) {
        check::Where w(c.x);
        CHECK_EQ(pynum::trunc_int(c.x), c.trunc);
        CHECK_EQ(pynum::floor_int(c.x), c.floor);
        CHECK_EQ(pynum::ceil_int(c.x), c.ceil);
        CHECK_EQ(pynum::round_int(c.x), c.round);
    }
    CHECK_THROWS(pynum::ValueError, pynum::trunc_int(std::nan("")));
    CHECK_THROWS(pynum::OverflowError, pynum::ceil_int(INFINITY));
    CHECK_THROWS(pynum::OverflowError, pynum::trunc_int(9223372036854775808.0));
    CHECK_EQ(pynum::trunc_int(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}

TEST(round_with_digits_rounds_the_exact_value_half_to_even) {
    struct Case { double x; int n; double want; };
    const Case cases[] = {
        {2.675, 2, 2.67}, {0.125, 2, 0.12}, {0.375, 2, 0.38}, {4.35, 1, 4.3}, {-123.456, 1, -123.5},
        {0.30000000000000004, 15, 0.3}, {-0.4, 0, -0.0}, {0.5, 0, 0.0}, {1.5, 0, 2.0}, {-2.5, 0, -2.0},
        {1250.4, -2, 1300.0}, {1249.5, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0},
        {123.456, -1, 120.0}, {1234.5678, -3, 1000.0}, {99.5, -2, 100.0}, {500.0, -3, 0.0},
        {1500.0, -3, 2000.0}, {600.0, -3, 1000.0}, {1e22, -22, 1e22}, {5e22, -23, 0.0}, {5e-324, 323, 0.0},
        {5e-324, 400, 5e-324}, {-7.0, -400, -0.0},
    };
    for (const Case &c : cases) {
        check::Where w(std::to_string(c.x) + ", " + std::to_string(c.n));
        CHECK_EQ(pynum::round_digits(c.x, c.n), c.want);
    }
    CHECK_THROWS(pynum::OverflowError, pynum::round_digits(1.7e308, -308));
    CHECK(std::isnan(pynum::round_digits(std::nan(""), 2)));
}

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
    CHECK_EQ(pynum::day_of_ns(-1), std::int64_t{-1});  // 1969-12-31 23:59:59.999999999
    CHECK_EQ(pynum::day_of_ns(pynum::ns_of_day(19359) + 1), std::int64_t{19359});
    CHECK_THROWS(pynum::OverflowError, pynum::ns_of_day(200'000));
}
