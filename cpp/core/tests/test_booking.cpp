// One booked day: admission, the lot walk, valuation, the lines of text.
// Expected rows were worked out by hand from the booking rules and checked
// with the interpreter's arithmetic.
#include <string>
#include <vector>

#include <halvik/core/booking.hpp>
#include "check.hpp"
#include "tick_stub.hpp"

using namespace hv::core;

namespace {

// The expected messages below spell this day out as 2023-01-02, so moving it breaks the checks on
// exact text.
const std::int64_t D0 = pynum::day_of_ymd(2023, 1, 2);

// An offset of 10 falls on D0 itself and smaller ones before it. The historical value is passed
// apart from quantity and price, so a test can make them disagree, as with 10 shares at 1,000
// carried at 12,000. A false keep marks the lot for deletion.
Lot lot(std::int64_t day_offset, std::int64_t qty, std::int64_t tp, std::int64_t hv, std::int64_t fee,
        bool keep = true) {
    return Lot{pynum::ns_of_day(D0 - 10 + day_offset), qty, tp, hv, fee, keep};
}

// Leaves the cost rules at their defaults, which charge nothing, so the cash moves by exactly
// quantity times price unless a test sets a rate or a slippage. The initial cash counts only when
// no earlier row is passed to book_day.
DayInput day(std::int64_t order, std::int64_t price) {
    DayInput in;
    in.day = D0;
    in.order = order;
    in.price = price;
    in.init_cash = 100'000;
    return in;
}

// The 19 numeric values of a row after SYMBOL and DATE, in table order.
struct Row {
    // The expected rows fill these fields by position, so a field moved here without moving the
    // numbers in the tables would compare the wrong columns.
    std::int64_t price, order, qty, trade_price, position;
    double avg_price;
    std::int64_t fee, trade_tax, slippage, cashflow, cash, hist_value, stock_value, total_value, real_profit,
        unreal_profit, profit, highwatermark, drawdown;
};

// Checks column by column, so a mismatch is tied to one value rather than to the whole row. The
// date is not covered; the caller compares it itself.
void check_row(const ResultRow &g, const Row &w) {
    CHECK_EQ(g.price, w.price);
    CHECK_EQ(g.order, w.order);
    CHECK_EQ(g.qty, w.qty);
    CHECK_EQ(g.trade_price, w.trade_price);
    CHECK_EQ(g.position, w.position);
    CHECK_EQ(g.avg_price, w.avg_price);
    CHECK_EQ(g.fee, w.fee);
    CHECK_EQ(g.trade_tax, w.trade_tax);
    CHECK_EQ(g.slippage, w.slippage);
    CHECK_EQ(g.cashflow, w.cashflow);
    CHECK_EQ(g.cash, w.cash);
    CHECK_EQ(g.hist_value, w.hist_value);
    CHECK_EQ(g.stock_value, w.stock_value);
    CHECK_EQ(g.total_value, w.total_value);
    CHECK_EQ(g.real_profit, w.real_profit);
    CHECK_EQ(g.unreal_profit, w.unreal_profit);
    CHECK_EQ(g.profit, w.profit);
    CHECK_EQ(g.highwatermark, w.highwatermark);
    CHECK_EQ(g.drawdown, w.drawdown);
}

// Keeps the order of the events, so comparing the result also checks which line arose first, such
// as a closing sale before the refusal of its loan.
std::vector<EventKind> kinds(const DayBooking &b) {
    std::vector<EventKind> k;
    for (const Event &e : b.events) k.push_back(e.kind);
    return k;
}

// Carries the state from one booked day to the next, as the update does.
struct Run {
    // Starts out empty, which book_day takes as having no earlier row: the first step then begins
    // from the initial cash.
    PriorState prior;
    std::vector<Lot> lots;
    // Books against the state left by the previous step and only then replaces it, so the steps
    // must run in date order.
    DayBooking step(const DayInput &in) {
        DayBooking b = book_day(in, prior, lots, "005930", kTick);
        // The leading true says that an earlier row exists. From the second step on, cash, total
        // value, profit and high-water mark come from here and the initial cash no longer matters.
        prior = {true, b.row.cash, b.row.total_value, b.row.profit, b.row.highwatermark};
        lots = b.lots;
        return b;
    }
};

}  // namespace

