// Shared pieces of the portfolio backtest module (portfolio).
#pragma once

#include <halvik/rt.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common.hpp"
#include <halvik/pyexpr.hpp>

namespace hv::portfolio {

// def lines of the module's functions
inline constexpr int kLineInterpolate = 43;
inline constexpr int kLineTotal = 141;
inline constexpr int kLineUpdate = 196;
inline constexpr int kLineRun = 437;

extern const FuncSpec kInterpolate;  // interpolate_df_result     (portfolio.cpp)
extern const FuncSpec kTotal;        // calc_df_result_total      (portfolio.cpp)
extern const FuncSpec kUpdate;       // backtest_update_stock_port_daily (portfolio_update.cpp)
extern const FuncSpec kRun;          // backtest_stock_port_daily (portfolio_run.cpp)

namespace bt = hv::backtest;  // the pieces shared with solobook (common.hpp)

// A cell of a result table as an int (a float cell holds whole won).
std::int64_t cell_int(nb::handle v);

// Days since 1970-01-01 of a calendar date (datetime.date or a subclass).
std::int64_t day_of_date(nb::handle date);
// The DATE values of a table as nanoseconds since the epoch, NaT as INT64_MIN.
std::vector<std::int64_t> date_ns(Call &c, nb::handle dates);
// "%Y-%m-%d" of a day number.
std::string day_text(std::int64_t day);
// str(v) as UTF-8
std::string text_of(nb::handle v);

// warnings.warn(message, category), then logger.warning(log_line)
void warn_and_log(Call &c, nb::handle logger, const std::string &message, const char *category,
                  const std::string &log_line);

// One zero-filled row of the result layout (DF_RESULT_INFO) per item, as
// numpy records.
nb::object layout_records(Call &c, std::size_t n);

// The "TOTAL" table of a day without any stock table: the rows of `earlier`
// (the caller's "TOTAL" table, or an invalid handle for none), then the day's
// row (the day, the running cash as CASH, TOTAL_VALUE and HIGHWATERMARK,
// everything else 0, in the result layout), numbered from 0.
nb::object total_with_zero_row(Call &c, nb::handle earlier, std::int64_t day, nb::handle cash);

// While an update fills in its stocks' tables, the fill-in also logs what it
// warns about to the update's logger.  The fill-in takes no logger of its
// own, so the update names it for the time of this object (on this thread).
class FillInLogger {
  public:
    explicit FillInLogger(nb::handle logger);
    ~FillInLogger();
    FillInLogger(const FillInLogger &) = delete;
    FillInLogger &operator=(const FillInLogger &) = delete;
    // The logger named now, or an invalid handle.
    static nb::handle current();

  private:
    PyObject *saved_;
};

}  // namespace hv::portfolio
