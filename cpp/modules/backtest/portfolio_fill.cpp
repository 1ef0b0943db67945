// interpolate_df_result: the fill-in of one stock's result table for the
// portfolio's dates.  A date before the table's first gets a zero row priced
// by the day's close; a date missing after it (or between two of its rows)
// gets a row carried from the row before it, valued at the day's close.  A
// day whose close the one price query does not give is valued at the price
// of the row before it, and warned about.  Standard tables are read and the
// filled table built in memory (frames.hpp); any other table goes through
// the data-frame library.
#include "portfolio.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/core/pynum.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "cells.hpp"
#include "frames.hpp"
#include "layout.hpp"
#include "run_prices.hpp"

namespace hv::portfolio {

namespace L = hv::backtest::layout;

nb::object layout_records(Call &c, std::size_t n) {
    nb::object np = HV_G(c, "np");
    return getattr(np, "zeros")(n, nb::arg("dtype") = getattr(np, "dtype")(HV_G(c, "DF_RESULT_INFO")));
}

namespace {
thread_local PyObject *fill_in_logger = nullptr;
}

FillInLogger::FillInLogger(nb::handle logger) : saved_(fill_in_logger) { fill_in_logger = logger.ptr(); }
FillInLogger::~FillInLogger() { fill_in_logger = saved_; }
nb::handle FillInLogger::current() { return nb::handle(fill_in_logger); }

namespace {

// Whether `info` is exactly the layout list that fixvals makes: a list of
// (name, type) pairs, the result layout's names in order, numbers as numpy's
// int64 and float64, SYMBOL as str, DATE as the datetime64[ns] dtype.
bool is_fixvals_result_layout(nb::handle info) {
    static PyObject *int64 = getattr(import("numpy"), "int64").release().ptr();
    static PyObject *float64 = getattr(import("numpy"), "float64").release().ptr();
    static PyObject *date = getattr(import("numpy"), "dtype")("datetime64[ns]").release().ptr();
    if (!PyList_CheckExact(info.ptr()) || PyList_GET_SIZE(info.ptr()) != (Py_ssize_t) L::kResultColumns) return false;
    for (std::size_t i = 0; i < L::kResultColumns; ++i) {
        PyObject *item = PyList_GET_ITEM(info.ptr(), (Py_ssize_t) i);
        if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 2) return false;
        PyObject *name = PyTuple_GET_ITEM(item, 0), *type = PyTuple_GET_ITEM(item, 1);
        if (!PyUnicode_CheckExact(name) || PyUnicode_CompareWithASCIIString(name, L::kResult[i].name) != 0)
            return false;
        switch (L::kResult[i].kind) {
            case L::Kind::int64: if (type != int64) return false; break;
            case L::Kind::float64: if (type != float64) return false; break;
            case L::Kind::text: if (type != (PyObject *) &PyUnicode_Type) return false; break;
            case L::Kind::date:
                if (Py_TYPE(type) != Py_TYPE(date) || !py::test(type, date, Py_EQ)) return false;
                break;
            case L::Kind::flag: return false;
        }
    }
    return true;
}

}  // namespace

bool is_result_layout(nb::handle info) {
    if (is_fixvals_result_layout(info)) return true;  // numpy's reading would agree
    static PyObject *expected = [] {
        nb::object np = import("numpy");
        nb::list fields;
        for (const L::Column &col : L::kResult) {
            nb::object type;
            switch (col.kind) {
                case L::Kind::date: type = getattr(np, "dtype")("datetime64[ns]"); break;
                case L::Kind::text: type = nb::borrow((PyObject *) &PyUnicode_Type); break;
                case L::Kind::float64: type = getattr(np, "float64"); break;
                default: type = getattr(np, "int64"); break;
            }
            fields.append(nb::make_tuple(nb::str(col.name), type));
        }
        return getattr(np, "dtype")(fields).release().ptr();
    }();
    static PyObject *make = getattr(import("numpy"), "dtype").release().ptr();
    return py::test(nb::handle(make)(info), expected, Py_EQ);
}

