// halvik.analysis.stock.backtest.solobook: the single-stock daily backtest.
//
// The module body: its imports, in order, the one call it makes (switching
// off the HTTP connection library's warnings) and its functions.  The day
// booking is in solobook_day.cpp, the incremental update in
// solobook_update.cpp.
#include "solobook.hpp"
#include "solobook_public.hpp"

namespace {

using namespace hv;
namespace bt = hv::backtest;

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

    b.at(36).import_as("urllib3", "urllib3");
    b.at(38);
    getattr(b.get("urllib3"), "disable_warnings")();

    b.at(bt::kBookDay.line).def(bt::kBookDay);
    b.at(bt::kUpdate.line).def(bt::kUpdate);
    b.at(hv::solobook::kBacktestStockDaily.line).def(hv::solobook::kBacktestStockDaily);
    b.at(hv::solobook::kBacktestPlotStockDaily.line).def(hv::solobook::kBacktestPlotStockDaily);
    b.at(hv::solobook::kBacktestStatsStockDaily.line).def(hv::solobook::kBacktestStatsStockDaily);
}

ModuleSpec kModule{"solobook", "halvik.analysis.stock.backtest.solobook",
                   "halvik/analysis/stock/backtest/solobook", nullptr, body};

}  // namespace

HV_MODULE(solobook, kModule)
