#include <halvik/core/booking.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hv::core {

namespace {

// (sum of QTY * TRADE_PRICE) / (sum of QTY) over the lots, as two int64 sums
// divided in floating point; 0.0 without lots.  A non-empty list whose
// quantities sum to 0 has no average either and gets 0.0.
double average_trade_price(std::span<const Lot> lots) {
    std::int64_t value = 0, qty = 0;
    for (const Lot &l : lots) {
        value = pynum::add(value, pynum::mul(l.qty, l.trade_price));
        qty = pynum::add(qty, l.qty);
    }
    return qty == 0 ? 0.0 : pynum::np_truediv(value, qty);
}

std::string bracketed(std::int64_t day, std::string_view category, std::string_view message) {
    std::string s = "[";
    s += pynum::format_day(day);
    s += "] <";
    s += category;
    s += "> ";
    s += message;
    return s;
}

Event warning_event(EventKind kind, std::int64_t day, std::string message) {
    std::string log = bracketed(day, category_name(kind), message);
    return Event{kind, true, std::move(message), std::move(log)};
}

template <class R>
void fail(R &r, Status s, const std::exception &e) {
    r.status = s;
    r.error = e.what();
}

}  // namespace

bool rates_finite(const CostRules &r) noexcept {
    return std::isfinite(r.broker_fee_percent) && std::isfinite(r.exchange_fee_percent) &&
           std::isfinite(r.trade_tax_percent);
}

const char *category_name(EventKind kind) noexcept {
    switch (kind) {
        case EventKind::closing_sale: return "";
        case EventKind::not_allow_short: return "HalvikNotAllowShort";
        case EventKind::not_allow_loan: return "HalvikNotAllowLoan";
        case EventKind::upper_limit: return "HalvikUpperLimit";
        case EventKind::lower_limit: return "HalvikLowerLimit";
        case EventKind::not_trading_day: return "HalvikNotTradingDay";
    }
    return "";
}

Costs calculate_cash(std::int64_t qty, std::int64_t price, const CostRules &rules, std::int64_t prev_cash,
                     const TickFn &tick) {
    const std::int64_t slippage_tick = rules.slippage_tick;
    Costs c;
    // The tick is always that of the closing price; a sale asks for the tick
    // of a move down.
    if (qty > 0)
        c.trade_price = pynum::add(price, pynum::mul(slippage_tick, tick(price, true)));
    else if (qty < 0)
        c.trade_price = pynum::sub(price, pynum::mul(slippage_tick, tick(price, false)));
    else
        c.trade_price = 0;

    const std::int64_t trade_amount = pynum::mul(qty, c.trade_price);
    const double abs_amount = pynum::to_double(pynum::abs(trade_amount));
    // Left to right: amount * rate, then * 0.01, then the ceiling.
    const std::int64_t broker_fee = pynum::ceil_int(abs_amount * rules.broker_fee_percent * 0.01);
    const std::int64_t exchange_fee = pynum::ceil_int(abs_amount * rules.exchange_fee_percent * 0.01);
    c.fee = pynum::add(broker_fee, exchange_fee);
    c.trade_tax = 0;
    if (qty < 0) c.trade_tax = pynum::ceil_int(abs_amount * rules.trade_tax_percent * 0.01);
    c.cashflow = pynum::sub(pynum::sub(pynum::neg(trade_amount), c.fee), c.trade_tax);
    c.cash = pynum::add(prev_cash, c.cashflow);
    return c;
}

std::int64_t slippage_cost(std::int64_t qty, std::int64_t price, std::int64_t trade_price) {
    if (qty > 0) return pynum::abs(pynum::mul(pynum::sub(trade_price, price), qty));
    if (qty < 0) return pynum::abs(pynum::mul(pynum::sub(price, trade_price), qty));
    return 0;
}

std::string trade_price_error(std::int64_t slippage_tick, std::int64_t day, std::int64_t trade_price) {
    std::string s = "slippage_tick 인수 오류: 슬리피지 적용 체결가격이 0 이하 (slippage_tick: ";
    s += std::to_string(slippage_tick);
    s += ", 날짜: ";
    s += pynum::format_day(day);
    s += ", 체결가격: ";
    s += std::to_string(trade_price);
    s += ")";
    return s;
}

std::string day_log_line(std::int64_t day, std::string_view symbol, std::int64_t prev_position,
                         std::int64_t order, std::int64_t qty, std::int64_t position) {
    std::string s = "[";
    s += pynum::format_day(day);
    s += "] 종목: ";
    s += symbol;
    s += ", 주문전 보유수량: ";
    s += pynum::format_grouped(prev_position, 6);
    s += " 주문수량: ";
    s += pynum::format_grouped(order, 6);
    s += ", 매매수량: ";
    s += pynum::format_grouped(qty, 6);
    s += ", 주문후 보유수량: ";
    s += pynum::format_grouped(position, 6);
    return s;
}

