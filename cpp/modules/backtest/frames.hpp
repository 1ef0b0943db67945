// Reading and building the backtest tables in memory.
//
// The booking step reads a few values of two small tables and returns two new
// tables every trading day.  Going through the data-frame library's public
// constructors costs far more than the booking itself, so tables laid out the
// standard way (the columns of a layout, in order, with the layout's types)
// are read straight from their arrays and new tables are made from one block
// per column type, both through the tables library (<halvik/tables.hpp>, the
// "frames" route).  Anything else, and everything while the route is off,
// takes the general path of the caller, which uses the library's public
// operations.
#pragma once

#include <halvik/rt.hpp>
#include <halvik/tables.hpp>

#include <halvik/core/booking.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "held.hpp"
#include "layout.hpp"

namespace hv::backtest {

// One column of a table in memory, and the columns of a standard table, kept
// readable while the view lives.
using ColumnView = tables::ColumnArray;
using TableView = tables::TableArrays;

// Reads `df` when it is exactly a pandas DataFrame whose columns are the
// layout's names in layout order, each of the layout's type (text columns:
// object columns of plain str values, or the "string" type, held as Python
// objects or by pyarrow), or a held table of that layout (held.hpp; read
// where it is held).  Returns false, with nothing read, for any other table.
bool view_standard_table(nb::handle df, std::span<const layout::Column> layout, TableView &out);

// Reads the columns that `wanted` names, in its order, of `df` when it is
// exactly a pandas DataFrame whose column names are plain str values, each
// wanted name once among them, each of its type (dates also of microseconds,
// read as nanoseconds).  The other columns may be anything.  Returns false,
// with nothing read, for any other table.
bool view_columns(nb::handle df, std::span<const layout::Column> wanted, TableView &out);

// Builds a new table of a layout with `nrows` rows, RangeIndex 0..n-1, text
// columns of the "string" type (or of generic objects).  Fill every column
// through the pointers, then call finish().
class TableBuilder {
public:
    TableBuilder(std::span<const layout::Column> layout, Py_ssize_t nrows);
    TableBuilder(const TableBuilder &) = delete;
    TableBuilder &operator=(const TableBuilder &) = delete;

    std::int64_t *int64_col(int c) { return maker_.int64s(c); }  // also DATE, in nanoseconds
    double *float64_col(int c) { return maker_.float64s(c); }
    bool *flag_col(int c) { return maker_.flags(c); }
    // Text: set each row (a new reference is taken).
    void set_text(int c, Py_ssize_t i, PyObject *value) { maker_.set_object(c, i, value); }
    void set_texts(int c, Py_ssize_t from, PyObject *const *values, Py_ssize_t count) {
        maker_.set_objects(c, from, values, count);
    }
    // Column c as filled so far (its text rows None until set).
    ColumnView column(int c) const { return maker_.column(c); }

