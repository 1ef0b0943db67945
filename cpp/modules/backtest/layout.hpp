// Column layouts of the backtest result and position tables and the cost
// defaults, shared by the backtest modules.
#pragma once

#include <cstddef>

namespace hv::backtest::layout {

enum class Kind { date, text, int64, float64, flag };

struct Column {
    const char *name;
    Kind kind;
};

inline constexpr Column kResult[] = {
    {"DATE", Kind::date},           {"SYMBOL", Kind::text},        {"PRICE", Kind::int64},
    {"ORDER", Kind::int64},         {"QTY", Kind::int64},          {"TRADE_PRICE", Kind::int64},
    {"POSITION", Kind::int64},      {"AVG_PRICE", Kind::float64},  {"FEE", Kind::int64},
    {"TRADE_TAX", Kind::int64},     {"SLIPPAGE", Kind::int64},     {"CASHFLOW", Kind::int64},
    {"CASH", Kind::int64},          {"HIST_VALUE", Kind::int64},   {"STOCK_VALUE", Kind::int64},
    {"TOTAL_VALUE", Kind::int64},   {"REAL_PROFIT", Kind::int64},  {"UNREAL_PROFIT", Kind::int64},
    {"PROFIT", Kind::int64},        {"HIGHWATERMARK", Kind::int64}, {"DRAWDOWN", Kind::int64},
};
inline constexpr std::size_t kResultColumns = sizeof kResult / sizeof kResult[0];

// Positions of the result columns in kResult.
namespace result_col {
enum : int {
    DATE, SYMBOL, PRICE, ORDER, QTY, TRADE_PRICE, POSITION, AVG_PRICE, FEE, TRADE_TAX, SLIPPAGE,
    CASHFLOW, CASH, HIST_VALUE, STOCK_VALUE, TOTAL_VALUE, REAL_PROFIT, UNREAL_PROFIT, PROFIT,
    HIGHWATERMARK, DRAWDOWN
};
}

inline constexpr Column kPosition[] = {
    {"DATE", Kind::date},        {"SYMBOL", Kind::text}, {"QTY", Kind::int64},
    {"TRADE_PRICE", Kind::int64}, {"HIST_VALUE", Kind::int64}, {"FEE", Kind::int64},
    {"NOT_DELETE", Kind::flag},
};
inline constexpr std::size_t kPositionColumns = sizeof kPosition / sizeof kPosition[0];

// Positions of the position columns in kPosition.
namespace position_col {
enum : int { DATE, SYMBOL, QTY, TRADE_PRICE, HIST_VALUE, FEE, NOT_DELETE };
}

// What an update reads of its price answer: the day, the closing price (the
// adjusted one, or the one as traded) and the change type, by name among the
// answer's other columns.
inline constexpr Column kPrices[] = {{"DATE", Kind::date}, {"CLOSE", Kind::int64}, {"CHG_TYPE", Kind::int64}};
inline constexpr Column kPricesNotAdj[] = {
    {"DATE", Kind::date}, {"CLOSE_NOTADJ", Kind::int64}, {"CHG_TYPE", Kind::int64}};

// Positions of the columns in kPrices and kPricesNotAdj.
namespace prices_col {
enum : int { DATE, CLOSE, CHG_TYPE };
}

// What the portfolio's fill-in reads of its price answer: the day and the
// adjusted close (positions as in kPrices).
inline constexpr Column kCloses[] = {{"DATE", Kind::date}, {"CLOSE", Kind::int64}};

// The cost defaults that fixvals binds, each under its name at its body line:
// a rate as a float, the slippage as an int.  The backtest functions take
// their defaults from these names in their own namespaces when they are
// defined.
struct CostDefault {
    const char *name;
    int line;
    double value;
    bool integer;
};
inline constexpr CostDefault kCostDefaults[] = {
    {"BACKTEST_BROKER_FEE_PERCENT", 4, 0.0, false},
    {"BACKTEST_EXCHANGE_FEE_PERCENT", 5, 0.0, false},
    {"BACKTEST_TRADE_TAX_PERCENT", 6, 0.0, false},
    {"BACKTEST_SLIPPAGE_TICK", 7, 0, true},
};

}  // namespace hv::backtest::layout