namespace {

// The holding before the day, from the lots: its quantity and its average
// price, taken from HIST_VALUE.
struct Holding {
    std::int64_t position = 0;
    double avg_price = 0.0;
};

Holding holding_of(std::span<const Lot> lots) {
    Holding h;
    std::int64_t hist_sum = 0;
    for (const Lot &l : lots) {
        h.position = pynum::add(h.position, l.qty);
        hist_sum = pynum::add(hist_sum, l.hist_value);
    }
    h.avg_price = h.position == 0 ? 0.0 : pynum::np_truediv(hist_sum, h.position);
    return h;
}

// What the day starts from: the last row's cash, total value and profit, or
// the initial cash on the first day.
struct Opening {
    std::int64_t cash = 0;
    std::int64_t total_value = 0;
    std::int64_t profit = 0;
};

Opening opening_of(const DayInput &in, const PriorState &prior) {
    if (!prior.has_rows) return Opening{in.init_cash, in.init_cash, 0};
    return Opening{prior.cash, prior.total_value, prior.profit};
}

// The day's trade as admitted: its quantity, the position after it and,
// once priced, its costs.
struct Trade {
    std::int64_t qty = 0;
    std::int64_t position = 0;
    Costs costs;
};

// Admission before pricing: a closing sale sells the whole holding whatever
// the order, and no trade may leave the holding below zero (short rule).
Trade admit_order(const DayInput &in, std::int64_t prev_position, std::vector<Event> &events) {
    Trade t;
    t.qty = in.order;
    if (in.trade_close) {
        events.push_back(Event{EventKind::closing_sale, false, "", std::string(kClosingSaleText)});
        t.qty = pynum::neg(prev_position);
    }
    t.position = pynum::add(prev_position, t.qty);
    if (t.position < 0) {
        events.push_back(warning_event(EventKind::not_allow_short, in.day, std::string(kShortText)));
        t.qty = 0;
        t.position = prev_position;
    }
    return t;
}

Costs price_trade(std::int64_t qty, const DayInput &in, std::int64_t prev_cash, const TickFn &tick) {
    return calculate_cash(qty, in.price, in.costs, prev_cash, tick);
}

// Loan rule (needs_loan): whatever the trade's direction (a sale whose costs
// exceed its proceeds too).  Without loans the trade is refused and the day
// priced again without it.
void apply_loan_rule(Trade &t, const DayInput &in, std::int64_t prev_position, std::int64_t prev_cash,
                     const TickFn &tick, std::vector<Event> &events) {
    if (needs_loan(t.costs.cashflow, t.costs.cash) && !in.allow_loan) {
        events.push_back(warning_event(EventKind::not_allow_loan, in.day, std::string(kLoanText)));
        t.qty = 0;
        t.position = prev_position;
        t.costs = price_trade(t.qty, in, prev_cash, tick);
    }
}

// The lots being booked, each with the index of the input lot it came from
// (-1 for the day's buy).  The two vectors change together: one source per
// lot, so an index below lots.size() is one of source too.
struct LotBook {
    std::vector<Lot> lots;
    std::vector<std::ptrdiff_t> source;
};

LotBook copy_lots(std::span<const Lot> lots) {
    LotBook b{std::vector<Lot>(lots.begin(), lots.end()), std::vector<std::ptrdiff_t>(lots.size())};
    std::iota(b.source.begin(), b.source.end(), std::ptrdiff_t{0});
    return b;
}

// Sells `qty` (negative) from the lots, first in, first out, in row order:
// a lot sold whole is flagged for deletion, one sold in part keeps the rest
// and its fee scaled down.  Returns the buy value of the shares sold.
std::int64_t sell_first_in_first_out(std::vector<Lot> &lots, std::int64_t qty) {
    std::int64_t qty_remain = qty;  // still to sell, negative
    std::int64_t buy_value = 0;
    for (Lot &l : lots) {
        const std::int64_t s = pynum::add(l.qty, qty_remain);
        if (s > 0) {
            const std::int64_t old_qty = l.qty;
            l.qty = pynum::add(old_qty, qty_remain);
            const std::int64_t cur_qty = l.qty;
            l.hist_value = pynum::mul(cur_qty, l.trade_price);
            const double new_ratio = pynum::np_truediv(cur_qty, old_qty);
            l.fee = pynum::trunc_int(new_ratio * pynum::to_double(l.fee));
            return pynum::add(buy_value, pynum::mul(pynum::abs(qty_remain), l.trade_price));
        }
        l.not_delete = false;
        if (s == 0) return pynum::add(buy_value, pynum::mul(pynum::abs(qty_remain), l.trade_price));
        buy_value = pynum::add(buy_value, pynum::mul(l.qty, l.trade_price));
        qty_remain = pynum::add(qty_remain, l.qty);
    }
    return buy_value;
}

// A sale drops every lot flagged for deletion, walked or not.
void drop_deleted(LotBook &b) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < b.lots.size(); ++k) {
        if (!b.lots[k].not_delete) continue;
        b.lots[kept] = b.lots[k];
        b.source[kept] = b.source[k];
        ++kept;
    }
    b.lots.resize(kept);
    b.source.resize(kept);
}

