// The cost calculation of one trade.
#include <vector>

#include <halvik/core/booking.hpp>
#include "check.hpp"
#include "tick_stub.hpp"

using namespace hv::core;

// Rounding each part before adding matters: for the first buy 75.3 + 18.072 is 93.372, which would
// round up to 94 as a sum, while 76 + 19 gives the expected 95.
TEST(trade_price_fees_and_tax_round_up_each_on_its_own) {
    struct Case {
        const char *what;
        std::int64_t qty, price, slip;
        CostRules rates;  // the slippage from `slip`
        std::int64_t prev_cash;
        // In order: trade price, fee, tax, cash flow and the cash after the trade. The last is the
        // carried cash plus the cash flow, as in 7 + 37,035 = 37,042.
        Costs want;
    };
    const Case cases[] = {
        // 75.3 and 18.072 rounded up; a buy pays no tax whatever the rate.
        {"buy 10 at 50000, 2 ticks", 10, 50'000, 2, {0.015, 0.0036, 0.2}, 1'000'000,
         {50'200, 95, 0, -502'095, 497'905}},
        // tick of the band below at 50000 is 50; 74.85 + 17.964 -> 75 + 18; tax 998.0 stays 998.
        {"sell 10 at 50000, 2 ticks", -10, 50'000, 2, {0.015, 0.0036, 0.2}, 0, {49'900, 93, 998, 497'909, 497'909}},
        // 20000 * 0.07 * 0.01 is 14.000000000000002: 15, not 14.
        {"amount 20000 at 0.07", 1, 20'000, 0, {0.07, 0.0, 0.0}, 0, {20'000, 15, 0, -20'015, -20'015}},
        // 0.14985 costs a whole won.
        // amount * rate first: 30000 * 0.07 * 0.01 is 21.0, while 30000 * (0.07 * 0.01) would cost 22.
        {"amount 30000 at 0.07", 1, 30'000, 0, {0.07, 0.0, 0.0}, 0, {30'000, 21, 0, -30'021, -30'021}},
        {"tax on 125000 at 0.0088", -1, 125'000, 0, {0.0, 0.0, 0.0088}, 0, {125'000, 0, 11, 124'989, 124'989}},
        {"amount 999 at 0.015", 1, 999, 0, {0.015, 0.0, 0.0}, 5'000, {999, 1, 0, -1'000, 4'000}},
        {"rates zero: cash flow is the amount", -3, 12'345, 0, {}, 7, {12'345, 0, 0, 37'035, 37'042}},
        {"no trade: nothing but the carried cash", 0, 50'000, 5, {0.015, 0.0036, 0.2}, -42, {0, 0, 0, 0, -42}},
        {"negative rates round up toward zero", 10, 1'000, 0, {-0.015, 0.0, -0.2}, 0, {1'000, -1, 0, -9'999, -9'999}},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        // A copy, because the case is constant and its slippage is kept apart from the rates.
        CostRules rules = c.rates;
        rules.slippage_tick = c.slip;
        const Costs got = calculate_cash(c.qty, c.price, rules, c.prev_cash, kTick);
        CHECK_EQ(got.trade_price, c.want.trade_price);
        CHECK_EQ(got.fee, c.want.fee);
        CHECK_EQ(got.trade_tax, c.want.trade_tax);
        CHECK_EQ(got.cashflow, c.want.cashflow);
        CHECK_EQ(got.cash, c.want.cash);
    }
}

TEST(tick_callback_is_asked_once_per_trade_with_the_closing_price) {
    std::vector<std::pair<std::int64_t, bool>> calls;
    // Records each call and answers with a tick of 7, so the prices below show that the returned
    // tick is really used.
    TickFn spy = [&](std::int64_t p, bool up) { calls.emplace_back(p, up); return std::int64_t{7}; };

    // slippage 0 still asks, and the trade price is the closing price
    Costs sale = calculate_cash(-4, 2'000, {}, 0, spy);
    CHECK_EQ(sale.trade_price, std::int64_t{2'000});
    CHECK_EQ(calls.size(), std::size_t{1});
    // The flag is false for a sale and true for a buy, which lets the callback pick the tick below
    // or above the price.
    CHECK(calls.at(0) == std::make_pair(std::int64_t{2'000}, false));

    Costs buy = calculate_cash(4, 2'000, {.slippage_tick = 3}, 0, spy);
    // 2,000 + 3 * 7. The callback still gets the closing price of 2,000, not the price after
    // slippage.
    CHECK_EQ(buy.trade_price, std::int64_t{2'021});
    CHECK(calls.at(1) == std::make_pair(std::int64_t{2'000}, true));

    calculate_cash(0, 2'000, {.slippage_tick = 3}, 0, spy);
    // The count stays at 2: a quantity of 0 asks for no tick.
    CHECK_EQ(calls.size(), std::size_t{2});
}

// calculate_cash throws on overflow, whereas book_day reports it as a status.
TEST(cost_overflow_is_reported_not_wrapped) {
    CHECK_THROWS(pynum::OverflowError, calculate_cash(4'000'000'000'000, 4'000'000'000, {}, 0, kTick));
    // finite rates can still push the fee past any int64
    CHECK_THROWS(pynum::OverflowError, calculate_cash(1, 1'000, {1e300, 0.0, 0.0}, 0, kTick));
    // One rate that is not finite is enough to fail, wherever it stands among the three.
    CHECK(!rates_finite({0.0, std::numeric_limits<double>::quiet_NaN(), 0.0}));
    CHECK(!rates_finite({0.0, 0.0, -std::numeric_limits<double>::infinity()}));
    CHECK(rates_finite({0.015, 0.0036, 0.2}));
}

// Both conditions must hold: the trade takes money out, and the cash after it is below 0.
TEST(loan_rule_goes_by_the_trades_own_cash_flow) {
    struct Case {
        const char *what;
        std::int64_t cashflow, cash_after;
        bool want;
    };
    const Case cases[] = {
        {"a buy that leaves the cash below zero", -1'000, -1, true},
        {"a buy that leaves exactly nothing", -1'000, 0, false},
        {"a sale while the cash stays below zero", 500, -2'000, false},
        {"a sale whose costs exceed its proceeds, cash below zero", -3, -3, true},
        {"no trade with the cash below zero", 0, -42, false},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        CHECK_EQ(needs_loan(c.cashflow, c.cash_after), c.want);
    }
}