namespace {

// The added rows as a table of the result layout, from zero-filled records.
nb::object added_table(Call &c, const std::vector<Added> &rows, nb::handle symbol) {
    nb::object np = HV_G(c, "np");
    nb::object arr = layout_records(c, rows.size());
    if (!rows.empty()) {
        auto ints = [&](auto member) {
            nb::list l;
            for (const Added &a : rows) l.append(nb::int_(a.*member));
            return getattr(np, "array")(l, "int64");
        };
        nb::list avg;
        for (const Added &a : rows) avg.append(nb::float_(a.avg_price));
        setitem(arr, "DATE", getattr(ints(&Added::date_ns), "view")("datetime64[ns]"));
        setitem(arr, "PRICE", ints(&Added::price));
        setitem(arr, "POSITION", ints(&Added::position));
        setitem(arr, "AVG_PRICE", getattr(np, "array")(avg, "float64"));
        setitem(arr, "CASH", ints(&Added::cash));
        setitem(arr, "HIST_VALUE", ints(&Added::hist_value));
        setitem(arr, "STOCK_VALUE", ints(&Added::stock_value));
        setitem(arr, "TOTAL_VALUE", ints(&Added::total_value));
        setitem(arr, "UNREAL_PROFIT", ints(&Added::unreal_profit));
        setitem(arr, "PROFIT", ints(&Added::profit));
        setitem(arr, "HIGHWATERMARK", ints(&Added::highwatermark));
        setitem(arr, "DRAWDOWN", ints(&Added::drawdown));
    }
    // The record type holds SYMBOL as zero-length text: set it on the table.
    nb::object df = getattr(HV_G(c, "pd"), "DataFrame")(arr);
    if (!rows.empty()) setitem(df, "SYMBOL", symbol);
    return df;
}

constexpr const char *kMissingPriceText = "가격이 없는 날짜의 주식 종목 단축코드: ";

// The warning of the days whose price the fill-in did not get, carried from
// the row before: the stock and the days; logged too while an update fills
// in its tables.
void warn_missing_prices(Call &c, nb::handle symbol, std::vector<std::int64_t> days_ns) {
    std::sort(days_ns.begin(), days_ns.end());
    days_ns.erase(std::unique(days_ns.begin(), days_ns.end()), days_ns.end());
    std::string message = kMissingPriceText + str_utf8(symbol) + " (";
    for (size_t i = 0; i < days_ns.size(); ++i) {
        if (i) message += ", ";
        message += core::pynum::format_day(core::pynum::day_of_ns(days_ns[i]));
    }
    message += "), 직전 가격으로 평가";
    getattr(HV_G(c, "warnings"), "warn")(nb::str(message.data(), message.size()), c.g("HalvikMissingPrice"));
    nb::handle logger = FillInLogger::current();
    if (logger.is_valid()) {
        const std::string line = "<HalvikMissingPrice> " + message;
        getattr(logger, "warning")(nb::str(line.data(), line.size()));
    }
}

// The package's own _date2dt, kept when the module loads.  While the module's
// name still holds it, the calendar date it makes of a time stamp without a
// time zone is the day of the time stamp's value, read here without a call.
PyObject *own_date2dt = nullptr;

// The nanoseconds of `v` when it is a time stamp without a time zone and
// `to_date` is the package's own conversion; false otherwise.
bool naive_timestamp_ns(nb::handle to_date, nb::handle v, std::int64_t &ns) {
    static PyObject *timestamp = getattr(import("pandas"), "Timestamp").release().ptr();
    if (to_date.ptr() != own_date2dt || (PyObject *) Py_TYPE(v.ptr()) != timestamp) return false;
    if (!steal(PyObject_GetAttr(v.ptr(), HV_STR("tzinfo"))).is_none()) return false;
    PyObject *value = PyObject_GetAttr(v.ptr(), HV_STR("value"));
    if (!value) {  // a coarser unit beyond the nanosecond range
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_current();
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(value);
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (x == -1 && PyErr_Occurred()) throw_current();
    ns = (std::int64_t) x;
    return !overflow;
}

// The cells of an added row, by result column.
std::int64_t added_int(const Added &a, int col) {
    switch (col) {
        case L::result_col::DATE: return a.date_ns;
        case L::result_col::PRICE: return a.price;
        case L::result_col::POSITION: return a.position;
        case L::result_col::CASH: return a.cash;
        case L::result_col::HIST_VALUE: return a.hist_value;
        case L::result_col::STOCK_VALUE: return a.stock_value;
        case L::result_col::TOTAL_VALUE: return a.total_value;
        case L::result_col::UNREAL_PROFIT: return a.unreal_profit;
        case L::result_col::PROFIT: return a.profit;
        case L::result_col::HIGHWATERMARK: return a.highwatermark;
        case L::result_col::DRAWDOWN: return a.drawdown;
        default: return 0;
    }
}

// A standard result table whose rows all carry one code and a date.
bool one_code_every_date(const bt::TableView &rv) {
    const bt::ColumnView &sym = rv.cols[L::result_col::SYMBOL], &date = rv.cols[L::result_col::DATE];
    PyObject *first = sym.obj(0);  // row 0: interpolate_impl asks only of a table with rows
    if (!PyUnicode_CheckExact(first)) return false;
    for (Py_ssize_t i = 0; i < rv.nrows; ++i) {
        PyObject *s = sym.obj(i);
        if (date.i64(i) == bt::kNaT || (s != first && (!PyUnicode_CheckExact(s) || PyUnicode_Compare(s, first) != 0)))
            return false;
    }
    return true;
}

// The shares of the lots of a position table.
std::int64_t lots_of(nb::handle df_position) {
    bt::TableView pv;
    if (bt::fast_tables_available() && bt::view_standard_table(df_position, L::kPosition, pv)) {
        std::uint64_t sum = 0;  // wraps like the library's sum; i < nrows, the view's rows
        for (Py_ssize_t i = 0; i < pv.nrows; ++i) sum += (std::uint64_t) pv.cols[L::position_col::QTY].i64(i);
        return (std::int64_t) sum;
    }
    return bt::cell_int64(getattr(py::item(bt::real_table(df_position), "QTY"), "sum")(), bt::CellInt::int_call,
                          "QTY");
}

// The table's own rows as the fill-in reads them: in memory from a standard
// table, through the library otherwise.
struct OwnRows {
    nb::handle df;
    const bt::TableView *view;        // null for a table read through the library
    std::vector<std::int64_t> dates;  // of a table read through the library (a view's are read in it)

    // Rows are read by number i, 0 <= i < size(): the table's rows, as many
    // as the view's nrows (or the library's, which raises past them), and
    // as many as `dates` holds for a table read through the library.
    Py_ssize_t size() const { return view ? view->nrows : (Py_ssize_t) dates.size(); }
    std::int64_t date(Py_ssize_t i) const {
        return view ? view->cols[L::result_col::DATE].i64(i) : dates[(size_t) i];
    }

    nb::object row(Py_ssize_t i) const { return py::item(getattr(df, "iloc"), nb::int_(i)); }
    Added state(Py_ssize_t i) const {
        Added a;
        a.date_ns = date(i);
        if (view) {
            auto v = [&](int col) { return view->cols[(size_t) col].i64(i); };
            a.position = v(L::result_col::POSITION);
            a.avg_price = view->cols[L::result_col::AVG_PRICE].f64(i);
            a.cash = v(L::result_col::CASH);
            a.hist_value = v(L::result_col::HIST_VALUE);
            a.total_value = v(L::result_col::TOTAL_VALUE);
            a.profit = v(L::result_col::PROFIT);
            a.highwatermark = v(L::result_col::HIGHWATERMARK);
            return a;
        }
        nb::object r = row(i);
        a.position = int_cell(r, "POSITION");
        a.avg_price = bt::cell_float(py::item(r, "AVG_PRICE"));
        a.cash = int_cell(r, "CASH");
        a.hist_value = int_cell(r, "HIST_VALUE");
        a.total_value = int_cell(r, "TOTAL_VALUE");
        a.profit = int_cell(r, "PROFIT");
        a.highwatermark = int_cell(r, "HIGHWATERMARK");
        return a;
    }
    std::int64_t price(Py_ssize_t i) const {
        return view ? view->cols[L::result_col::PRICE].i64(i) : int_cell(row(i), "PRICE");
    }
    // int(row[name])
    static std::int64_t int_cell(nb::handle row, const char *name) {
        return bt::cell_int64(py::item(row, name), bt::CellInt::int_call, name);
    }
};

// The adjusted closes of the `wanted` days (ascending, distinct) from the
// price table: the first row of each day; `priced` marks the days found.
void read_closes(Call &c, nb::handle df_price, const std::vector<std::int64_t> &wanted,
                 std::vector<std::int64_t> &close, std::vector<char> &priced) {
    // (wanted has days: the query is asked only for some; a day outside
    // them, most of a long answer, is passed over at once)
    auto take = [&](std::int64_t ns, std::int64_t value) {
        if (ns < wanted.front() || ns > wanted.back()) return;
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), ns);
        if (ns == bt::kNaT || at == wanted.end() || *at != ns) return;
        const size_t k = (size_t) (at - wanted.begin());
        if (!priced[k]) close[k] = value, priced[k] = 1;
    };
    // the usual answer (those columns of those types) is read in memory
    bt::TableView v;
    if (bt::view_columns(df_price, L::kCloses, v)) {
        for (Py_ssize_t i = 0; i < v.nrows; ++i)
            take(v.cols[L::prices_col::DATE].i64(i), v.cols[L::prices_col::CLOSE].i64(i));
        return;
    }
    std::vector<std::int64_t> pdates = bt::date_ns(c, py::item(df_price, "DATE"));
    nb::object column = py::item(df_price, "CLOSE");
    nb::object values = getattr(column, "to_numpy")();
    // a close per date (the answer's rows); k, the place of a day found in
    // `wanted`, is below its end, and close and priced have one per wanted day
    if (bt::dtype_is(values, nb::str("int64"))) {  // 64-bit integers: read as they are
        const std::vector<std::int64_t> ints = bt::int64_items(values);
        bt::require_rows((Py_ssize_t) ints.size(), (Py_ssize_t) pdates.size(), "CLOSE");
        for (size_t i = 0; i < pdates.size(); ++i) take(pdates[i], ints[i]);
        return;
    }
    // any other column: the first cell of each day converted to an int
    std::map<std::int64_t, std::int64_t> close_of;
    nb::object cells = bt::column_cells(column, (Py_ssize_t) pdates.size(), "CLOSE");
    for (size_t i = 0; i < pdates.size(); ++i)
        if (pdates[i] != bt::kNaT && !close_of.count(pdates[i]))
            close_of[pdates[i]] =
                bt::cell_int64(PyList_GET_ITEM(cells.ptr(), (Py_ssize_t) i), bt::CellInt::int_call, "CLOSE");
    for (size_t k = 0; k < wanted.size(); ++k) {
        auto it = close_of.find(wanted[k]);
        if (it != close_of.end()) close[k] = it->second, priced[k] = 1;
    }
}

}  // namespace

