// The portfolio backtest module (portfolio): its four functions, each defined
// beside its body, and what they share.  The pieces it shares with the
// single-stock module are hv::backtest's (common.hpp, cells.hpp, frames.hpp).
//
// The module body (portfolio.cpp) binds the functions in source order, at the
// lines that tracebacks name; it is the module's one table of lines.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/pynum.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.hpp"
#include "frames.hpp"

namespace hv::portfolio {

// The module's functions, each defined beside its body:
//   kInterpolate  interpolate_df_result             portfolio_fill.cpp
//   kTotal        calc_df_result_total              portfolio_total.cpp
//   kUpdate       backtest_update_stock_port_daily  portfolio_update.cpp
//   kRun          backtest_stock_port_daily         portfolio_run.cpp
extern const FuncSpec kInterpolate, kTotal, kUpdate, kRun;

// The package's own _date2dt, kept when the module body imports it: while the
// module's name still holds it, the fill-in reads the day of a time stamp
// without calling it.
void remember_own_date2dt(nb::handle fn);

// The portfolio's dates in an update that hands its tables on held: the
// nanoseconds of time stamps without a time zone, ascending and distinct.
// Either a list of them, or the days of the day before's total (the first p
// rows of its store) followed by the later days that the day's tables add:
// a day's dates then take no copy of the days before (all() makes the list
// when a caller needs one).
class HeldDates {
  public:
    explicit HeldDates(std::vector<std::int64_t> all);
    // `rows`: a store whose first p rows (p >= 1) are days in order
    // (ResultRows::days_ascending); `later`: ascending days after the last.
    HeldDates(std::shared_ptr<bt::held::ResultRows> rows, std::size_t p, std::vector<std::int64_t> later);

    std::size_t size() const { return p_ + later_.size(); }
    // Date i, i < size(): row i of the store while i < p, else later[i - p].
    std::int64_t operator[](std::size_t i) const { return i < p_ ? rows_->row(i).date_ns : later_[i - p_]; }
    // The first i with (*this)[i] >= ns (size() when none).
    std::size_t lower_bound(std::int64_t ns) const;
    // Is every date at midnight (a day)?
    bool days_only() const;
    // The dates as one list.
    const std::vector<std::int64_t> &all() const;

  private:
    std::shared_ptr<bt::held::ResultRows> rows_;  // null for a list
    std::size_t p_ = 0;
    std::vector<std::int64_t> later_;  // the list itself when rows_ is null
    mutable std::vector<std::int64_t> all_;
    mutable int days_only_ = -1;  // not yet asked
};

// interpolate_df_result(df_result, df_position, dates) done in the update
// that hands its tables on held (held.hpp), the dates being `dates`, every
// date of df_result among them; the filled table comes back held.  While
// the module's _date2dt is the package's own and the table one that the
// fill-in reads in memory; for anything else an invalid object, before
// anything is done (the caller then calls the function).  A failure is the
// function's own (the caller names it).
nb::object fill_in_held(Call &c, nb::handle df_result, nb::handle df_position, const HeldDates &dates);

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

// ---------------------------------------------------------------------------
// Rows added to a result table (portfolio_fill.cpp), also the rows of a
// "TOTAL" table made without stock tables (portfolio_total.cpp)
// ---------------------------------------------------------------------------

// One added row: a zero row ahead of the table or a carried row.
struct Added {
    std::int64_t date_ns = 0;
    std::int64_t price = 0, position = 0, cash = 0, hist_value = 0, stock_value = 0, total_value = 0,
                 unreal_profit = 0, profit = 0, highwatermark = 0, drawdown = 0;
    double avg_price = 0.0;
    bool unpriced = false;  // a zero row whose day has no price yet
};

// One zero-filled row of the result layout (DF_RESULT_INFO) per item, as
// numpy records.
nb::object layout_records(Call &c, std::size_t n);

// Whether the records of the layout list `info` (DF_RESULT_INFO as the
// module's name holds it) have the types of the result layout, so that rows
// made from them equal rows built in memory.
bool is_result_layout(nb::handle info);

// The order of the filled table's rows, by combined number: zero rows 0..z-1,
// the table's own rows z..z+m-1, carried rows z+m.. in the order made.  A day
// between two rows goes right after the row it was made from, ahead of those
// made from that row before it (their days are later), so a table in date
// order stays in date order.
std::vector<Py_ssize_t> filled_order(Py_ssize_t z, Py_ssize_t m, const std::vector<Added> &carried,
                                     const std::vector<Py_ssize_t> &carried_from, bool between);

// The type of `table`'s SYMBOL column (of a held table: the text type it
// will be made with, None for objects).
nb::object symbol_dtype(nb::handle table);

// The type of SYMBOL once rows made by the library (their SYMBOL of str
// objects) are joined to `table`'s rows: that of joining them to its own
// SYMBOL type (a text type that the tables library makes, or objects).
nb::object joined_symbol_dtype(nb::handle table);

// The filled table built in memory from a standard table (of any number of
// rows), its rows in `order`; SYMBOL of the added rows is `symbol`.
nb::object build_filled(const bt::TableView &rv, const std::vector<Added> &zeros, const std::vector<Added> &carried,
                        const std::vector<Py_ssize_t> &order, nb::handle symbol, nb::handle text_dtype);

// f() with the core's OverflowError raised as the interpreter's.
template <class F>
auto int_arith(F f) {
    try {
        return f();
    } catch (const core::pynum::OverflowError &e) {
        raise(PyExc_OverflowError, e.what());
    }
}

// An added row as a row of the result table.
core::ResultRow result_row_of(const Added &a);

// The "TOTAL" table of a day without any stock table: the rows of `earlier`
// (the caller's "TOTAL" table, or an invalid handle for none), then the day's
// row (the day, the running cash as CASH, TOTAL_VALUE and HIGHWATERMARK,
// everything else 0, in the result layout), numbered from 0; `held`: held
// when made in memory (held.hpp).
nb::object total_with_zero_row(Call &c, nb::handle earlier, std::int64_t day, nb::handle cash, bool held);

// calc_df_result_total(dict_df_result, init_cash); in the update that hands
// its tables on held (`held`), the total comes back held when it is summed in
// memory, continuing `previous`, the day before's total (or an invalid
// handle), where it can.  A failure is the function's own (the caller names
// it).
nb::object total_of(Call &c, nb::handle dict_df_result, nb::handle init_cash, bool held, nb::handle previous);

}  // namespace hv::portfolio