// The lot side of the day: the lots after the trade (a buy adds one at the
// end, a sale walks them), the average price and the realised profit.
struct AfterTrade {
    LotBook book;
    double avg_price = 0.0;
    std::int64_t real_profit = 0;
    std::int64_t slippage = 0;
};

AfterTrade book_lots(std::span<const Lot> lots, const Trade &t, const DayInput &in, double prev_avg_price) {
    AfterTrade a;
    a.book = copy_lots(lots);
    if (t.qty == 0) {
        a.avg_price = prev_avg_price;
        return a;
    }
    const Costs &c = t.costs;
    if (t.qty > 0) {
        a.book.lots.push_back(Lot{pynum::ns_of_day(in.day), t.qty, c.trade_price, pynum::mul(t.qty, c.trade_price), c.fee, true});
        a.book.source.push_back(-1);
        a.avg_price = average_trade_price(a.book.lots);
        a.real_profit = pynum::neg(c.fee);  // a buy's fee is realised on its day
    } else {
        const std::int64_t buy_value = sell_first_in_first_out(a.book.lots, t.qty);
        drop_deleted(a.book);
        a.avg_price = average_trade_price(a.book.lots);
        a.real_profit = pynum::sub(c.cashflow, buy_value);
    }
    a.slippage = slippage_cost(t.qty, in.price, c.trade_price);
    return a;
}

// The holding valued at the closing price, and the account after the day.
struct Valuation {
    std::int64_t hist_value = 0;
    std::int64_t stock_value = 0;
    std::int64_t unreal_profit = 0;
    std::int64_t total_value = 0;
    std::int64_t highwatermark = 0;
    std::int64_t drawdown = 0;
    std::int64_t profit = 0;
};

Valuation value_day(const DayInput &in, const PriorState &prior, const Opening &open, const Trade &t,
                    double avg_price) {
    Valuation v;
    v.hist_value = pynum::trunc_int(pynum::to_double(t.position) * avg_price);
    v.stock_value = pynum::mul(t.position, in.price);
    v.unreal_profit = pynum::sub(v.stock_value, v.hist_value);
    v.total_value = pynum::add(t.costs.cash, v.stock_value);
    const std::int64_t value_change = pynum::sub(v.total_value, open.total_value);
    if (prior.has_rows)
        v.highwatermark = prior.highwatermark > v.total_value ? prior.highwatermark : v.total_value;
    else
        v.highwatermark = in.init_cash;  // the first day's mark is the initial cash
    v.drawdown = pynum::sub(v.highwatermark, v.total_value);
    v.profit = pynum::add(open.profit, value_change);
    return v;
}

ResultRow result_row(const DayInput &in, const Trade &t, const AfterTrade &a, const Valuation &v) {
    ResultRow r;
    r.date_ns = pynum::ns_of_day(in.day);
    r.price = in.price;
    r.order = in.order;
    r.qty = t.qty;
    r.trade_price = t.costs.trade_price;
    r.position = t.position;
    r.avg_price = a.avg_price;
    r.fee = t.costs.fee;
    r.trade_tax = t.costs.trade_tax;
    r.slippage = a.slippage;
    r.cashflow = t.costs.cashflow;
    r.cash = t.costs.cash;
    r.hist_value = v.hist_value;
    r.stock_value = v.stock_value;
    r.total_value = v.total_value;
    r.real_profit = a.real_profit;
    r.unreal_profit = v.unreal_profit;
    r.profit = v.profit;
    r.highwatermark = v.highwatermark;
    r.drawdown = v.drawdown;
    return r;
}

// The lots in DATE order (a stable sort: equal dates keep their order, new
// lots last) into the booking.
void put_lots_in_date_order(const LotBook &b, DayBooking &out) {
    std::vector<std::size_t> order(b.lots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return b.lots[x].date_ns < b.lots[y].date_ns; });
    out.lots.reserve(order.size());
    out.lot_source.reserve(order.size());
    for (std::size_t k : order) {
        out.lots.push_back(b.lots[k]);
        out.lot_source.push_back(b.source[k]);
    }
}

}  // namespace

