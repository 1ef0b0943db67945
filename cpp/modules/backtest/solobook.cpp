// halvik.analysis.stock.backtest.solobook: the single-stock daily backtest.
//
// The module body: its imports, in order, the one call it makes (switching
// off the HTTP connection library's warnings) and its functions.  The body is
// the module's table of lines: each statement, def included, names the line
// that its failures and the function's code object report.  The functions'
// bodies are in solobook_day.cpp (the booking step), solobook_update.cpp,
// solobook_run.cpp, solobook_stats.cpp and solobook_plot.cpp.
#include "solobook.hpp"

#include "frames.hpp"

namespace hv::solobook {

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do (the cost defaults, BACKTEST_*, are read once, when
// each function is defined):
//   _backtest_update_stock_daily  pd, ticksize, warnings and the categories
//                                 of its refusals (HalvikNotAllowShort,
//                                 HalvikNotAllowLoan)
//   backtest_update_stock_daily   get_logger, _date2dt, EMPTY_DF_RESULT,
//                                 calc_init_cash_from_df_result (while that is
//                                 the package's own, a standard table's initial
//                                 cash is read in memory), _get_stock_symbols,
//                                 warnings,
//                                 HalvikInvalidSymbol, copy, EMPTY_DF_POSITION,
//                                 daily_stock, HalvikNotTradingDay,
//                                 HalvikUpperLimit, HalvikLowerLimit, then
//                                 _backtest_update_stock_daily before each day
//                                 (while that is the module's own, the days are
//                                 booked in memory with its names: ticksize and
//                                 the categories of its refusals)
//   backtest_stock_daily          get_logger, _get_stock_symbols, warnings,
//                                 HalvikInvalidSymbol, EMPTY_DF_RESULT,
//                                 EMPTY_DF_POSITION, pd, cast; from an order
//                                 table is_integer_dtype,
//                                 is_datetime64_ns_dtype, is_string_dtype, np,
//                                 daily_stock, _date2dt, HalvikNotTradingDay;
//                                 from a strategy function inspect, _date2dt,
//                                 daily_stock; then backtest_update_stock_daily
//                                 (from an order table, while that is the
//                                 module's own, the tables pass from one call
//                                 to the next held in memory and are made
//                                 pandas tables at the end)
//   backtest_stats_stock_daily    OrderedDict, np, pd
//   backtest_plot_stock_daily     np, go, make_subplots,
//                                 backtest_stats_stock_daily, _modify_fig_config
namespace {

void body(Body &b) {
    // The public functions, in the order they are defined below.
    b.at(1).set("__all__", str_list({"backtest_stock_daily", "backtest_update_stock_daily",
                                     "backtest_plot_stock_daily", "backtest_stats_stock_daily"}));

    b.at(3).import_as("datetime", "dt");
    b.at(4).import_as("inspect", "inspect");
    b.at(5).import_as("logging", "logging");
    b.at(6).import_as("math", "math");
    b.at(7).import_as("warnings", "warnings");
    b.at(8).from_import("collections", {"OrderedDict"});
    b.at(9).from_import("copy", {"copy"});
    b.at(10).from_import("typing", {"Callable", "Optional", "Union", "cast"});

    b.at(12).import_as("numpy", "np");
    b.at(13).import_as("pandas", "pd");
    b.at(14).import_as("plotly.graph_objects", "go");

    b.at(16).from_import("halvik._utils", {"_date2dt", "_get_stock_symbols", "_modify_fig_config"});
    b.at(17).from_import("halvik.data.stock.daily", {"daily_stock"});
    b.at(18).from_import("halvik.types", {"DATE_IN", "HalvikInvalidSymbol", "HalvikNotAllowLoan",
                                          "HalvikNotAllowShort", "HalvikUpperLimit", "HalvikLowerLimit",
                                          "HalvikNotTradingDay"});
    b.at(27).from_import("halvik.utils", {"ticksize"});
    b.at(28).from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype", "is_string_dtype"});
    b.at(29).from_import("plotly.subplots", {"make_subplots"});

    b.at(31).import_star("halvik.analysis.stock.backtest.fixvals");
    b.at(32).import_star("halvik.analysis.stock.backtest.splitmerge");
    b.at(33).from_import("halvik.analysis.stock.backtest.log", {"get_logger"});
    b.at(34).from_import("halvik.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});
    bt::remember_own_initial_cash(b.get("calc_init_cash_from_df_result"));

    b.at(36).import_as("urllib3", "urllib3");
    b.at(38);
    getattr(b.get("urllib3"), "disable_warnings")();

    b.at(236).def(kBookDay);
    b.at(382).def(kUpdate);
    bt::held::accept(b.get("backtest_update_stock_daily").ptr());  // runs hand it their tables held
    b.at(436).def(kRun);
    b.at(711).def(kPlot);
    b.at(916).def(kStats);
    // whether the tables are read and made in memory, and if not why
    bt::show_fast_tables(b);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return {&kBookDay, &kUpdate, &kRun, &kPlot, &kStats}; }

ModuleSpec kModule{"solobook", "halvik.analysis.stock.backtest.solobook",
                   "halvik/analysis/stock/backtest/solobook", nullptr, body, functions};

}  // namespace

}  // namespace hv::solobook

HV_MODULE(solobook, hv::solobook::kModule)
