// halvik.analysis.stock.backtest.portfolio: the portfolio daily backtest.
//
// The module body: its imports, in order, and its four functions.  The body
// is the module's table of lines: each statement, def included, names the
// line that its failures and the function's code object report.  The
// functions' bodies are in portfolio_fill.cpp (the fill-in),
// portfolio_total.cpp (the total), portfolio_update.cpp (the one-day update)
// and portfolio_run.cpp (the whole-period run).
#include "portfolio.hpp"

namespace hv::portfolio {

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do (the cost defaults, BACKTEST_*, are read once, when
// each function is defined):
//   interpolate_df_result             _date2dt, daily_stock, DF_RESULT_INFO,
//                                     np, pd, warnings, HalvikMissingPrice
//   calc_df_result_total              DF_RESULT_INFO, np, pd
//   backtest_update_stock_port_daily  get_logger, _date2dt, _get_stock_symbols,
//                                     warnings, HalvikInvalidSymbol,
//                                     HalvikDuplicatedSymbolInPort,
//                                     calc_init_cash_from_df_result (while
//                                     that is the package's own, a standard
//                                     TOTAL's initial cash is read in memory),
//                                     EMPTY_DF_RESULT, EMPTY_DF_POSITION,
//                                     backtest_update_stock_daily,
//                                     HalvikNotAllowLoan, interpolate_df_result,
//                                     calc_df_result_total; for a day without
//                                     stock tables DF_RESULT_INFO, np, pd.
//                                     Called by the run with its tables held
//                                     (held.hpp), it hands them on held to
//                                     backtest_update_stock_daily while that is
//                                     the package's own, and fills in and sums
//                                     them where they are held while
//                                     interpolate_df_result and
//                                     calc_df_result_total are the module's own
//                                     (with the fill-in's names: _date2dt,
//                                     daily_stock, DF_RESULT_INFO, warnings,
//                                     HalvikMissingPrice)
//   backtest_stock_port_daily         get_logger, pd, daily_stock; from an
//                                     order table is_integer_dtype,
//                                     is_datetime64_ns_dtype, is_string_dtype,
//                                     np, _date2dt, warnings,
//                                     HalvikNotTradingDay; from a strategy
//                                     function inspect, _date2dt,
//                                     _get_stock_symbols, warnings,
//                                     HalvikInvalidSymbol; then
//                                     backtest_update_stock_port_daily (from an
//                                     order table, while that is the module's
//                                     own, the tables pass from one day to the
//                                     next held and are made pandas tables at
//                                     the end)
namespace {

void body(Body &b) {
    b.at(1).set("__all__", str_list({"backtest_stock_port_daily", "backtest_update_stock_port_daily"}));

    b.at(3).import_as("datetime", "dt");
    b.at(4).import_as("inspect", "inspect");
    b.at(5).import_as("logging", "logging");
    b.at(6).import_as("warnings", "warnings");
    b.at(7).from_import("collections", {"Counter"});
    b.at(8).from_import("copy", {"copy"});
    b.at(9).from_import("functools", {"reduce"});
    b.at(10).from_import("typing", {"Callable", "Optional", "Union", "cast", "Iterable", "Any"});

    b.at(12).import_as("numpy", "np");
    b.at(13).import_as("pandas", "pd");

    b.at(15).from_import("halvik._utils", {"_date2dt", "_get_stock_symbols"});
    remember_own_date2dt(b.get("_date2dt"));
    b.at(16).from_import("halvik.data.stock.daily", {"daily_stock"});
    b.at(17).from_import("halvik.types", {"DATE_IN", "HalvikDuplicatedSymbolInPort", "HalvikInvalidSymbol",
                                          "HalvikNotAllowLoan", "HalvikNotTradingDay", "HalvikMissingPrice"});
    b.at(24).from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype", "is_string_dtype"});

    b.at(26).import_star("halvik.analysis.stock.backtest.fixvals");
    b.at(27).import_star("halvik.analysis.stock.backtest.splitmerge");
    b.at(28).from_import("halvik.analysis.stock.backtest.log", {"get_logger"});
    b.at(29).import_star("halvik.analysis.stock.backtest.solobook");
    b.at(30).from_import("halvik.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});
    bt::remember_own_initial_cash(b.get("calc_init_cash_from_df_result"));

    b.at(43).def(kInterpolate);
    b.at(141).def(kTotal);
    b.at(196).def(kUpdate);
    bt::held::accept(b.get("backtest_update_stock_port_daily").ptr());  // the run hands it its tables held
    b.at(437).def(kRun);
    // whether the tables are read and made in memory, and if not why
    bt::show_fast_tables(b);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return {&kInterpolate, &kTotal, &kUpdate, &kRun}; }

ModuleSpec kModule{"portfolio", "halvik.analysis.stock.backtest.portfolio",
                   "halvik/analysis/stock/backtest/portfolio", nullptr, body, functions};

}  // namespace

}  // namespace hv::portfolio

HV_MODULE(portfolio, hv::portfolio::kModule)