DayBooking book_day(const DayInput &in, const PriorState &prior, std::span<const Lot> lots,
                    std::string_view symbol, const TickFn &tick) {
    DayBooking out;
    try {
        const Holding before = holding_of(lots);
        out.prev_position = before.position;
        out.prev_avg_price = before.avg_price;
        const Opening open = opening_of(in, prior);

        Trade t = admit_order(in, before.position, out.events);
        t.costs = price_trade(t.qty, in, open.cash, tick);
        if (t.qty != 0 && t.costs.trade_price <= 0) {
            out.status = Status::trade_price_not_positive;
            out.error = trade_price_error(in.costs.slippage_tick, in.day, t.costs.trade_price);
            return out;
        }
        apply_loan_rule(t, in, before.position, open.cash, tick, out.events);

        const AfterTrade after = book_lots(lots, t, in, before.avg_price);
        const Valuation value = value_day(in, prior, open, t, after.avg_price);
        out.row = result_row(in, t, after, value);
        put_lots_in_date_order(after.book, out);

        if (in.make_day_log) out.day_log = day_log_line(in.day, symbol, before.position, in.order, t.qty, t.position);
    } catch (const pynum::OverflowError &e) {
        fail(out, Status::overflow, e);
    } catch (const pynum::ValueError &e) {
        fail(out, Status::not_a_number, e);
    }
    return out;
}

LoopDay plan_loop_day(std::int64_t requested_day, std::int64_t row_date_ns, std::int64_t chg_type,
                      std::int64_t order, bool trade_close, bool last_row, std::string_view symbol) {
    LoopDay d;
    d.order = pynum::day_of_ns(row_date_ns) == requested_day ? order : 0;
    if (is_upper_limit(chg_type) && d.order > 0) {
        d.event = warning_event(EventKind::upper_limit, requested_day, std::string(kUpperLimitText) + std::string(symbol));
        d.order = 0;
    }
    if (is_lower_limit(chg_type) && d.order < 0) {
        d.event = warning_event(EventKind::lower_limit, requested_day, std::string(kLowerLimitText) + std::string(symbol));
        d.order = 0;
    }
    d.trade_close = trade_close && last_row;
    return d;
}

std::optional<Event> check_order_day(std::int64_t order, std::int64_t requested_day,
                                     std::span<const std::int64_t> row_dates_ns, std::string_view symbol) {
    if (order == 0) return std::nullopt;
    for (std::int64_t ns : row_dates_ns)
        if (pynum::day_of_ns(ns) == requested_day) return std::nullopt;
    return warning_event(EventKind::not_trading_day, requested_day,
                         std::string(kNotTradingDayText) + std::string(symbol));
}

namespace {

// A ratio below 1 has no meaning (0 would divide by zero, a negative one
// would turn holdings negative): the result says so.
template <class R>
bool refuse_ratio(R &out, std::int64_t ratio) {
    if (ratio >= 1) return false;
    out.status = Status::ratio_below_one;
    out.error = "ratio 인수 오류";
    return true;
}

}  // namespace

SplitResult split_lots(std::int64_t ratio, std::span<const Lot> lots) {
    SplitResult out;
    if (refuse_ratio(out, ratio)) return out;
    try {
        out.lots.assign(lots.begin(), lots.end());
        for (Lot &l : out.lots) {
            l.qty = pynum::mul(l.qty, ratio);
            l.trade_price = pynum::trunc_int(pynum::to_double(l.trade_price) / pynum::to_double(ratio));
        }
    } catch (const pynum::OverflowError &e) {
        out.lots.clear();
        fail(out, Status::overflow, e);
    }
    return out;
}

MergeResult merge_lots(std::int64_t ratio, std::span<const Lot> lots) {
    MergeResult out;
    if (refuse_ratio(out, ratio)) return out;
    try {
        std::int64_t qty_sum = 0, fee_sum = 0, total = 0;
        for (std::size_t i = 0; i < lots.size(); ++i) {
            const Lot &l = lots[i];
            total = pynum::add(total, l.qty);
            qty_sum = pynum::add(qty_sum, l.qty);
            fee_sum = pynum::add(fee_sum, l.fee);
            if (qty_sum >= ratio) {
                // The completing lot gives the date, symbol and price.
                const std::int64_t q = pynum::floordiv(qty_sum, ratio);
                const std::int64_t tp = pynum::mul(l.trade_price, ratio);
                out.lots.push_back(Lot{l.date_ns, q, tp, pynum::mul(q, tp), fee_sum, true});
                out.source.push_back(i);
                qty_sum = pynum::mod(qty_sum, ratio);
                fee_sum = 0;
            }
        }
        std::int64_t merged = 0;
        for (const Lot &l : out.lots) merged = pynum::add(merged, l.qty);
        out.remainder = pynum::np_truediv(pynum::sub(total, pynum::mul(merged, ratio)), ratio);
    } catch (const pynum::OverflowError &e) {
        out.lots.clear();
        out.source.clear();
        fail(out, Status::overflow, e);
    }
    return out;
}

}  // namespace hv::core