    // The table, its text columns of `text_dtype` (see string_dtype()), or
    // columns of generic objects holding the texts when `text_dtype` is None.
    nb::object finish(nb::handle text_dtype) { return maker_.finish(text_dtype); }
    // ... and what was made of it (tables::read_as_made)
    nb::object finish(nb::handle text_dtype, std::shared_ptr<tables::MadeParts> *made) {
        return maker_.finish(text_dtype, made);
    }

private:
    tables::Maker maker_;
};

// ---------------------------------------------------------------------------
// The booking state in standard tables
// ---------------------------------------------------------------------------

// The rows of a standard position table as lots, in row order.
std::vector<core::Lot> read_lots(const TableView &position);

// The cells of a text column (borrowed: valid while the table lives).
std::vector<PyObject *> text_cells(const TableView &table, int column);

// What the booking reads from the last row of a standard result table
// (has_rows false for a table without rows).
core::PriorState read_prior(const TableView &result);

// The initial cash of a standard result table with rows, as the package's
// calc_init_cash_from_df_result reads it: CASH minus CASHFLOW of the row that
// the table starts at in DATE order (core::first_row_in_date_order).
nb::object initial_cash_of(const TableView &result);

// The SYMBOL of each position row after a booked day: that of the row it came
// from (`before`, indexed by the booking's lot_source), or `symbol` for the
// day's buy.
std::vector<PyObject *> carry_symbols(std::span<PyObject *const> before, std::span<const std::ptrdiff_t> source,
                                      PyObject *symbol);

// The result table made of the rows of the standard table `head` followed by
// `rows`, each new row's SYMBOL being `symbol`.
nb::object build_result(const TableView &head, std::span<const core::ResultRow> rows, nb::handle symbol,
                        nb::handle text_dtype);

// The same in two steps, for a caller that copies the rows of `head` before
// it knows the rows that follow: a builder of the result layout with room
// for at least head.nrows + rows.size() rows gets the rows of `head` from
// row 0 (put_result_head), then `rows` after them (put_result_rows).
void put_result_head(TableBuilder &tb, const TableView &head);
void put_result_rows(TableBuilder &tb, Py_ssize_t at, std::span<const core::ResultRow> rows, nb::handle symbol);

// The position table of `lots`, row k's SYMBOL being symbols[k] (and, given
// `made`, what was made of it).
nb::object build_position(std::span<const core::Lot> lots, std::span<PyObject *const> symbols,
                          nb::handle text_dtype, std::shared_ptr<tables::MadeParts> *made = nullptr);

// True when the fast table paths can be used now: the frames route is on
// (its check passed under the pandas options as they are).
bool fast_tables_available();

// Shows the frames route's state as the module attribute _FAST_ROUTE of the
// module being loaded (the route is checked the first time, once per process).
void show_fast_tables(Body &b);

// The "string" type that a column converted with astype("string") gets now.
nb::object string_dtype();

// The type that pandas' constructor gives a column of str objects now (None:
// objects), and that of a text column of type `own` once rows made so are
// joined to it.
nb::object objects_text_dtype(Py_ssize_t nrows);
nb::object joined_text_dtype(nb::handle own);

// True when `dtype` is a text type that the tables library makes and reads
// ("string" or str, held as Python objects or by pyarrow).
bool is_text_dtype(nb::handle dtype);
// True when it is one of those with pd.NA missing (the "string" type).
bool is_na_text_dtype(nb::handle dtype);

// True when the rows of `df` are numbered 0..n-1 by a RangeIndex (a held
// table's are).
bool numbered_from_zero(nb::handle df);

// ---------------------------------------------------------------------------
// Held tables (held.hpp)
// ---------------------------------------------------------------------------
//
// A held table is read through view_standard_table like a standard table;
// whatever reads a table any other way, or hands it to anything but the
// package's own functions, takes real_table() of it first.

// The pandas table that `obj` stands for: a held table is made one (once: it
// stands for that table from then on), anything else is returned as it is.
nb::object real_table(nb::handle obj);

// The values of the mapping `d` that are held tables replaced by the pandas
// tables they stand for (the keys and their order kept).
void real_entries(nb::handle d);

// Vouches for the held table `obj` made a pandas table (held::vouch) when
// that table holds exactly the held rows still: a standard table of the
// layout, rows numbered from zero, its text column of the type made, every
// value the same bit for bit (texts: the same text).  Whether it is vouched
// for now.
bool vouch_unchanged(nb::handle obj);

// len(obj), held or not.
Py_ssize_t table_rows(nb::handle obj);

// The store of a new version that continues the held result `base` (its
// first n rows): the store itself when those are all it holds, else a new
// store with a copy of them.
std::shared_ptr<held::ResultRows> continue_rows(const held::Result &base);

// The rows of a held result table as a view of a standard result table
// (valid while `rows` is not appended to).
void view_rows(const held::Result &rows, TableView &out);

// A new store holding the rows of a standard result table (its view).
std::shared_ptr<held::ResultRows> rows_of(const TableView &result);

// Where result column `col` (not SYMBOL) stands in a core::ResultRow.
std::size_t result_field(int col);

// Row i of a standard result table (its view), SYMBOL aside.
core::ResultRow result_row(const TableView &result, Py_ssize_t i);

}  // namespace hv::backtest
