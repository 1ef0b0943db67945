// Pieces shared by the single-stock (solobook) and the portfolio backtest
// modules: signatures and defaults, the calls of the one-day updates, log
// and warning lines, checks of the arguments, and the two forms of a run.
// The parameters themselves are declared in params.hpp.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/booking.hpp>

#include "params.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::tables {
class TableArrays;
}

namespace hv::backtest {

using TableView = tables::TableArrays;  // frames.hpp

// ---------------------------------------------------------------------------
// Calls of the one-day updates
// ---------------------------------------------------------------------------

// update(**head, **args) with `update` looked up in the module namespace
// now (an interned name); its two results.  `args` are the arguments that a
// one-day update receives from its callers, in its parameter order.
std::pair<nb::object, nb::object> call_update(const Call &c, PyObject *update,
                                              std::initializer_list<std::pair<const char *, nb::handle>> head,
                                              const params::UpdateArgs &args);
// The same with the update function given.
std::pair<nb::object, nb::object> call_update_fn(nb::handle update,
                                                 std::initializer_list<std::pair<const char *, nb::handle>> head,
                                                 const params::UpdateArgs &args);

// The package's own calc_init_cash_from_df_result, kept when the module body
// imports it.
void remember_own_initial_cash(nb::handle fn);

// calc_init_cash_from_df_result(df_result), the name looked up in the module
// namespace now.  While it holds the package's own function, the initial
// cash of a standard table is read from its arrays instead (`view`: a view
// of df_result as a standard result table, or null when it is none), and
// that of a held table where it is held; any other function is called with
// the pandas table.
nb::object initial_cash(const Call &c, nb::handle df_result, const TableView *view);

// ---------------------------------------------------------------------------
// Log lines
// ---------------------------------------------------------------------------

// logger.info as the call to make for one information line: the bound method
// (the attribute is read once, as a call reads it), or nothing when the call
// would drop the line for sure: the logger is a logging.Logger, looked up
// the ordinary way, whose info and isEnabledFor are the library's own, and it
// is not enabled for the information level (the answer that isEnabledFor
// keeps for the level is read where it keeps it; asked when it keeps none).
nb::object info_method(nb::handle logger);

// logger.info(make()), with the text made only when the call would write it.
template <class MakeText>
void log_info(nb::handle logger, MakeText &&make) {
    nb::object info = info_method(logger);
    if (!info.is_valid()) return;
    const std::string text = make();
    nb::str line(text.data(), text.size());
    PyObject *r = PyObject_CallOneArg(info.ptr(), line.ptr());
    if (!r) throw_current();
    Py_DECREF(r);
}

// The module's `warnings.warn(message, category)` (the category looked up in
// the module namespace by name, after `warnings`), then
// logger.warning(log_line).
void warn_and_log(Call &c, nb::handle logger, std::string_view message, const char *category,
                  std::string_view log_line);

// A line of the core: a refusal is warned under its category (looked up
// first, then `warnings`) and logged as a warning; an information line is
// logged with logger.info.
void emit_event(Call &c, nb::handle logger, const core::Event &e);

// ---------------------------------------------------------------------------
// Checks of the arguments
// ---------------------------------------------------------------------------

// The form of a run's order: an order table, or a strategy function; a
// value error for anything else.
enum class OrderForm { table, function };
OrderForm order_form(Call &c, nb::handle order);

// The result of a run: the results, then the positions and the logger when
// asked for (the parameter at `return_position` is read first, then the one
// at `return_logger`).
nb::object run_result(Call &c, int return_position, int return_logger, nb::handle results, nb::handle positions,
                      nb::handle logger);

// ---------------------------------------------------------------------------
// A run from an order table
// ---------------------------------------------------------------------------

// The order table read up to the period: a copy of it with DATE as
// date-times, the caller's own DATE column and the converted one, and the
// start and end of the period (the caller's, or the table's first and last
// date when left out).
struct OrderTable {
    nb::object df_order, original, date, start_date, end_date;
};

// Checks the table's columns (DATE, then SYMBOL when `with_symbol`, then an
// integer ORDER), converts DATE (date-times pass; integers are packed
// YYYYMMDD dates; anything else goes through pd.to_datetime), refuses
// repeated dates when `unique_dates`, refuses weekends, and fixes the period.
OrderTable read_order_table(Call &c, nb::handle pd, nb::handle order, nb::handle start_date, nb::handle end_date,
                            bool with_symbol, bool unique_dates);

// ---------------------------------------------------------------------------
// A run from a strategy function
// ---------------------------------------------------------------------------

// The calendar of a run from a strategy function `fn`: `fn` must take
// `params` as its leading parameters (at most five; a ValueError says how
// many it needs, or names the first that differs), both ends of the period
// must be given (calendar dates, the start no later than the end), and the
// module's daily_stock(symbol, start, end) gives the trading days.  The end
// date becomes the last trading day; a change of it is logged.
struct StrategyDays {
    nb::object days;      // the DATE values of the trading days, as a list
    nb::object end_date;  // the last trading day, as a calendar date
};
StrategyDays strategy_days(Call &c, nb::handle fn, std::initializer_list<const char *> params, nb::handle symbol,
                           nb::handle start_date, nb::handle end_date, nb::handle logger);

}  // namespace hv::backtest

namespace hv {
// The backtest modules' namespaces (hv::solobook, hv::portfolio) name the
// pieces they share bt::.
namespace bt = hv::backtest;
}  // namespace hv
