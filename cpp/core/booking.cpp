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

bool rates_finite(const Rates &r) noexcept {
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

Costs calculate_cash(std::int64_t qty, std::int64_t price, std::int64_t slippage_tick, const Rates &rates,
                     std::int64_t prev_cash, const TickFn &tick) {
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
    const std::int64_t broker_fee = pynum::ceil_int(abs_amount * rates.broker_fee_percent * 0.01);
    const std::int64_t exchange_fee = pynum::ceil_int(abs_amount * rates.exchange_fee_percent * 0.01);
    c.fee = pynum::add(broker_fee, exchange_fee);
    c.trade_tax = 0;
    if (qty < 0) c.trade_tax = pynum::ceil_int(abs_amount * rates.trade_tax_percent * 0.01);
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

DayBooking book_day(const DayInput &in, const PriorState &prior, std::span<const Lot> lots,
                    std::string_view symbol, const TickFn &tick) {
    DayBooking out;
    try {
        // Prior state.  The average before the day is taken from HIST_VALUE.
        std::int64_t prev_position = 0;
        double prev_avg_price = 0.0;
        if (!lots.empty()) {
            std::int64_t hist_sum = 0;
            for (const Lot &l : lots) {
                prev_position = pynum::add(prev_position, l.qty);
                hist_sum = pynum::add(hist_sum, l.hist_value);
            }
            prev_avg_price = prev_position == 0 ? 0.0 : pynum::np_truediv(hist_sum, prev_position);
        }
        out.prev_position = prev_position;
        out.prev_avg_price = prev_avg_price;
        const std::int64_t prev_cash = prior.has_rows ? prior.cash : in.init_cash;
        const std::int64_t prev_total_value = prior.has_rows ? prior.total_value : in.init_cash;
        const std::int64_t prev_profit = prior.has_rows ? prior.profit : 0;

        // Admission: closing sale, short rule.
        std::int64_t qty = in.order;
        if (in.trade_close) {
            out.events.push_back(Event{EventKind::closing_sale, false, "", std::string(kClosingSaleText)});
            qty = pynum::neg(prev_position);
        }
        std::int64_t position = pynum::add(prev_position, qty);
        if (position < 0) {
            out.events.push_back(warning_event(EventKind::not_allow_short, in.day, std::string(kShortText)));
            qty = 0;
            position = prev_position;
        }

        Costs c = calculate_cash(qty, in.price, in.slippage_tick, in.rates, prev_cash, tick);
        if (qty != 0 && c.trade_price <= 0) {
            out.status = Status::trade_price_not_positive;
            out.error = trade_price_error(in.slippage_tick, in.day, c.trade_price);
            return out;
        }

        // Loan rule: a trade needs a loan when it takes money out and leaves
        // the cash below zero, whatever its direction (a sale whose costs
        // exceed its proceeds too).  A trade that brings money in never does,
        // nor a day without a trade.
        if (c.cashflow < 0 && c.cash < 0 && !in.allow_loan) {
            out.events.push_back(warning_event(EventKind::not_allow_loan, in.day, std::string(kLoanText)));
            qty = 0;
            position = prev_position;
            c = calculate_cash(qty, in.price, in.slippage_tick, in.rates, prev_cash, tick);
        }

        // Lots.  Work on a copy; new lots go to the end, then the list is put
        // in DATE order (a stable sort, so equal dates keep this order).
        std::vector<Lot> work(lots.begin(), lots.end());
        std::vector<std::ptrdiff_t> source(work.size());
        std::iota(source.begin(), source.end(), std::ptrdiff_t{0});
        double avg_price;
        std::int64_t real_profit = 0, slippage = 0;

        if (qty == 0) {
            avg_price = prev_avg_price;
        } else if (qty > 0) {
            work.push_back(Lot{pynum::ns_of_day(in.day), qty, c.trade_price, pynum::mul(qty, c.trade_price), c.fee, true});
            source.push_back(-1);
            avg_price = average_trade_price(work);
            real_profit = pynum::neg(c.fee);  // a buy's fee is realised on its day
            slippage = slippage_cost(qty, in.price, c.trade_price);
        } else {
            // First in, first out, in row order.
            std::int64_t qty_remain = qty;  // still to sell, negative
            std::int64_t buy_value = 0;
            for (Lot &l : work) {
                const std::int64_t s = pynum::add(l.qty, qty_remain);
                if (s > 0) {
                    // Partly consumed: keep the rest, scale its fee down.
                    const std::int64_t old_qty = l.qty;
                    l.qty = pynum::add(old_qty, qty_remain);
                    const std::int64_t cur_qty = l.qty;
                    l.hist_value = pynum::mul(cur_qty, l.trade_price);
                    const double new_ratio = pynum::np_truediv(cur_qty, old_qty);
                    l.fee = pynum::trunc_int(new_ratio * pynum::to_double(l.fee));
                    buy_value = pynum::add(buy_value, pynum::mul(pynum::abs(qty_remain), l.trade_price));
                    break;
                }
                l.not_delete = false;
                if (s == 0) {
                    buy_value = pynum::add(buy_value, pynum::mul(pynum::abs(qty_remain), l.trade_price));
                    break;
                }
                buy_value = pynum::add(buy_value, pynum::mul(l.qty, l.trade_price));
                qty_remain = pynum::add(qty_remain, l.qty);
            }
            // A sale drops every lot flagged for deletion, walked or not.
            std::size_t kept = 0;
            for (std::size_t k = 0; k < work.size(); ++k) {
                if (!work[k].not_delete) continue;
                work[kept] = work[k];
                source[kept] = source[k];
                ++kept;
            }
            work.resize(kept);
            source.resize(kept);
            avg_price = average_trade_price(work);
            real_profit = pynum::sub(c.cashflow, buy_value);
            slippage = slippage_cost(qty, in.price, c.trade_price);
        }

        // Valuation.
        const std::int64_t hist_value = pynum::trunc_int(pynum::to_double(position) * avg_price);
        const std::int64_t stock_value = pynum::mul(position, in.price);
        const std::int64_t unreal_profit = pynum::sub(stock_value, hist_value);
        const std::int64_t total_value = pynum::add(c.cash, stock_value);
        const std::int64_t value_change = pynum::sub(total_value, prev_total_value);
        std::int64_t highwatermark;
        if (prior.has_rows)
            highwatermark = prior.highwatermark > total_value ? prior.highwatermark : total_value;
        else
            highwatermark = in.init_cash;  // the first day's mark is the initial cash
        const std::int64_t drawdown = pynum::sub(highwatermark, total_value);
        const std::int64_t profit = pynum::add(prev_profit, value_change);

        ResultRow &r = out.row;
        r.date_ns = pynum::ns_of_day(in.day);
        r.price = in.price;
        r.order = in.order;
        r.qty = qty;
        r.trade_price = c.trade_price;
        r.position = position;
        r.avg_price = avg_price;
        r.fee = c.fee;
        r.trade_tax = c.trade_tax;
        r.slippage = slippage;
        r.cashflow = c.cashflow;
        r.cash = c.cash;
        r.hist_value = hist_value;
        r.stock_value = stock_value;
        r.total_value = total_value;
        r.real_profit = real_profit;
        r.unreal_profit = unreal_profit;
        r.profit = profit;
        r.highwatermark = highwatermark;
        r.drawdown = drawdown;

        std::vector<std::size_t> order(work.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return work[a].date_ns < work[b].date_ns; });
        out.lots.reserve(order.size());
        out.lot_source.reserve(order.size());
        for (std::size_t k : order) {
            out.lots.push_back(work[k]);
            out.lot_source.push_back(source[k]);
        }

        if (in.make_day_log) out.day_log = day_log_line(in.day, symbol, prev_position, in.order, qty, position);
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