std::vector<Py_ssize_t> filled_order(Py_ssize_t z, Py_ssize_t m, const std::vector<Added> &carried,
                                     const std::vector<Py_ssize_t> &carried_from, bool between) {
    const Py_ssize_t nc = (Py_ssize_t) carried.size();
    std::vector<Py_ssize_t> order;
    order.reserve((size_t) (z + m + nc));
    for (Py_ssize_t k = 0; k < z; ++k) order.push_back(k);
    if (!between) {
        for (Py_ssize_t k = 0; k < m + nc; ++k) order.push_back(z + k);
        return order;
    }
    // The own rows as a chain, each carried row linked in right after the
    // row it was made from: a carried row is made from an earlier one (own
    // rows 0..m-1, then carried rows in the order made), so carried_from[j]
    // < m + j and every row is linked in before it is linked to.
    std::vector<Py_ssize_t> next((size_t) (m + nc), -1);
    for (Py_ssize_t k = 0; k + 1 < m; ++k) next[(size_t) k] = k + 1;
    for (Py_ssize_t j = 0; j < nc; ++j) {
        const Py_ssize_t from = carried_from[(size_t) j];
        if (from < 0 || from >= m + j) raise(PyExc_SystemError, "fill-in: a carried row made from no earlier row");
        next[(size_t) (m + j)] = next[(size_t) from];
        next[(size_t) from] = m + j;
    }
    for (Py_ssize_t k = m ? 0 : -1; k >= 0; k = next[(size_t) k]) order.push_back(z + k);
    return order;
}

