// The arithmetic of the single-stock daily backtest, free of the interpreter.
//
// book_day() books one trading day: it admits the order (closing sale, short
// rule, loan rule), prices it (slippage in ticks, fees, tax), walks the buy
// lots first in, first out, values the holding and returns the day's result
// row, the new lot list and the lines to warn and log.  It has no side
// effects: the caller issues the warnings, writes the log lines and builds
// the tables.  The day loop of an update and the split/merge adjustment of a
// lot list are here too.
//
// All integer results are int64 (the table columns are int64); a value that
// does not fit is reported through Status::overflow instead of wrapping.
// Floating-point steps are evaluated in the interpreter's order (see pynum.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <halvik/core/messages.hpp>
#include <halvik/core/pynum.hpp>

namespace hv::core {

// ---------------------------------------------------------------------------
// Shared values
// ---------------------------------------------------------------------------

// One buy lot: a row of the position table without its SYMBOL.
struct Lot {
    std::int64_t date_ns = 0;  // DATE: the buy day at midnight, ns since the epoch
    std::int64_t qty = 0;      // QTY
    std::int64_t trade_price = 0;  // TRADE_PRICE
    std::int64_t hist_value = 0;   // HIST_VALUE
    std::int64_t fee = 0;          // FEE
    bool not_delete = true;        // NOT_DELETE
    bool operator==(const Lot &) const = default;
};

// The cost rules of a trade: the three rates in percent of the traded
// amount, and the slippage in price ticks.  A new rule is a field here and
// its use in calculate_cash (booking.cpp); the backtest modules' parameter
// table (cpp/modules/backtest/params.hpp) carries it from the caller.
struct CostRules {
    double broker_fee_percent = 0.0;
    double exchange_fee_percent = 0.0;
    double trade_tax_percent = 0.0;
    std::int64_t slippage_tick = 0;
};

// True when no rate is NaN or infinite; callers refuse other rates up front.
bool rates_finite(const CostRules &costs) noexcept;

// The loan rule: a trade needs a loan when it takes money out (`cashflow`
// below zero) and leaves the cash below zero (`cash_after`, the cash after
// it).  A trade that brings money in never does, nor a day without a trade.
constexpr bool needs_loan(std::int64_t cashflow, std::int64_t cash_after) noexcept {
    return cashflow < 0 && cash_after < 0;
}

enum class Status {
    ok,
    overflow,         // an integer result does not fit int64 (OverflowError)
    not_a_number,     // a NaN reached an integer conversion (ValueError)
    ratio_below_one,  // split/merge ratio below 1 (ValueError)
    trade_price_not_positive,  // the slippage takes the day's trade price to 0 or below (ValueError)
};

// The price tick, asked of the caller: the tick in won at `price`, `up` false
// for a sale (in the package, the module's ticksize).  Exceptions it throws
// pass through the booking unchanged.
using TickFn = std::function<std::int64_t(std::int64_t price, bool up)>;

// ---------------------------------------------------------------------------
// The cost model
// ---------------------------------------------------------------------------
//
// A trade of `qty` shares (above 0 a buy, below 0 a sale) at the day's
// closing price, with the three rates in percent of the traded amount:
//
//   tick         tick(price, up = qty > 0): a sale takes the tick of a move down
//   trade price  price + slippage_tick * tick for a buy,
//                price - slippage_tick * tick for a sale
//   amount       qty * trade price (signed)
//   fee          ceil(|amount| * broker rate * 0.01)
//                + ceil(|amount| * exchange rate * 0.01)
//   trade tax    ceil(|amount| * tax rate * 0.01), sales only
//   cash flow    -amount - fee - trade tax
//   slippage     |trade price - price| * |qty|, the cost of the ticks
//
// Each product is evaluated left to right in doubles (|amount| * rate, then
// * 0.01, then the ceiling), as the interpreter evaluates it; integers are
// int64 and a value that leaves 64 bits is an OverflowError.  A day without a
// trade costs nothing and asks for no tick.

struct Costs {
    std::int64_t trade_price = 0;
    std::int64_t fee = 0;        // broker fee + exchange fee, each rounded up
    std::int64_t trade_tax = 0;  // sales only, rounded up
    std::int64_t cashflow = 0;   // -amount - fee - tax
    std::int64_t cash = 0;       // prev_cash + cashflow
};

// Trade price, fee, tax and cash flow of one signed quantity at the closing
// price under the cost rules.  Calls `tick` once when qty is not 0 (and the
// slippage asks for it).  Throws pynum::OverflowError / pynum::ValueError
// where the interpreter would raise.
Costs calculate_cash(std::int64_t qty, std::int64_t price, const CostRules &costs, std::int64_t prev_cash,
                     const TickFn &tick);

// The slippage of a trade at `trade_price` against the closing `price`.
// Throws pynum::OverflowError past 64 bits.
std::int64_t slippage_cost(std::int64_t qty, std::int64_t price, std::int64_t trade_price);

// ---------------------------------------------------------------------------
// Lines to warn and log
// ---------------------------------------------------------------------------

enum class EventKind {
    closing_sale,     // information line only, no warning
    not_allow_short,  // HalvikNotAllowShort
    not_allow_loan,   // HalvikNotAllowLoan
    upper_limit,      // HalvikUpperLimit
    lower_limit,      // HalvikLowerLimit
    not_trading_day,  // HalvikNotTradingDay
};

// "HalvikNotAllowShort" etc.; "" for closing_sale.
const char *category_name(EventKind kind) noexcept;

struct Event {
    EventKind kind;
    bool warning;          // issue `message` as a warning of category_name(kind), then log `log_text` at warning level
    std::string message;   // the warning text ("" for an information line)
    std::string log_text;  // the full log line
};

// ---------------------------------------------------------------------------
// One booked day
// ---------------------------------------------------------------------------

// What the booking reads from the last row of the result table.
struct PriorState {
    bool has_rows = false;  // the result table has at least one row; the fields below are read only then
    std::int64_t cash = 0;           // CASH
    std::int64_t total_value = 0;    // TOTAL_VALUE
    std::int64_t profit = 0;         // PROFIT
    std::int64_t highwatermark = 0;  // HIGHWATERMARK
};

struct DayInput {
    std::int64_t day = 0;  // the trading day, days since 1970-01-01
    std::int64_t price = 0;  // closing price
    std::int64_t order = 0;  // signed order as requested
    std::int64_t init_cash = 0;
    bool trade_close = false;  // closing sale: sell the whole holding, ignore the order
    bool allow_loan = false;
    CostRules costs;
    // Format the day's information line (DayBooking::day_log).  A caller that
    // writes it only when its logger takes it makes it with day_log_line().
    bool make_day_log = true;
};

// The day's row of the result table, SYMBOL aside.
struct ResultRow {
    std::int64_t date_ns = 0;
    std::int64_t price = 0;
    std::int64_t order = 0;
    std::int64_t qty = 0;
    std::int64_t trade_price = 0;
    std::int64_t position = 0;
    double avg_price = 0.0;
    std::int64_t fee = 0;
    std::int64_t trade_tax = 0;
    std::int64_t slippage = 0;
    std::int64_t cashflow = 0;
    std::int64_t cash = 0;
    std::int64_t hist_value = 0;
    std::int64_t stock_value = 0;
    std::int64_t total_value = 0;
    std::int64_t real_profit = 0;
    std::int64_t unreal_profit = 0;
    std::int64_t profit = 0;
    std::int64_t highwatermark = 0;
    std::int64_t drawdown = 0;
};

struct DayBooking {
    Status status = Status::ok;
    // The interpreter's message when status is not ok.  Then only `events`
    // (the lines that arose before the failure: emit them, then raise) and
    // prev_position / prev_avg_price are valid.  A trade price of 0 or below
    // (trade_price_not_positive) stops the day before anything of it is
    // written: raise without emitting the events.
    std::string error;

