// Backtest tables held in memory between the package's own functions.
//
// A whole-period run from an order table hands its two tables from one
// update call to the next, and the portfolio's run its two mappings of
// tables from one day to the next; in between nobody but the package's own
// update, fill-in and total sees them.  While those functions are the ones
// bound, the tables travel as held tables: the rows and lots in memory, in a
// small object that only those functions take, made into a pandas table
// (once) as soon as anything else is to see it, and at the end of the run.
// Building a pandas table costs far more than a day's booking, so a run
// that builds its tables once instead of once per update call costs in
// proportion to its days, not to its days times its orders.
//
// A held result table is a version of a row store that is only ever
// appended to: the versions of one table's history share one store, each
// seeing its first n rows, so a day's booking adds its rows without copying
// the rows before; booking again from an earlier version (the portfolio's
// loan rule does) copies them first.
//
// Who takes held tables: the functions registered with accept() when their
// module defines them.  Who gets held tables back: a caller that asks for
// them with a Request just before calling one of those functions; the
// function takes the request at its entry.  Anybody else gets pandas tables.
//
// This library is shared (halvik/_lib) so that both backtest modules know
// one kind of held table, one request and one list of takers; reading held
// tables (as views) and making them pandas tables is in frames.hpp.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/booking.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hv::backtest {
namespace held __attribute__((visibility("default"))) {

// The rows of a result table, shared by the versions of its history.
class ResultRows {
public:
    ResultRows() = default;
    ResultRows(const ResultRows &) = delete;
    ResultRows &operator=(const ResultRows &) = delete;
    ~ResultRows();

    // Row k (the caller's k < size(): a version's n rows are in the store).
    const core::ResultRow &row(std::size_t k) const { return rows_[k]; }
    PyObject *symbol(std::size_t k) const { return symbols_[k]; }  // borrowed
    std::size_t size() const { return rows_.size(); }
    // The rows as arrays (for views: valid until the next append), field by
    // field (field f of every row, f < kFields, the ResultRow's 8-byte fields
    // in order, a double as its bits).
    PyObject *const *symbol_data() const { return symbols_.data(); }
    static constexpr std::size_t kFields = sizeof(core::ResultRow) / 8;
    const std::int64_t *field_data(std::size_t f) const { return fields_[f].data(); }

    // Of the first n rows (1 <= n <= size(); one entry per row below): the largest DATE (NaT, the least int64,
    // when all are NaT), the row that the table starts at in DATE order
    // (core::first_row_in_date_order), and whether every one is dated and
    // carries the text of row 0 as its SYMBOL (plain str, all equal).
    std::int64_t latest_date(std::size_t n) const { return latest_[n - 1]; }
    std::size_t first_in_date_order(std::size_t n) const { return first_[n - 1]; }
    bool one_code_every_date(std::size_t n) const { return one_code_[n - 1]; }
    // Whether every one of the first n rows is dated at midnight, each a
    // later day than the row before: their DATE values are their days, in
    // order, each once.
    bool days_ascending(std::size_t n) const { return ascending_[n - 1]; }

    // One more row, SYMBOL `symbol` (a reference is taken).
    void append(const core::ResultRow &row, PyObject *symbol);
    void reserve(std::size_t n);

private:
    std::vector<core::ResultRow> rows_;
    std::vector<std::int64_t> fields_[kFields];  // the same rows, field by field
    std::vector<PyObject *> symbols_;  // references owned
    std::vector<std::int64_t> latest_;
    std::vector<std::size_t> first_;
    std::vector<char> one_code_;
    std::vector<char> ascending_;
};

// What a held portfolio total sums: the stock tables, each as the store of
// its rows and the number of them, and the initial cash added.  A day's total
// that sums the same stores, grown, is the day before's continued.
struct Summed {
    std::vector<std::pair<std::shared_ptr<ResultRows>, std::size_t>> tables;
    std::int64_t cash = 0;
};

// A held result table: the first n rows of a store, and the text type that
// its SYMBOL column gets when it is made a pandas table (None: objects).
struct Result {
    std::shared_ptr<ResultRows> rows;
    std::size_t n = 0;
    nb::object text_dtype;
    std::shared_ptr<const Summed> summed;  // a portfolio total: what it sums
};

// A held position table: its lots in row order, the SYMBOL of each and the
// text type of that column.
struct Position {
    std::vector<core::Lot> lots;
    std::vector<nb::object> symbols;
    nb::object text_dtype;
};

// A new held table.
nb::object hold(Result r);
nb::object hold(Position p);

// The held table that `obj` is, while it has not been made a pandas table;
// null for anything else.
const Result *result_of(PyObject *obj);
const Position *position_of(PyObject *obj);

// The rows (lots) that `obj` holds, made a pandas table or not; null when
// `obj` is no held table of that kind.
const Result *result_kept(PyObject *obj);
const Position *position_kept(PyObject *obj);

// Is `obj` a held table (made a pandas table or not)?
bool is_held(PyObject *obj);
// The pandas table made of the held table `obj` (borrowed), or null when
// none is made yet (or `obj` is no held table).
PyObject *made(PyObject *obj);
// Records the pandas table made of `obj`: from now on `obj` stands for it
// (its rows stay for the views that are still read).
void set_made(PyObject *obj, nb::handle table, std::shared_ptr<const void> record = {});
// What the maker of that table recorded of it (null if nothing).
const void *made_record(PyObject *obj);

// A held table made a pandas table that is found to hold exactly its rows
// still (frames.hpp, vouch_unchanged) is vouched for: result_of() and
// position_of() give its rows again, so that the package's own functions
// read those instead of the table, until the table is handed to anybody
// (real_table() withdraws the vouch).  The pandas table still stands for it:
// whoever takes it as a pandas table takes that very table.
void vouch(PyObject *obj);
void withdraw_vouch(PyObject *obj);
bool vouched(PyObject *obj);

// The functions that take held tables, registered when defined.
void accept(PyObject *fn);
bool accepts(PyObject *fn);

// A request for held tables back from the next call of a function that
// takes them, for the lifetime of this object; the callee takes it at its
// entry (taken()), so that calls it makes in turn are not asked.
class Request {
public:
    Request();
    ~Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
};
// At the entry of a function that takes held tables: was it asked for them?
// The request is dropped either way.
bool taken();

}  // namespace held
}  // namespace hv::backtest