nb::object symbol_dtype(nb::handle table) {
    if (const bt::held::Result *r = bt::held::result_of(table.ptr())) return r->text_dtype;  // as it will be made
    // (a held table made a pandas table stands for that table)
    return getattr(py::item(bt::real_table(table), "SYMBOL"), "dtype");
}

nb::object joined_symbol_dtype(nb::handle table) {
    nb::object dtype = symbol_dtype(table);
    return bt::joined_text_dtype(bt::is_text_dtype(dtype) ? dtype : nb::none());
}

nb::object build_filled(const bt::TableView &rv, const std::vector<Added> &zeros, const std::vector<Added> &carried,
                        const std::vector<Py_ssize_t> &order, nb::handle symbol, nb::handle text_dtype) {
    const Py_ssize_t z = (Py_ssize_t) zeros.size(), m = rv.nrows, n = (Py_ssize_t) order.size();
    // each k of `order` < z + m + carried.size() (filled_order numbers the rows
    // so): a zero row, own row k - z < m of the view, or a carried row
    auto added = [&](Py_ssize_t k) -> const Added * {
        return k < z ? &zeros[(size_t) k] : k >= z + m ? &carried[(size_t) (k - z - m)] : nullptr;
    };
    bt::TableBuilder tb(L::kResult, n);
    for (int col = 0; col < (int) L::kResultColumns; ++col) {
        const bt::ColumnView *src = m ? &rv.cols[(size_t) col] : nullptr;  // a table without rows has no columns
        switch (L::kResult[col].kind) {
            case L::Kind::int64:
            case L::Kind::date: {
                std::int64_t *dst = tb.int64_col(col);
                for (Py_ssize_t r = 0; r < n; ++r) {
                    const Py_ssize_t k = order[(size_t) r];
                    const Added *a = added(k);
                    dst[r] = a ? added_int(*a, col) : src->i64(k - z);
                }
                break;
            }
            case L::Kind::float64: {
                double *dst = tb.float64_col(col);
                for (Py_ssize_t r = 0; r < n; ++r) {
                    const Py_ssize_t k = order[(size_t) r];
                    const Added *a = added(k);
                    dst[r] = a ? a->avg_price : src->f64(k - z);
                }
                break;
            }
            case L::Kind::text:
                for (Py_ssize_t r = 0; r < n; ++r) {
                    const Py_ssize_t k = order[(size_t) r];
                    tb.set_text(col, r, added(k) ? symbol.ptr() : src->obj(k - z));
                }
                break;
            case L::Kind::flag: break;
        }
    }
    return tb.finish(text_dtype);
}

namespace {

// The table being filled in: its own rows, its one stock code and its first
// day.  A standard table (the layout's columns and types, rows numbered from
// 0, one code, every row dated) is read in memory (`view`); any other table
// through the library.
struct Source {
    OwnRows own;
    nb::object symbol;
    std::int64_t min_ns = 0;  // the first day, of a standard table
    nb::object min_date;      // the smallest DATE as the library gives it, once asked

    // The smallest DATE, as the library gives it.
    nb::handle first_day() {
        if (!min_date.is_valid()) min_date = getattr(py::item(bt::real_table(own.df), "DATE"), "min")();
        return min_date;
    }
    // The rows' dates, ascending (made when first asked).
    const std::vector<std::int64_t> &sorted() {
        if (!sorted_made) {
            sorted_.resize((size_t) own.size());  // i < own.size(), the rows
            for (Py_ssize_t i = 0; i < own.size(); ++i) sorted_[(size_t) i] = own.date(i);
            if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
            sorted_made = true;
        }
        return sorted_;
    }
    std::vector<std::int64_t> sorted_;  // (sorted())
    bool sorted_made = false;
};

// The held result table that `df_result` is, when its rows are days in
// order (each a later day than the row before, at midnight); null otherwise.
const bt::held::Result *held_days(nb::handle df_result) {
    const bt::held::Result *r = bt::held::result_of(df_result.ptr());
    return r && r->n > 0 && r->rows->days_ascending(r->n) ? r : nullptr;
}

// 1. one stock code per table; 2. the code and the first day
Source read_source(Call &c, nb::handle df_result, const bt::TableView *view) {
    Source src{{df_result, view, {}}, {}, 0, {}};
    OwnRows &own = src.own;
    if (view) {  // a standard table with rows (interpolate_impl): row 0, and i < nrows
        src.symbol = nb::borrow(view->cols[L::result_col::SYMBOL].obj(0));
        src.min_ns = own.date(0);
        if (!held_days(df_result))  // (held rows in date order: the first is the earliest)
            for (Py_ssize_t i = 1; i < view->nrows; ++i) src.min_ns = std::min(src.min_ns, own.date(i));
    } else {
        if (py::length(getattr(py::item(df_result, "SYMBOL"), "unique")()) > 1)
            raise(PyExc_ValueError, "not unique symbol");
        src.symbol = py::loc(df_result, nb::int_(0), "SYMBOL");
        nb::object date_col = py::item(df_result, "DATE");
        src.min_date = getattr(date_col, "min")();
        own.dates = bt::date_ns(c, date_col);
    }
    return src;
}

// The days of the list: each element's calendar day, whether it lies before
// the table's first day and whether the table has a row of that day, and the
// days whose close is wanted (before the first day, or missing from the
// table), ascending and distinct.
struct ListDays {
    std::vector<nb::object> objects;  // what _date2dt gave, where it was asked
    std::vector<std::int64_t> days, ns, wanted;
    std::vector<char> earlier, in_table;