// Follows one holding through buys, an idle day, partial sales, a closing sale and two refusals.
// On January 5 the sale of 12 at 51,800 brings 621,600, less a fee of 117 and a tax of 1,244,
// which is 620,239. The shares sold cost 502,000 + 2 * 49,450 = 600,900, so the realised profit is
// 19,339.
TEST(eight_days_with_costs_partial_lots_and_refusals) {
    struct Day { unsigned m, d; std::int64_t price, order; bool close; Row want; std::vector<EventKind> events; std::vector<Lot> lots; };
    // The two days on which a buy goes through; the lots keep these dates through later sales.
    const std::int64_t J2 = pynum::ns_of_day(pynum::day_of_ymd(2023, 1, 2)), J4 = pynum::ns_of_day(pynum::day_of_ymd(2023, 1, 4));
    const std::vector<Day> days = {
        {1, 2, 50'000, 10, false,
         {50000, 10, 10, 50200, 10, 50200.0, 95, 0, 2000, -502095, 497905, 502000, 500000, 997905, -95, -2000, -2095, 1000000, 2095},
         {}, {{J2, 10, 50200, 502000, 95, true}}},
        {1, 3, 51'000, 0, false,
         {51000, 0, 0, 0, 10, 50200.0, 0, 0, 0, 0, 497905, 502000, 510000, 1007905, 0, 8000, 7905, 1007905, 0},
         {}, {{J2, 10, 50200, 502000, 95, true}}},
        {1, 4, 49'350, 7, false,
         {49350, 7, 7, 49450, 17, 49891.17647058824, 65, 0, 700, -346215, 151690, 848150, 838950, 990640, -65, -9200, -9360, 1007905, 17265},
         {}, {{J2, 10, 50200, 502000, 95, true}, {J4, 7, 49450, 346150, 65, true}}},
        // consumes the first lot and 2 of the second, whose fee 65 becomes 46
        {1, 5, 52'000, -12, false,
         {52000, -12, -12, 51800, 5, 49450.0, 117, 1244, 2400, 620239, 771929, 247250, 260000, 1031929, 19339, 12750, 31929, 1031929, 0},
         {}, {{J4, 5, 49450, 247250, 46, true}}},
        {1, 6, 48'000, -3, false,
         {48000, -3, -3, 47900, 2, 49450.0, 28, 288, 300, 143384, 915313, 98900, 96000, 1011313, -4966, -2900, 11313, 1031929, 20616},
         {}, {{J4, 2, 49450, 98900, 18, true}}},
        // closing sale: the order of 4 is ignored and the 2 shares left are sold
        {1, 9, 50'000, 4, true,
         {50000, 4, -2, 49900, 0, 0.0, 19, 200, 200, 99581, 1014894, 0, 0, 1014894, 681, 0, 14894, 1031929, 17035},
         {EventKind::closing_sale}, {}},
        {1, 10, 50'000, 100, false,
         {50000, 100, 0, 0, 0, 0.0, 0, 0, 0, 0, 1014894, 0, 0, 1014894, 0, 0, 14894, 1031929, 17035},
         {EventKind::not_allow_loan}, {}},
        {1, 11, 49'000, -1, false,
         {49000, -1, 0, 0, 0, 0.0, 0, 0, 0, 0, 1014894, 0, 0, 1014894, 0, 0, 14894, 1031929, 17035},
         {EventKind::not_allow_short}, {}},
    };
    // One Run serves all the days, so each expected row rests on the ones before it. A changed
    // number early in the table shifts the cash, profit and mark of the later days too.
    Run run;
    for (const Day &d : days) {
        check::Where w("2023-01-" + std::to_string(d.d));
        DayInput in;
        in.day = pynum::day_of_ymd(2023, d.m, d.d);
        in.price = d.price;
        in.order = d.order;
        in.init_cash = 1'000'000;
        in.trade_close = d.close;
        // Percentages: the first two make up the fee, the third is the tax on sales. For the first
        // buy of 502,000 the fee parts are 75.3 and 18.072, rounded up to 76 + 19 = 95.
        in.costs = {0.015, 0.0036, 0.2};
        in.costs.slippage_tick = 2;
        DayBooking b = run.step(in);
        // A refused order still gives an ok status, as on January 10 and 11; the refusal shows
        // only in the events and in a traded quantity of 0.
        CHECK(b.status == Status::ok);
        CHECK_EQ(b.row.date_ns, pynum::ns_of_day(in.day));
        check_row(b.row, d.want);
        CHECK(kinds(b) == d.events);
        CHECK(b.lots == d.lots);
    }
}

