// The values of the backtest tables as the backtest modules read them:
// integer and float cells, arrays of 64-bit items, calendar days and time
// stamps.  Compiled into each backtest module that reads tables.
//
// Where two callers read a value differently, and the difference shows on an
// odd value (another error, or a value where the other refuses), the reading
// is one function with a named variant, and each caller names its own.
#pragma once

#include <halvik/rt.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace hv::backtest {

// A missing date-time (NaT) among nanoseconds since the epoch.
inline constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// An exact int as int64 (the tables' integer type); OverflowError, with the
// interpreter's text, beyond it.
std::int64_t int64_of(nb::handle v);

// How a table cell is read as an integer.
enum class CellInt {
    // A whole number: an int of any kind, or a float (or another real
    // number) without a fraction; anything else is a ValueError naming the
    // column.  The booking step reads its tables so.
    whole,
    // A whole number too, but what is not an int is read as float() reads
    // it, so that what is no number gets float()'s TypeError.  The split and
    // merge of a position table read so.
    whole_via_float,
    // int(cell): a float is truncated, a text parsed, as the interpreter's
    // int() does.  The portfolio's fill-in and totals read so.
    int_call,
};
// The cell `v` of `column` (named in the ValueError of the whole variants).
std::int64_t cell_int64(nb::handle v, CellInt how, const char *column);

// float(cell)
double cell_float(nb::handle v);

// The cells of a table's `column` (column.tolist(), as py::tolist reads it),
// which must be `rows` as a table's columns are: a ValueError naming the
// column otherwise (a caller's object that is no table), so that the cells
// of one row are read by one position in every column.
nb::object column_cells(nb::handle column, Py_ssize_t rows, const char *name);
// The same test of a column read otherwise: `n` values where `rows` are due.
void require_rows(Py_ssize_t n, Py_ssize_t rows, const char *name);

// The items of a one-dimensional array of 64-bit items (a TypeError for any
// other array).
std::vector<std::int64_t> int64_items(nb::handle array);

// Whether `values` has a dtype equal to `name` ("int64", "datetime64[ns]");
// false for an object without a dtype.
bool dtype_is(nb::handle values, nb::handle name);

// The values of a DATE column as nanoseconds since the epoch, NaT as kNaT: a
// column of nanosecond date-times is read as it is, anything else converted
// with the module's pd.to_datetime.
std::vector<std::int64_t> date_ns(Call &c, nb::handle dates);

// How a calendar date is read as a day number.
enum class DateRead {
    // The fields of a date (a date, a date-time); anything else goes through
    // pandas.Timestamp first, and what is still no date is a TypeError.  The
    // single-stock module reads dates so.
    fields,
    // date.toordinal(): any object that has one.  The portfolio module reads
    // dates so.
    toordinal,
};
// Days since 1970-01-01 of a calendar date.
std::int64_t day_of(nb::handle date, DateRead how);

// datetime.date of a day number.
nb::object date_object(std::int64_t day);

}  // namespace hv::backtest