    // The element's day as a date object: _date2dt's own, or one made of the day.
    nb::object object(size_t i) const { return objects[i].is_valid() ? objects[i] : bt::date_object(days[i]); }
};

// 3. calendar days of the list; are prices needed (and for which days)?
ListDays list_days(Call &c, nb::handle dates, Source &src) {
    const bool standard = src.own.view != nullptr;
    nb::object to_date = HV_G(c, "_date2dt");
    // the caller's list copied: _date2dt may change it, never this copy of n
    const Py_ssize_t n = PyList_GET_SIZE(dates.ptr());
    nb::list items = nb::borrow<nb::list>(steal(PyList_GetSlice(dates.ptr(), 0, n)));
    ListDays ld;
    ld.objects.resize((size_t) n);
    ld.days.resize((size_t) n);
    ld.ns.resize((size_t) n);
    ld.earlier.resize((size_t) n);
    ld.in_table.resize((size_t) n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle el = PyList_GET_ITEM(items.ptr(), i);
        std::int64_t value_ns = 0;
        const bool known = naive_timestamp_ns(to_date, el, value_ns);
        if (known) {
            ld.days[(size_t) i] = hv::core::civil::floor_div(value_ns, hv::core::civil::kNsPerDay);
        } else {
            ld.objects[(size_t) i] = to_date(el);
            ld.days[(size_t) i] = bt::day_of(ld.objects[(size_t) i], bt::DateRead::toordinal);
        }
        const std::int64_t ns = int_arith([&] { return core::pynum::ns_of_day(ld.days[(size_t) i]); });
        const bool before = known && standard ? value_ns < src.min_ns : py::test(el, src.first_day(), Py_LT);
        ld.ns[(size_t) i] = ns;
        ld.earlier[(size_t) i] = before;
        ld.in_table[(size_t) i] = std::binary_search(src.sorted().begin(), src.sorted().end(), ns);
        if (before || !ld.in_table[(size_t) i]) ld.wanted.push_back(ns);
    }
    std::sort(ld.wanted.begin(), ld.wanted.end());
    ld.wanted.erase(std::unique(ld.wanted.begin(), ld.wanted.end()), ld.wanted.end());
    return ld;
}

// The same for a list of time stamps without a time zone given by their
// nanoseconds, ascending and distinct, the package's own _date2dt bound, and
// a standard table: each element's day is the day of its value, the table's
// rows met in one pass.
ListDays list_days(const std::vector<std::int64_t> &values_ns, Source &src) {
    const std::size_t n = values_ns.size();
    ListDays ld;
    ld.objects.resize(n);
    ld.days.resize(n);
    ld.ns.resize(n);
    ld.earlier.resize(n);
    ld.in_table.resize(n);
    const std::vector<std::int64_t> &sorted = src.sorted();
    auto row = sorted.begin();
    for (std::size_t i = 0; i < n; ++i) {  // i < n: every array above has n entries
        const std::int64_t value_ns = values_ns[i];
        ld.days[i] = hv::core::civil::floor_div(value_ns, hv::core::civil::kNsPerDay);
        const std::int64_t ns = int_arith([&] { return core::pynum::ns_of_day(ld.days[i]); });
        ld.ns[i] = ns;
        ld.earlier[i] = value_ns < src.min_ns;
        while (row != sorted.end() && *row < ns) ++row;
        ld.in_table[i] = row != sorted.end() && *row == ns;
        if (ld.earlier[i] || !ld.in_table[i]) ld.wanted.push_back(ns);
    }
    // the values ascend, and so do their days: wanted is ascending; a day
    // can repeat only where two values fall on it
    ld.wanted.erase(std::unique(ld.wanted.begin(), ld.wanted.end()), ld.wanted.end());
    return ld;
}

// The same for the portfolio's days (`dates`, every one at midnight) and a
// held table whose rows are days in order (`held`, the source's table), every
// day of the table among them and none of them missing between its first
// and its last day: the elements that the walk adds rows for (the days before
// the table's first and those after its last) and the first and the last
// element, which bound the price query.  The elements left out are days of
// the table's rows, which the walk passes over: the walk and the query are
// those of the whole list, at the cost of the rows added.  False, with `ld`
// untouched, for a table with a day of the list missing in between.
bool list_days_around(const HeldDates &dates, const bt::held::Result &held, ListDays &ld) {
    const std::size_t n = dates.size();
    // its first and last row, 0 and held.n - 1 (it has rows: held_days)
    const std::int64_t first = held.rows->row(0).date_ns, last = held.rows->row(held.n - 1).date_ns;
    const std::size_t lo = dates.lower_bound(first), hi = dates.lower_bound(last) + 1;
    // The table's days are among the list's, each once and in order: the
    // list's days from its first to its last are lo..hi - 1, as many as its
    // rows when none is missing (lo < n and hi <= n before dates[] is read).
    if (lo >= n || hi > n || dates[lo] != first || dates[hi - 1] != last || hi - lo != held.n) return false;
    // the elements taken, ascending, each < n: the first, those before the
    // table's first day, those after its last, and the last (hi >= 1, and
    // n - 1 >= hi - 1 >= lo: taken once, after the others)
    std::vector<std::size_t> picked{0};
    for (std::size_t i = 1; i < lo; ++i) picked.push_back(i);
    for (std::size_t i = hi; i < n; ++i) picked.push_back(i);
    if (hi == n && n > 1) picked.push_back(n - 1);
    ListDays out;
    const std::size_t k = picked.size();
    out.objects.resize(k);
    out.days.resize(k);
    out.ns.resize(k);
    out.earlier.resize(k);
    out.in_table.resize(k);
    for (std::size_t j = 0; j < k; ++j) {  // j < k: every array above has k entries; picked[j] < n
        const std::size_t i = picked[j];
        out.days[j] = hv::core::civil::floor_div(dates[i], hv::core::civil::kNsPerDay);
        out.ns[j] = int_arith([&] { return core::pynum::ns_of_day(out.days[j]); });
        out.earlier[j] = i < lo;
        out.in_table[j] = i >= lo && i < hi;
        if (!out.in_table[j]) out.wanted.push_back(out.ns[j]);
    }
    ld = std::move(out);
    return true;
}

// The closes of the wanted days.
struct Closes {
    const std::vector<std::int64_t> &wanted;
    std::vector<std::int64_t> close;
    std::vector<char> priced;