// Each case books one day at a price of 1,000 without costs, on both sides of a limit: selling 10
// of 10 shares passes and 11 is refused, and a buy may leave the cash at 0 but not at -1. A
// refused order is dropped whole, not cut down to what would be allowed.
TEST(admission_rules) {
    const Lot ten = lot(0, 10, 1'000, 10'000, 0);
    const Lot seven = lot(0, 7, 1'000, 7'000, 0);
    struct Case {
        const char *what;
        std::vector<Lot> lots;
        std::int64_t carried_cash;  // CASH of the last row
        std::int64_t order;
        bool close, allow_loan;
        // What the day must end with: the quantity really traded, the shares held after it and the
        // cash left.
        std::int64_t qty, position, cash;
        std::vector<EventKind> events;
    };
    using K = EventKind;
    const std::vector<Case> cases = {
        {"sell exactly the holding", {ten}, 0, -10, false, false, -10, 0, 10'000, {}},
        {"sell one more than the holding", {ten}, 0, -11, false, false, 0, 10, 0, {K::not_allow_short}},
        {"sell without a holding", {}, 0, -1, false, false, 0, 0, 0, {K::not_allow_short}},
        {"closing sale ignores a buy order", {seven}, 0, 5, true, false, -7, 0, 7'000, {K::closing_sale}},
        {"closing sale ignores an oversized sale", {seven}, 0, -100, true, false, -7, 0, 7'000, {K::closing_sale}},
        {"closing sale without a holding", {}, 0, 5, true, false, 0, 0, 0, {K::closing_sale}},
        {"buy leaving exactly 0", {}, 10'000, 10, false, false, 10, 10, 0, {}},
        {"buy leaving -1", {}, 9'999, 10, false, false, 0, 0, 9'999, {K::not_allow_loan}},
        {"buy leaving -1 with loans", {}, 9'999, 10, false, true, 10, 10, -1, {}},
        // only a trade that takes money out can need a loan: carried debt
        // alone, or a sale that pays it down, refuses nothing
        {"no order on carried debt", {}, -500, 0, false, false, 0, 0, -500, {}},
        {"sale on carried debt", {ten}, -50'000, -10, false, false, -10, 0, -40'000, {}},
        {"short refusal on carried debt", {}, -5, -1, false, false, 0, 0, -5, {K::not_allow_short}},
        {"buy deeper into debt", {}, -5, 1, false, false, 0, 0, -5, {K::not_allow_loan}},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        DayInput in = day(c.order, 1'000);
        in.trade_close = c.close;
        in.allow_loan = c.allow_loan;
        // The carried total value and mark are set equal to the carried cash. They play no part in
        // admission, and the checks below do not look at the columns they feed.
        DayBooking b = book_day(in, {true, c.carried_cash, c.carried_cash, 0, c.carried_cash}, c.lots, "005930", kTick);
        CHECK(b.status == Status::ok);
        // The row records the order as it was asked for, even when it is refused or a closing sale
        // overrides it; only the traded quantity tells what happened.
        CHECK_EQ(b.row.order, c.order);
        CHECK_EQ(b.row.qty, c.qty);
        CHECK_EQ(b.row.position, c.position);
        CHECK_EQ(b.row.cash, c.cash);
        CHECK(kinds(b) == c.events);
        if (c.qty == 0) {
            // a refused order books a day without a trade
            CHECK_EQ(b.row.trade_price, std::int64_t{0});
            CHECK_EQ(b.row.cashflow, std::int64_t{0});
        }
    }
}

// Uses absurd tax rates to make a sale cost money, which shows that the rule looks at the sign of
// the cash flow and not at buy or sell. A loan is needed only if the trade takes money out and the
// cash ends below 0: 4,999 - 5,000 = -1 is refused, 5,000 - 5,000 = 0 is not.
TEST(loan_rule_goes_by_the_trades_own_cash_flow) {
    const Lot ten = lot(0, 10, 1'000, 10'000, 0);
    struct Case {
        const char *what;
        std::int64_t carried_cash, order;
        bool close;
        double tax;
        std::int64_t qty, cash;
        std::vector<EventKind> events;
    };
    using K = EventKind;
    const std::vector<Case> cases = {
        // a tax of 150%: the sale of 10,000 won costs 15,000, a cash flow of -5,000
        {"sale costing more than it brings, cash left below 0", 4'999, -10, false, 150.0, 0, 4'999, {K::not_allow_loan}},
        {"the same sale, cash left at exactly 0", 5'000, -10, false, 150.0, -10, 0, {}},
        {"closing sale costing more than it brings", 0, 0, true, 150.0, 0, 0, {K::closing_sale, K::not_allow_loan}},
        // a cash flow of exactly 0 (tax 100%) or above is never refused
        {"sale whose costs eat the proceeds", -100, -10, false, 100.0, -10, -100, {}},
        {"ordinary sale on carried debt", -50'000, -4, false, 0.2, -4, -46'008, {}},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        DayInput in = day(c.order, 1'000);
        in.trade_close = c.close;
        in.costs.trade_tax_percent = c.tax;
        // The holding is always the same 10 shares carried at 10,000, so the expected cash follows
        // from the tax alone: selling 4 at 0.2% brings 4,000 - 8 = 3,992, and -50,000 becomes
        // -46,008.
        DayBooking b = book_day(in, {true, c.carried_cash, c.carried_cash, 0, c.carried_cash}, std::vector<Lot>{ten},
                                "005930", kTick);
        CHECK(b.status == Status::ok);
        CHECK_EQ(b.row.qty, c.qty);
        CHECK_EQ(b.row.cash, c.cash);
        CHECK(kinds(b) == c.events);
        // allowed loans book the trade whatever the cash
        in.allow_loan = true;
        b = book_day(in, {true, c.carried_cash, c.carried_cash, 0, c.carried_cash}, std::vector<Lot>{ten}, "005930", kTick);
        // A closing sale has an order of 0 in this table, yet must sell the 10 shares held; the
        // other cases trade what was ordered.
        CHECK_EQ(b.row.qty, c.close ? std::int64_t{-10} : c.order);
    }
}

// Slippage is added to the price of a buy and taken off that of a sale, so a negative value
// improves either one. A resulting price of 0 or less gives an error status instead of a booked
// row, while 1 won still passes.
TEST(trade_price_of_zero_or_below_stops_the_day) {
    const Lot ten = lot(0, 10, 1'000, 10'000, 0);
    struct Case {
        const char *what;
        std::int64_t order, price, slip;
        bool close;
        Status status;
        std::int64_t trade_price;  // in the message, or of the booked row
    };
    // the tick is 1 won below 2,000
    const std::vector<Case> cases = {
        {"buy improved to exactly 0", 5, 1'000, -1'000, false, Status::trade_price_not_positive, 0},
        {"buy improved below 0", 5, 80'500, -1'000'000, false, Status::trade_price_not_positive, -99'919'500},
        {"sale pushed below 0", -5, 1'000, 1'001, false, Status::trade_price_not_positive, -1},
        {"closing sale pushed to 0", 3, 1'000, 1'000, true, Status::trade_price_not_positive, 0},
        {"buy improved to 1 won", 5, 1'000, -999, false, Status::ok, 1},
        {"price improvement on a sale", -5, 1'000, -3, false, Status::ok, 1'003},
        // no trade, no trade price: refused orders and empty days pass
        {"refused short sale", -11, 1'000, 5'000, false, Status::ok, 0},
        {"day without an order", 0, 1'000, -5'000, false, Status::ok, 0},
    };
    // The large case takes a tick of 100 won at 80,500: 80,500 - 1,000,000 * 100 = -99,919,500.
    // The others have a tick of 1, so a sale at 1,000 with a slippage of 1,001 ends at -1.
    for (const Case &c : cases) {
        check::Where w(c.what);
        DayInput in = day(c.order, c.price);
        in.costs.slippage_tick = c.slip;
        in.trade_close = c.close;
        // With loans allowed, the loan rule cannot be what stops a trade here.
        in.allow_loan = true;
        DayBooking b = book_day(in, {}, std::vector<Lot>{ten}, "005930", kTick);
        CHECK(b.status == c.status);
        if (c.status == Status::ok) {
            // For the two days without a trade the expected price is 0, the same value that is an
            // error when a trade takes place; the status is what tells them apart.
            CHECK_EQ(b.row.trade_price, c.trade_price);
            continue;
        }
        // The message must name the argument, the slippage given, the date and the computed price,
        // with the numbers written without thousands separators.
        CHECK_EQ(b.error, "slippage_tick 인수 오류: 슬리피지 적용 체결가격이 0 이하 (slippage_tick: " +
                              std::to_string(c.slip) + ", 날짜: 2023-01-02, 체결가격: " + std::to_string(c.trade_price) +
                              ")");
    }
}

// Pins the texts character by character, spaces included, so rewording or repadding a line in the
// library must be matched here.
TEST(refusal_and_closing_lines_are_exact) {
    DayInput in = day(-11, 1'000);
    DayBooking b = book_day(in, {}, std::vector<Lot>{lot(0, 10, 1'000, 10'000, 0)}, "005930", kTick);
    CHECK_EQ(b.events.size(), std::size_t{1});
    // Refers into the events of b, so it may only be read before b is assigned again further down.
    const Event &e = b.events.at(0);
    CHECK(e.warning);
    CHECK_EQ(std::string(category_name(e.kind)), std::string("HalvikNotAllowShort"));
    CHECK_EQ(e.message, std::string("공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"));
    // A refusal's log text is its message with the date and the category name put in front.
    CHECK_EQ(e.log_text, std::string("[2023-01-02] <HalvikNotAllowShort> 공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼"));
    CHECK_EQ(b.day_log, std::string("[2023-01-02] 종목: 005930, 주문전 보유수량:     10 주문수량:    -11, 매매수량:      0, "
                                    "주문후 보유수량:     10"));

    in = day(20, 10'000);
    // 20 shares at 10,000 cost 200,000 against an initial cash of 100,000, so the loan rule
    // refuses the buy.
    b = book_day(in, {}, {}, "005930", kTick);
    CHECK_EQ(b.events.at(0).message, std::string("융자 금지 오류: 매매가능 현금 미보유"));
    CHECK_EQ(b.events.at(0).log_text, std::string("[2023-01-02] <HalvikNotAllowLoan> 융자 금지 오류: 매매가능 현금 미보유"));

    in = day(0, 1'000);
    in.trade_close = true;
    b = book_day(in, {}, {}, "005930", kTick);
    // The closing line is a notice and not a warning, and its log text carries neither date nor
    // category. It arises even though nothing is held.
    CHECK(!b.events.at(0).warning);
    CHECK_EQ(b.events.at(0).log_text, std::string("정리 매매: 주문수량 무시하고 잔고 매도"));

    in = day(10, 1'000);
    b = book_day(in, {}, {}, "005930", kTick);
    CHECK_EQ(b.day_log, std::string("[2023-01-02] 종목: 005930, 주문전 보유수량:      0 주문수량:     10, 매매수량:     10, "
                                    "주문후 보유수량:     10"));
    // Quantities are grouped by thousands and right-aligned to six characters. A longer one such
    // as 1,234,567 is written in full and widens the line instead of being cut.
    CHECK_EQ(day_log_line(D0, "000660", 1'234'567, 0, 0, 1'234'567),
             std::string("[2023-01-02] 종목: 000660, 주문전 보유수량: 1,234,567 주문수량:      0, 매매수량:      0, "
                         "주문후 보유수량: 1,234,567"));
}

// A buy appends its own lot and leaves the older one untouched. The average becomes 16,000 / 15,
// and the buying fee of 9 is booked at once as a realised loss, not added to the value of the lot.
TEST(buy_adds_a_lot_that_ends_up_last) {
    DayInput in = day(5, 1'195);
    in.costs.slippage_tick = 5;         // tick 1 below 2,000: trade price 1,200
    in.costs.broker_fee_percent = 0.15;  // 6,000 * 0.15 * 0.01 = 9
    const std::vector<Lot> lots = {lot(0, 10, 1'000, 10'000, 15)};
    DayBooking b = book_day(in, {}, lots, "005930", kTick);
    CHECK_EQ(b.lots.size(), std::size_t{2});
    CHECK(b.lots.at(0) == lots[0]);
    CHECK(b.lots.at(1) == (Lot{pynum::ns_of_day(D0), 5, 1'200, 6'000, 9, true}));
    // Gives for each lot left its index in the lots passed in; -1 marks the lot created by this
    // buy.
    CHECK(b.lot_source == (std::vector<std::ptrdiff_t>{0, -1}));
    CHECK_EQ(b.row.avg_price, 1066.6666666666667);
    CHECK_EQ(b.row.real_profit, std::int64_t{-9});
    // Slippage is the price difference times the shares: (1,200 - 1,195) * 5.
    CHECK_EQ(b.row.slippage, std::int64_t{25});
    CHECK_EQ(b.row.hist_value, std::int64_t{16'000});
}

// Sells from the oldest lot on, drops lots that are used up and shrinks the one reached last. A
// shrunk lot keeps its date and price, and its fee is scaled by the share kept and cut down to a
// whole number. The realised profit is the cash flow less the value of the shares sold.
TEST(sale_walks_lots_first_in_first_out) {
    // Each lot has its own price and fee, so taking shares from the wrong one would show in the
    // results.
    const Lot a = lot(0, 10, 1'000, 10'000, 15), b_ = lot(1, 5, 1'200, 6'000, 9), c = lot(2, 5, 1'300, 6'500, 3);
    struct Case {
        const char *what;
        std::vector<Lot> lots;
        std::int64_t sell, price, slip;
        CostRules rates;  // the slippage from `slip`
        std::vector<Lot> left;
        std::vector<std::ptrdiff_t> source;
        double avg;
        std::int64_t real_profit, slippage;
    };
    // In the first case the trade price is 1,105 - 5 = 1,100, and 12 shares bring 13,200, or
    // 13,161 after costs. They cost 10,000 + 2 * 1,200 = 12,400, which leaves a profit of 761.
    const std::vector<Case> cases = {
        // fee 13, tax 26: cash flow 13,161; B keeps 3 shares and 0.6 * 9 = 5.3999999999999995 -> 5
        {"through A into B", {a, b_}, 12, 1'105, 5, {0.098, 0.0, 0.19},
         {{b_.date_ns, 3, 1'200, 3'600, 5, true}}, {1}, 1200.0, 761, 60},
        {"exactly A", {a, b_}, 10, 1'000, 0, {}, {b_}, {1}, 1200.0, 0, 0},
        {"everything", {a, b_}, 15, 1'000, 0, {}, {}, {}, 0.0, -1'000, 0},
        // 57 / 100 = 0.57, times 100 is 56.99999999999999 -> 56
        {"57 of 100 kept", {lot(0, 100, 10, 1'000, 100)}, 43, 10, 0, {},
         {lot(0, 57, 10, 570, 56)}, {0}, 10.0, 0, 0},
        // a lot flagged for deletion on arrival is dropped by any sale, reached or not
        {"flagged lot dropped", {a, lot(1, 5, 1'200, 6'000, 9, false), c}, 3, 1'000, 0, {},
         {lot(0, 7, 1'000, 7'000, 10), c}, {0, 2}, 1125.0, 0, 0},
    };
    for (const Case &k : cases) {
        check::Where w(k.what);
        DayInput in = day(-k.sell, k.price);
        in.costs = k.rates;
        // Set after the rates are copied in, since that assignment replaces the whole cost rules,
        // slippage included.
        in.costs.slippage_tick = k.slip;
        DayBooking got = book_day(in, {}, k.lots, "005930", kTick);
        CHECK(got.lots == k.left);
        // The indices count the lots as they were passed in, so they do not close up when one is
        // dropped: with the middle lot of three gone they read 0 and 2.
        CHECK(got.lot_source == k.source);
        CHECK_EQ(got.row.avg_price, k.avg);
        CHECK_EQ(got.row.real_profit, k.real_profit);
        CHECK_EQ(got.row.slippage, k.slippage);
    }
}

// Also fixes the order of the lots and the averages that every day reports, traded or not.
TEST(days_without_a_trade_keep_lots_and_value_by_hist_value) {
    // 7,011 / 21 times 21 is just below 7,011: HIST_VALUE 7,010
    DayBooking b = book_day(day(0, 400), {}, std::vector<Lot>{lot(0, 3, 333, 999, 0), lot(1, 18, 334, 6'012, 0)}, "X", kTick);
    CHECK_EQ(b.row.avg_price, 333.85714285714283);
    CHECK_EQ(b.row.hist_value, std::int64_t{7'010});
    // Taken against the truncated value: 21 * 400 = 8,400 less 7,010 is 1,390, where the plain sum
    // of the lots would give 1,389.
    CHECK_EQ(b.row.unreal_profit, std::int64_t{1'390});

    // the average before the day comes from HIST_VALUE, not TRADE_PRICE
    b = book_day(day(0, 1'000), {}, std::vector<Lot>{lot(0, 10, 1'000, 10'000, 0), lot(1, 10, 1'000, 12'000, 0)}, "X", kTick);
    CHECK_EQ(b.prev_position, std::int64_t{20});
    // The lots are carried at 10,000 + 12,000 = 22,000 for 20 shares. Their trade prices alone
    // would give 1,000.
    CHECK_EQ(b.prev_avg_price, 1100.0);
    CHECK_EQ(b.row.avg_price, 1100.0);

    // lots come back in DATE order whatever order they arrive in; flags kept
    const Lot late = lot(5, 1, 10, 10, 0), early = lot(1, 2, 10, 20, 0, false);
    b = book_day(day(0, 10), {}, std::vector<Lot>{late, early}, "X", kTick);
    CHECK(b.lots == (std::vector<Lot>{early, late}));
    CHECK(b.lot_source == (std::vector<std::ptrdiff_t>{1, 0}));

    // lots of the same DATE keep their order (a stable sort), and a buy on
    // the day of a lot already held comes after it
    const Lot same1 = lot(10, 1, 10, 10, 0), same2 = lot(10, 2, 11, 22, 0), older = lot(3, 4, 9, 36, 0);
    b = book_day(day(0, 10), {}, std::vector<Lot>{same2, older, same1}, "X", kTick);
    CHECK(b.lots == (std::vector<Lot>{older, same2, same1}));
    b = book_day(day(1, 10), {}, std::vector<Lot>{same1, same2}, "X", kTick);
    CHECK(b.lot_source == (std::vector<std::ptrdiff_t>{0, 1, -1}));

    // lots whose quantities sum to 0 have no average: 0.0
    b = book_day(day(0, 10), {}, std::vector<Lot>{lot(0, 2, 10, 20, 0), lot(1, -2, 10, -20, 0)}, "X", kTick);
    // A sum of 0 must not be divided by, and it is an ordinary day rather than an error.
    CHECK(b.status == Status::ok);
    CHECK_EQ(b.prev_avg_price, 0.0);
}

TEST(highwatermark_and_drawdown) {
    // first day: the mark is the initial cash even when the day ends above it
    DayInput in = day(10, 1'000);
    in.costs.slippage_tick = -5;  // a buy 5 won under the close
    DayBooking b = book_day(in, {}, {}, "X", kTick);
    // Ten shares bought at 995 take 9,950 from the cash but count 10,000 at the close, hence 50
    // above the initial cash.
    CHECK_EQ(b.row.total_value, std::int64_t{100'050});
    CHECK_EQ(b.row.highwatermark, std::int64_t{100'000});
    // The drawdown is the mark less the total value and is not held at 0, so it turns negative on
    // such a first day.
    CHECK_EQ(b.row.drawdown, std::int64_t{-50});

    struct Case { std::int64_t carried_mark, cash, hwm, drawdown; };
    // At the mark, below it and above it: later days raise the mark to the total value when that
    // is higher, and never lower it.
    const Case cases[] = {{1'000, 1'000, 1'000, 0}, {1'000, 900, 1'000, 100}, {1'000, 1'200, 1'200, 0}};
    for (const Case &c : cases) {
        check::Where w(c.cash);
        b = book_day(day(0, 10), {true, c.cash, 950, 7, c.carried_mark}, {}, "X", kTick);
        CHECK_EQ(b.row.total_value, c.cash);
        CHECK_EQ(b.row.highwatermark, c.hwm);
        CHECK_EQ(b.row.drawdown, c.drawdown);
        CHECK_EQ(b.row.profit, 7 + c.cash - 950);  // running profit moves by the change of total value
    }
}

// Without an earlier row the day starts from the initial cash with no profit; with one, the row
// decides everything.
TEST(prior_state_comes_from_the_last_row_or_the_initial_cash) {
    DayInput in = day(0, 100);
    in.init_cash = 5'000;
    DayBooking b = book_day(in, {}, {}, "X", kTick);
    CHECK_EQ(b.row.cash, std::int64_t{5'000});
    CHECK_EQ(b.row.profit, std::int64_t{0});
    b = book_day(in, {true, 5, 7, 2, 10}, {}, "X", kTick);  // disagrees with init_cash: the row wins
    CHECK_EQ(b.row.cash, std::int64_t{5});
    CHECK_EQ(b.row.total_value, std::int64_t{5});
    // The carried profit of 2 moves by the change of total value, from 7 to 5, and so ends at 0.
    CHECK_EQ(b.row.profit, std::int64_t{0});
    CHECK_EQ(b.row.drawdown, std::int64_t{5});
}

// Overflow comes back as a status with the wording Python uses, not as an exception. Here the
// stock value, 4,000,000 shares at 4,000,000,000,000, is past the int64 range of about 9.2 *
// 10^18.
TEST(values_past_int64_are_reported) {
    DayBooking b = book_day(day(0, 4'000'000'000'000), {}, std::vector<Lot>{lot(0, 4'000'000, 1, 1, 0)}, "X", kTick);
    CHECK(b.status == Status::overflow);
    CHECK_EQ(b.error, std::string("Python int too large to convert to C long"));

    DayInput in = day(10, 1'000);
    // The rate itself is finite; only multiplying it by the amount of 3,000 gives infinity, so a
    // check of the rates alone would not catch this.
    in.costs.broker_fee_percent = 1e308;  // amount * rate is infinite
    in.allow_loan = true;
    in.trade_close = true;
    b = book_day(in, {}, std::vector<Lot>{lot(0, 3, 1, 3, 0)}, "X", kTick);
    CHECK(b.status == Status::overflow);
    CHECK_EQ(b.error, std::string("cannot convert float infinity to integer"));
    CHECK(kinds(b) == std::vector<EventKind>{EventKind::closing_sale});  // lines that arose before still count
}

// An exception thrown by the caller's tick function must leave book_day unchanged, unlike an
// overflow, which is turned into a status.
TEST(tick_callback_errors_pass_through) {
    // Has no std::exception base, so code that caught and rethrew only standard exceptions could
    // not pass for handing it through.
    struct Boom {};
    TickFn boom = [](std::int64_t, bool) -> std::int64_t { throw Boom{}; };
    bool thrown = false;
    try {
        book_day(day(1, 1'000), {}, {}, "X", boom);
    } catch (const Boom &) {
        thrown = true;
    }
    CHECK(thrown);
    // no trade, no call
    DayBooking b = book_day(day(-1, 1'000), {}, {}, "X", boom);
    CHECK_EQ(b.row.qty, std::int64_t{0});
}
