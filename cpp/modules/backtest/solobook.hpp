// Shared pieces of the single-stock backtest module (solobook); the pieces
// it shares with the portfolio module are in common.hpp.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/booking.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common.hpp"

namespace hv::backtest {

// The function specifications of the module, defined beside their bodies.
extern const FuncSpec kBookDay;  // _backtest_update_stock_daily
extern const FuncSpec kUpdate;   // backtest_update_stock_daily

// An exact int as int64 (the tables' integer type); OverflowError beyond it.
std::int64_t int64_of(nb::handle v);

// A whole number held by a table cell (an int of any kind, or a float with
// no fraction) as int64; ValueError naming the column otherwise.
std::int64_t cell_int64(nb::handle v, const char *column);

// Days since 1970-01-01 of a calendar date (a date, a date-time, or anything
// that the data-frame library reads as a time stamp).
std::int64_t day_of(nb::handle date);
// datetime.date of a day number.
nb::object date_object(std::int64_t day);

// Issue a refusal (warning, then its log line) or write an information line.
void emit_event(Call &c, nb::handle logger, const core::Event &e);

// Python error for a failed core computation.
[[noreturn]] void raise_status(core::Status status, const std::string &message);

// The UTF-8 text of a str (valid while the str lives).
std::string_view utf8_view(nb::handle text);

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

}  // namespace hv::backtest