    std::optional<std::int64_t> of(std::int64_t ns) const {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), ns);
        if (at == wanted.end() || *at != ns || !priced[(size_t) (at - wanted.begin())]) return std::nullopt;
        return close[(size_t) (at - wanted.begin())];
    }
};

// 4. one price query over the list's whole span.  A failed query, or an
// answer without one of the days, leaves that day without a price: its
// row carries the price of the row before it (warned below).
Closes query_closes(Call &c, nb::handle symbol, const ListDays &ld) {
    Closes cl{ld.wanted, std::vector<std::int64_t>(ld.wanted.size(), 0), std::vector<char>(ld.wanted.size(), 0)};
    if (ld.wanted.empty()) return cl;
    size_t lo = 0, hi = 0;  // a wanted day comes from an element: ld.ns has at least one
    for (size_t i = 1; i < ld.ns.size(); ++i) {
        if (ld.ns[i] < ld.ns[lo]) lo = i;
        if (ld.ns[i] > ld.ns[hi]) hi = i;
    }
    bt::run_prices::Answer df_price;
    try {
        df_price = bt::run_prices::answer(c, symbol, ld.object(lo), ld.object(hi), /*want_rows=*/true);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    if (df_price.rows) {
        bt::run_prices::closes(*df_price.rows, cl.wanted, cl.close, cl.priced);
    } else if (df_price.table.is_valid() && !df_price.table.is_none()) {
        read_closes(c, df_price.table, cl.wanted, cl.close, cl.priced);
    }
    return cl;
}

// A carried row of day `ns` made from the row before it, `prev`: the price
// and position given, the cash and book value carried, the values worked out.
Added carry(const Added &prev, std::int64_t ns, std::int64_t price, std::int64_t position) {
    Added a;
    a.date_ns = ns;
    a.price = price;
    a.position = position;
    // A holding sold out of the lots has no average price: 0.0.
    if (prev.position != 0 && a.position != 0) {
        const double ratio = (double) a.position / (double) prev.position;
        a.avg_price = prev.avg_price / ratio;
    }
    int_arith([&] {
        a.cash = prev.cash;
        a.hist_value = prev.hist_value;
        a.stock_value = core::pynum::mul(a.price, a.position);
        a.total_value = core::pynum::add(a.cash, a.stock_value);
        a.unreal_profit = core::pynum::sub(a.stock_value, a.hist_value);
        a.profit = core::pynum::add(prev.profit, core::pynum::sub(a.total_value, prev.total_value));
        a.highwatermark = a.total_value > prev.highwatermark ? a.total_value : prev.highwatermark;
        a.drawdown = core::pynum::sub(a.highwatermark, a.total_value);
        return 0;
    });
    return a;
}

// The rows the walk adds.  Rows are numbered own rows 0..m-1, then carried
// rows m, m+1, ... in the order they are made; each carried row is made from
// the row before it.
struct Walk {
    std::vector<Added> zeros, carried;
    std::vector<Py_ssize_t> carried_from;  // the row each carried row was made from
    bool between = false;                  // a carried row lies between two rows of the table
    std::vector<std::int64_t> missing;     // the days without a price
};

// For a day between two rows: the latest row before day `ns`, own or carried
// (-1 when no row lies before it).
Py_ssize_t latest_before(const OwnRows &own, const std::vector<Added> &carried, std::int64_t ns) {
    const Py_ssize_t m = own.size();
    Py_ssize_t from = -1;
    std::int64_t best = 0;
    for (Py_ssize_t k = 0; k < m; ++k) {
        const std::int64_t d = own.date(k);
        if (d != bt::kNaT && d < ns && (from < 0 || d >= best)) from = k, best = d;
    }
    for (size_t j = 0; j < carried.size(); ++j)
        if (carried[j].date_ns < ns && (from < 0 || carried[j].date_ns >= best))
            from = m + (Py_ssize_t) j, best = carried[j].date_ns;
    return from;
}

// 5. the walk
Walk walk(const Source &src, const ListDays &ld, const Closes &closes, nb::handle df_position) {
    const OwnRows &own = src.own;
    const Py_ssize_t m = own.size();
    Walk w;
    std::vector<std::int64_t> added_days;  // the days added by the walk
    auto present = [&](std::size_t i) {  // i < the list's size: in_table and ns have one per element
        return ld.in_table[i] || std::find(added_days.begin(), added_days.end(), ld.ns[i]) != added_days.end();
    };
    // The price of row k, read only when a later day lacks its own.
    auto price_of = [&](Py_ssize_t k) { return k < m ? own.price(k) : w.carried[(size_t) (k - m)].price; };

    // Rows by number: own rows k < m, carried rows m + j with j < carried.size();
    // `tail` and `from` are always such a number (the table has rows: m > 0)
    Py_ssize_t tail = m - 1;        // the table's last row so far
    std::optional<Added> last_own;  // the table's own last row, once read
    std::int64_t lots = 0;          // the shares of the position table
    for (size_t i = 0; i < ld.ns.size(); ++i) {
        const std::int64_t ns = ld.ns[i];
        if (ld.earlier[i]) {
            Added z;
            z.date_ns = ns;
            if (auto price = closes.of(ns))
                z.price = *price;
            else
                z.unpriced = true;  // priced from the zero row before it, once they are in date order
            w.zeros.push_back(z);
            added_days.push_back(ns);
            continue;
        }
        if (present(i)) continue;

        // The row before it: the table's current last row for a later day;
        // for a day between two rows, the latest row before that day.  A day
        // that no row precedes (its element is not before the first DATE,
        // only that DATE's time of day lies after the day's midnight) goes
        // like a later day: carried from the current last row.
        const std::int64_t last_date = tail < m ? own.date(tail) : w.carried[(size_t) (tail - m)].date_ns;
        const Py_ssize_t before = ns > last_date ? -1 : latest_before(own, w.carried, ns);
        Py_ssize_t from = tail;
        Added prev;
        std::int64_t position;
        if (before < 0) {
            if (!last_own) {
                last_own = own.state(m - 1);
                lots = lots_of(df_position);
            }
            prev = tail < m ? *last_own : w.carried[(size_t) (tail - m)];
            position = lots;
            tail = m + (Py_ssize_t) w.carried.size();  // the row made now
        } else {
            w.between = true;
            from = before;
            prev = from < m ? own.state(from) : w.carried[(size_t) (from - m)];
            position = prev.position;  // the lots tell the holding after the table's last day only
        }
        std::int64_t price;
        if (auto close = closes.of(ns)) {
            price = *close;
        } else {
            price = price_of(from);
            w.missing.push_back(ns);
        }
        w.carried.push_back(carry(prev, ns, price, position));
        w.carried_from.push_back(from);
        added_days.push_back(ns);
    }
    return w;
}

// 6. zero rows (the earliest first, whatever the order of the list); a
// day without a price takes the zero row's before it, 0 before the first
// priced day
void price_zero_rows(Walk &w) {
    std::stable_sort(w.zeros.begin(), w.zeros.end(),
                     [](const Added &a, const Added &b) { return a.date_ns < b.date_ns; });
    std::int64_t known = 0;
    for (Added &z : w.zeros) {
        if (z.unpriced) {
            z.price = known;
            w.missing.push_back(z.date_ns);
        }
        known = z.price;
    }
}

}  // namespace

