// The update's day loop: which row carries the order, price limits, closing flag; the row a result table starts at.
#include <limits>
#include <vector>

#include <halvik/core/booking.hpp>
#include <halvik/core/ledger.hpp>
#include "check.hpp"

using namespace hv::core;

namespace {
// The same day in two units: plan_loop_day takes the requested day as a day number and the row's
// time stamp in nanoseconds, so REQ_NS is the stamp of the one row that matches REQ.
const std::int64_t REQ = pynum::day_of_ymd(2023, 3, 15);
const std::int64_t REQ_NS = pynum::ns_of_day(REQ);
}  // namespace

// Change codes 1 and 6 refuse a positive order, 4 and 8 a negative one; the opposite sign is
// booked in full. A refused order becomes 0, not a smaller quantity, and brings a warning event.
// An order of 0 on a limit day brings no event, since nothing was refused.
TEST(price_limits_refuse_by_order_sign_alone) {
    struct Case { std::int64_t chg, order, booked; std::optional<EventKind> event; };
    using K = EventKind;
    const Case cases[] = {
        {1, 10, 0, K::upper_limit}, {6, 10, 0, K::upper_limit}, {1, -10, -10, {}}, {6, -10, -10, {}},
        {4, -10, 0, K::lower_limit}, {8, -10, 0, K::lower_limit}, {4, 10, 10, {}}, {8, 10, 10, {}},
        {2, 10, 10, {}}, {3, -10, -10, {}}, {5, -10, -10, {}}, {7, 10, 10, {}}, {9, -10, -10, {}},
        {1, 0, 0, {}}, {4, 0, 0, {}},
    };
    for (const Case &c : cases) {
        check::Where w("CHG_TYPE " + std::to_string(c.chg) + " order " + std::to_string(c.order));
        LoopDay d = plan_loop_day(REQ, REQ_NS, c.chg, c.order, false, false, "005930");
        CHECK_EQ(d.order, c.booked);
        CHECK_EQ(d.event.has_value(), c.event.has_value());
        // Both sides must hold an event before either is dereferenced; a difference in presence is
        // already caught by the check above.
        if (d.event && c.event) {
            CHECK(d.event->kind == *c.event);
            CHECK(d.event->warning);
        }
    }
    LoopDay up = plan_loop_day(REQ, REQ_NS, 1, 3, false, false, "005930");
    CHECK_EQ(up.event->message, std::string("상한가 주식 종목 단축코드: 005930"));
    // The log line is the message with the requested day and the category name put in front.
    CHECK_EQ(up.event->log_text, std::string("[2023-03-15] <HalvikUpperLimit> 상한가 주식 종목 단축코드: 005930"));
    LoopDay down = plan_loop_day(REQ, REQ_NS, 8, -3, false, false, "005930");
    CHECK_EQ(down.event->log_text, std::string("[2023-03-15] <HalvikLowerLimit> 하한가 주식 종목 단축코드: 005930"));
}

TEST(order_lands_on_the_requested_day_and_closing_on_the_last_row) {
    // three fetched days, the requested one in the middle
    const std::int64_t rows[] = {REQ_NS - pynum::kNsPerDay, REQ_NS, REQ_NS + pynum::kNsPerDay};
    std::vector<std::int64_t> orders;
    std::vector<bool> closes;
    for (std::size_t i = 0; i < 3; ++i) {
        // The fifth argument asks for closing and the sixth marks the last row. Code 1 refuses
        // buys only, so the sale of 10 passes on the middle row.
        LoopDay d = plan_loop_day(REQ, rows[i], 1, -10, true, i == 2, "X");  // an upper-limit day, a sale
        orders.push_back(d.order);
        closes.push_back(d.trade_close);
        CHECK(!d.event);
    }
    // The other two rows get order 0 although each call was given -10: only the row stamped REQ_NS
    // carries it.
    CHECK(orders == (std::vector<std::int64_t>{0, -10, 0}));
    CHECK(closes == (std::vector<bool>{false, false, true}));
    // Being the last row is not enough: without the closing request the flag stays false.
    CHECK(!plan_loop_day(REQ, REQ_NS, 3, 5, false, true, "X").trade_close);
}

TEST(an_order_on_a_day_without_trading_is_reported) {
    // The fetched days are 13 and 14 March, so the requested 15 March is absent and the order of 7
    // has no row to land on.
    const std::vector<std::int64_t> fetched = {REQ_NS - 2 * pynum::kNsPerDay, REQ_NS - pynum::kNsPerDay};
    std::optional<Event> e = check_order_day(7, REQ, fetched, "005930");
    CHECK(e.has_value());
    CHECK(e && e->kind == EventKind::not_trading_day);
    CHECK(e && e->warning);
    CHECK_EQ(std::string(category_name(EventKind::not_trading_day)), std::string("HalvikNotTradingDay"));
    CHECK_EQ(e->log_text, std::string("[2023-03-15] <HalvikNotTradingDay> 거래일이 아닌 주문일 주식 종목 단축코드: 005930"));
    CHECK(!check_order_day(0, REQ, fetched, "005930"));  // no order, nothing lost
    const std::vector<std::int64_t> with_day = {REQ_NS - pynum::kNsPerDay, REQ_NS};
    CHECK(!check_order_day(-7, REQ, with_day, "005930"));
}

TEST(a_result_table_starts_at_the_first_row_of_its_earliest_date) {
    // NaT is the smallest int64, so a plain minimum would pick it: for {NaT, 4, 2, 2} that gives
    // row 0 instead of row 2.
    constexpr std::int64_t NaT = std::numeric_limits<std::int64_t>::min();
    struct Case { std::vector<std::int64_t> dates; std::size_t first; };
    const Case cases[] = {
        {{5}, 0},
        {{1, 2, 3}, 0},            // in order: the table as it is
        {{3, 1, 2}, 1},            // out of order: its earliest day
        {{2, 1, 1, 3}, 1},         // a repeated day: the first of them
        {{NaT, 4, 2, 2}, 2},       // a missing date sorts last
        {{NaT}, 0},
        {{NaT, NaT}, 0},           // no date at all: the first row
        {{-7, NaT, -9}, 2},        // days before the epoch
        {{std::numeric_limits<std::int64_t>::max(), NaT}, 0},
    };
    for (const Case &c : cases) {
        check::Where w("case of " + std::to_string(c.dates.size()) + " rows, first " + std::to_string(c.first));
        CHECK_EQ(first_row_in_date_order(c.dates), c.first);
    }
}