    ResultRow row;
    // The position rows after the day, sorted by DATE (stable), and for each
    // the index of the input lot it came from, or -1 for the day's buy (whose
    // SYMBOL is the booking's symbol).
    std::vector<Lot> lots;
    std::vector<std::ptrdiff_t> lot_source;
    // Admission lines in the order they arise: closing sale, short refusal,
    // loan refusal.  Emit them before building the tables.
    std::vector<Event> events;
    // The day's information line; log it once the tables are built.
    std::string day_log;

    std::int64_t prev_position = 0;
    double prev_avg_price = 0.0;
};

// Books one trading day.  `lots` are the position rows in row order;
// `symbol` only enters the lines of text.  Never throws for arithmetic
// (see status); exceptions of `tick` propagate.
//
// The loan rule: with loans not allowed, a trade is refused when its own
// cash flow is negative and the cash after it would be below zero; a trade
// that brings money in (every ordinary sale) is never refused by it.
// A trade whose price after slippage would be 0 or below is no trade at all:
// the day stops with trade_price_not_positive.
DayBooking book_day(const DayInput &in, const PriorState &prior, std::span<const Lot> lots,
                    std::string_view symbol, const TickFn &tick);

// The day's information line.
std::string day_log_line(std::int64_t day, std::string_view symbol, std::int64_t prev_position,
                         std::int64_t order, std::int64_t qty, std::int64_t position);

// ---------------------------------------------------------------------------
// The update's day loop
// ---------------------------------------------------------------------------

inline bool is_upper_limit(std::int64_t chg_type) noexcept { return chg_type == 1 || chg_type == 6; }
inline bool is_lower_limit(std::int64_t chg_type) noexcept { return chg_type == 4 || chg_type == 8; }

struct LoopDay {
    std::int64_t order = 0;    // order to book on this row
    bool trade_close = false;  // closing flag for this row
    std::optional<Event> event;  // a price-limit refusal, to emit before booking the row
};

// One fetched row of the update: the order lands on the requested day only,
// is refused at the matching price limit, and the closing flag holds on the
// last row only.
LoopDay plan_loop_day(std::int64_t requested_day, std::int64_t row_date_ns, std::int64_t chg_type,
                      std::int64_t order, bool trade_close, bool last_row, std::string_view symbol);

// A non-zero order whose requested day is none of the fetched rows' days is
// booked nowhere; this gives the warning for it (call after the price fetch,
// before the first booking), or nothing.
std::optional<Event> check_order_day(std::int64_t order, std::int64_t requested_day,
                                     std::span<const std::int64_t> row_dates_ns, std::string_view symbol);

// ---------------------------------------------------------------------------
// Split and merge of a lot list
// ---------------------------------------------------------------------------

struct SplitResult {
    Status status = Status::ok;
    std::string error;
    std::vector<Lot> lots;  // QTY * ratio, TRADE_PRICE / ratio truncated; everything else kept
};

SplitResult split_lots(std::int64_t ratio, std::span<const Lot> lots);

struct MergeResult {
    Status status = Status::ok;
    std::string error;
    std::vector<Lot> lots;             // merged lots, numbered from 0
    std::vector<std::size_t> source;   // input index of the lot that completed each (its DATE and SYMBOL)
    double remainder = 0.0;            // unmerged old shares divided by the ratio
};

MergeResult merge_lots(std::int64_t ratio, std::span<const Lot> lots);

// Texts of the lines (fixed wording); the loan text, which the portfolio
// writes too, is in messages.hpp.
inline constexpr std::string_view kClosingSaleText = "정리 매매: 주문수량 무시하고 잔고 매도";
inline constexpr std::string_view kShortText = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼";
inline constexpr std::string_view kUpperLimitText = "상한가 주식 종목 단축코드: ";
inline constexpr std::string_view kLowerLimitText = "하한가 주식 종목 단축코드: ";
inline constexpr std::string_view kNotTradingDayText = "거래일이 아닌 주문일 주식 종목 단축코드: ";

// The error of a trade price of 0 or below:
// "slippage_tick 인수 오류: 슬리피지 적용 체결가격이 0 이하 (slippage_tick: -5, 날짜: 2023-01-02, 체결가격: -3)"
std::string trade_price_error(std::int64_t slippage_tick, std::int64_t day, std::int64_t trade_price);

}  // namespace hv::core
