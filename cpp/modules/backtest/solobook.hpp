// The single-stock backtest module (solobook): its five functions, each
// defined beside its body, and what they share.  The pieces it shares with
// the portfolio module are hv::backtest's (common.hpp, cells.hpp, frames.hpp).
//
// The module body (solobook.cpp) binds the functions in source order, at the
// lines that tracebacks name; it is the module's one table of lines.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/booking.hpp>

#include <cstdint>
#include <span>
#include <string_view>

#include "common.hpp"

namespace hv::solobook {

// The module's functions, each defined beside its body:
//   kBookDay  _backtest_update_stock_daily  solobook_day.cpp
//   kUpdate   backtest_update_stock_daily   solobook_update.cpp
//   kRun      backtest_stock_daily          solobook_run.cpp
//   kPlot     backtest_plot_stock_daily     solobook_plot.cpp
//   kStats    backtest_stats_stock_daily    solobook_stats.cpp
extern const FuncSpec kBookDay, kUpdate, kRun, kPlot, kStats;

// A day booked as the booking step books it, its tables aside: the core books
// the day (when it refused a loan, `allow_loan` is read for truth and a loan
// it allows books the day again), the admission lines are issued, and a
// failure (of the module's ticksize, or of the arithmetic) is raised after
// them.  `price` is the closing price as passed to ticksize.
core::DayBooking book_and_admit(Call &c, core::DayInput in, nb::handle price, nb::handle allow_loan,
                                const core::PriorState &prior, std::span<const core::Lot> lots,
                                std::string_view symbol, nb::handle logger);

// The day's information line, written once the day's tables are complete
// (made only when the logger takes it).
void log_day_line(nb::handle logger, std::int64_t day, std::string_view symbol, const core::DayBooking &b);

}  // namespace hv::solobook