core::ResultRow result_row_of(const Added &a) {
    core::ResultRow r;
    r.date_ns = a.date_ns;
    r.price = a.price;
    r.position = a.position;
    r.avg_price = a.avg_price;
    r.cash = a.cash;
    r.hist_value = a.hist_value;
    r.stock_value = a.stock_value;
    r.total_value = a.total_value;
    r.unreal_profit = a.unreal_profit;
    r.profit = a.profit;
    r.highwatermark = a.highwatermark;
    r.drawdown = a.drawdown;
    return r;
}

namespace {

// The filled table held (held.hpp), the rows as build_filled lays them out:
// the table's rows continued where they are held, when the added rows all
// follow them; else a new store.
nb::object hold_filled(const Source &src, const Walk &w, nb::handle text_dtype) {
    const bt::TableView &rv = *src.own.view;
    const bt::held::Result *own = bt::held::result_of(src.own.df.ptr());
    const Py_ssize_t z = (Py_ssize_t) w.zeros.size(), m = rv.nrows;
    std::shared_ptr<bt::held::ResultRows> rows;
    if (z == 0 && !w.between) {  // the table's rows, then the carried rows in the order made
        rows = own ? bt::continue_rows(*own) : bt::rows_of(rv);
        for (const Added &a : w.carried) rows->append(result_row_of(a), src.symbol.ptr());
    } else {
        const std::vector<Py_ssize_t> order = filled_order(z, m, w.carried, w.carried_from, w.between);
        rows = std::make_shared<bt::held::ResultRows>();
        rows->reserve(order.size());
        for (Py_ssize_t k : order) {  // k < z + m + carried (filled_order); rv of m rows
            if (k < z)
                rows->append(result_row_of(w.zeros[(size_t) k]), src.symbol.ptr());
            else if (k < z + m)
                rows->append(bt::result_row(rv, k - z), rv.cols[L::result_col::SYMBOL].obj(k - z));
            else
                rows->append(result_row_of(w.carried[(size_t) (k - z - m)]), src.symbol.ptr());
        }
    }
    const std::size_t n = (std::size_t) (z + m) + w.carried.size();
    return bt::held::hold(bt::held::Result{rows, n, nb::borrow(text_dtype), nullptr});
}

// The zero rows, the table's own rows and the carried rows, numbered from 0:
// built in memory from a standard table (`held`: kept where it is held, see
// hold_filled), joined by the library otherwise.
nb::object assemble(Call &c, const Source &src, const Walk &w, bool held) {
    nb::handle df_result = src.own.df;
    const Py_ssize_t m = src.own.size();
    const bool nothing_added = w.zeros.empty() && w.carried.empty();
    auto order = [&] { return filled_order((Py_ssize_t) w.zeros.size(), m, w.carried, w.carried_from, w.between); };
    if (src.own.view && (nothing_added || is_result_layout(HV_G(c, "DF_RESULT_INFO")))) {
        // Nothing added: a copy with the table's own text type; added rows
        // give SYMBOL the type that joining them gives (objects, or under
        // string inference the common type of str and the table's own).
        nb::object text_dtype = nb::none();
        if (nothing_added) {
            nb::object dtype = symbol_dtype(df_result);
            if (bt::is_text_dtype(dtype)) text_dtype = dtype;
        } else {
            text_dtype = joined_symbol_dtype(df_result);
        }
        if (held) return hold_filled(src, w, text_dtype);
        return build_filled(*src.own.view, w.zeros, w.carried, order(), src.symbol, text_dtype);
    }
    nb::object table = bt::real_table(df_result);
    // Nothing added: a new table all the same (renumbering copies the table).
    if (nothing_added) return getattr(table, "reset_index")(nb::arg("drop") = true);
    nb::list parts;
    if (!w.zeros.empty()) parts.append(added_table(c, w.zeros, src.symbol));
    parts.append(table);
    if (!w.carried.empty()) parts.append(added_table(c, w.carried, src.symbol));
    nb::object out = getattr(HV_G(c, "pd"), "concat")(parts, nb::arg("ignore_index") = true);
    if (!w.between) return out;
    nb::list taken;
    for (Py_ssize_t k : order()) taken.append(nb::int_(k));
    return getattr(getattr(out, "take")(taken), "reset_index")(nb::arg("drop") = true);
}

// What follows the days of the list: the one price query, the walk, the
// warning of the days without a price and the filled table.
nb::object fill(Call &c, const Source &src, const ListDays &ld, nb::handle df_position, bool held) {
    const Closes closes = query_closes(c, src.symbol, ld);
    Walk w = walk(src, ld, closes, df_position);
    price_zero_rows(w);
    if (!w.missing.empty()) warn_missing_prices(c, src.symbol, w.missing);
    return assemble(c, src, w, held);
}

// A result table that the fill-in reads in memory: the layout's columns and
// types, rows numbered from 0, one code, every row dated.
bool standard_source(nb::handle df_result, bt::TableView &rv) {
    if (!bt::fast_tables_available() || !bt::view_standard_table(df_result, L::kResult, rv) || rv.nrows == 0)
        return false;
    if (const bt::held::Result *r = bt::held::result_of(df_result.ptr()))  // held rows know it
        return r->rows->one_code_every_date(r->n);
    return bt::numbered_from_zero(df_result) && one_code_every_date(rv);
}

nb::object interpolate_impl(Call &c) {
    enum { DF_RESULT, DF_POSITION, DATES };
    bt::TableView rv;
    const bool standard = standard_source(c[DF_RESULT], rv);
    nb::object df_result = standard ? nb::borrow(c[DF_RESULT]) : bt::real_table(c[DF_RESULT]);
    Source src = read_source(c, df_result, standard ? &rv : nullptr);
    const ListDays ld = list_days(c, c[DATES], src);
    return fill(c, src, ld, c[DF_POSITION], /*held=*/false);
}

}  // namespace

