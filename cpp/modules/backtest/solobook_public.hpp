// The whole-period run, the statistics and the chart of solobook, defined in
// their own sources and bound by the module body:
//
//     b.at(kBacktestStockDaily.line).def(kBacktestStockDaily);
//     b.at(kBacktestPlotStockDaily.line).def(kBacktestPlotStockDaily);
//     b.at(kBacktestStatsStockDaily.line).def(kBacktestStatsStockDaily);
//
// The run's defaults maker reads BACKTEST_SLIPPAGE_TICK and the three rate
// constants from the module namespace when it is defined, so the body must
// have run the wildcard imports of fixvals and splitmerge before.
#pragma once

#include <halvik/rt.hpp>

namespace hv::solobook {

// def lines of the three functions in the module's source
inline constexpr int kLineBacktestStockDaily = 436;
inline constexpr int kLineBacktestPlotStockDaily = 711;
inline constexpr int kLineBacktestStatsStockDaily = 916;

extern const hv::FuncSpec kBacktestStockDaily;       // solobook_run.cpp
extern const hv::FuncSpec kBacktestPlotStockDaily;   // solobook_plot.cpp
extern const hv::FuncSpec kBacktestStatsStockDaily;  // solobook_stats.cpp

}  // namespace hv::solobook