void remember_own_date2dt(nb::handle fn) { own_date2dt = fn.inc_ref().ptr(); }

HeldDates::HeldDates(std::vector<std::int64_t> all) : later_(std::move(all)) {}

HeldDates::HeldDates(std::shared_ptr<bt::held::ResultRows> rows, std::size_t p, std::vector<std::int64_t> later)
    : rows_(std::move(rows)), p_(p), later_(std::move(later)), days_only_(1) {}

std::size_t HeldDates::lower_bound(std::int64_t ns) const {
    // the store's rows 0..p-1, then `later`: each ascending, all of `later` after them
    if (p_ > 0 && ns <= (*this)[p_ - 1]) {
        std::size_t lo = 0, hi = p_ - 1;  // the answer lies in lo..hi
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if ((*this)[mid] < ns)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    return p_ + (std::size_t) (std::lower_bound(later_.begin(), later_.end(), ns) - later_.begin());
}

bool HeldDates::days_only() const {
    if (days_only_ < 0)
        days_only_ = std::all_of(later_.begin(), later_.end(), [](std::int64_t ns) {
            return ns != bt::kNaT && ns % hv::core::civil::kNsPerDay == 0;
        });
    return days_only_ == 1;
}

const std::vector<std::int64_t> &HeldDates::all() const {
    if (!rows_) return later_;
    if (all_.size() != size()) {
        all_.resize(size());  // i < size()
        for (std::size_t i = 0; i < size(); ++i) all_[i] = (*this)[i];
    }
    return all_;
}

nb::object fill_in_held(Call &c, nb::handle df_result, nb::handle df_position, const HeldDates &dates) {
    PyObject *to_date = PyDict_GetItemWithError(c.globals, HV_STR("_date2dt"));
    if (!to_date && PyErr_Occurred()) throw_current();
    bt::TableView rv;
    if (to_date != own_date2dt || !standard_source(df_result, rv)) return {};
    Source src = read_source(c, df_result, &rv);
    // The rows that the walk adds where the table's rows are days in order:
    // as many as the days added, however long the list; else the whole list.
    ListDays ld;
    const bt::held::Result *held = held_days(df_result);
    if (!held || !dates.days_only() || !list_days_around(dates, *held, ld)) ld = list_days(dates.all(), src);
    return fill(c, src, ld, df_position, /*held=*/true);
}

const FuncSpec kInterpolate{"interpolate_df_result",
                            kDefLineInBody,
                            nullptr,
                            {any("df_result", "pd.DataFrame"), any("df_position", "pd.DataFrame"),
                             list_("dates", "list[DATE_IN]")},
                            3,
                            "pd.DataFrame",
                            interpolate_impl};

}  // namespace hv::portfolio
