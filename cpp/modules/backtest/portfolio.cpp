// halvik.analysis.stock.backtest.portfolio: the portfolio daily backtest.
//
// The module body (its imports, in order, and its four functions), the
// helpers its functions share, the fill-in of a stock's result table for the
// portfolio's dates and the portfolio total.  The one-day update is in
// portfolio_update.cpp, the whole-period run in portfolio_run.cpp.
#include "portfolio.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/core/pynum.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "frames.hpp"
#include "layout.hpp"

namespace hv::portfolio {

namespace core = hv::core;
namespace L = hv::backtest::layout;

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

std::int64_t day_of_date(nb::handle date) {
    nb::object ordinal = getattr(date, "toordinal")();
    long long o = PyLong_AsLongLong(ordinal.ptr());
    if (o == -1 && PyErr_Occurred()) throw_current();
    return (std::int64_t) o - 719163;  // date(1970, 1, 1).toordinal()
}

std::vector<std::int64_t> int64_values(nb::handle array) {
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_RECORDS_RO) != 0) throw_current();
    std::vector<std::int64_t> out;
    if (view.ndim == 1 && view.itemsize == (Py_ssize_t) sizeof(std::int64_t)) {
        out.resize((size_t) view.shape[0]);
        const char *base = static_cast<const char *>(view.buf);
        for (Py_ssize_t i = 0; i < view.shape[0]; ++i)
            std::memcpy(&out[(size_t) i], base + i * view.strides[0], sizeof(std::int64_t));
    }
    const bool ok = view.ndim == 1 && view.itemsize == (Py_ssize_t) sizeof(std::int64_t);
    PyBuffer_Release(&view);
    if (!ok) raise(PyExc_TypeError, "expected a one-dimensional array of 64-bit items");
    return out;
}

bool is_ns_datetime(nb::handle values) {
    PyObject *dtype = PyObject_GetAttrString(values.ptr(), "dtype");
    if (!dtype) {
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(dtype);
    return py::test(held, nb::str("datetime64[ns]"), Py_EQ);
}

std::vector<std::int64_t> date_ns(Call &c, nb::handle dates) {
    // A column of nanosecond date-times already holds the numbers: read them
    // as they are (what the conversion below would give back unchanged).
    if (is_ns_datetime(dates)) return int64_values(getattr(getattr(dates, "to_numpy")(), "view")("int64"));
    nb::object values = getattr(HV_G(c, "pd"), "to_datetime")(dates);
    nb::object ns = getattr(getattr(getattr(getattr(values, "to_numpy")(), "astype")("datetime64[ns]"), "view")(
                                "int64"),
                            "tolist")();
    std::vector<std::int64_t> out;
    out.reserve((size_t) PyList_GET_SIZE(ns.ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ns.ptr()); ++i) {
        long long v = PyLong_AsLongLong(PyList_GET_ITEM(ns.ptr(), i));
        if (v == -1 && PyErr_Occurred()) throw_current();
        out.push_back((std::int64_t) v);
    }
    return out;
}

std::string day_text(std::int64_t day) { return core::pynum::format_day(day); }

std::string text_of(nb::handle v) {
    nb::object s = steal(PyObject_Str(v.ptr()));
    Py_ssize_t n = 0;
    const char *u = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!u) throw_current();
    return std::string(u, (size_t) n);
}

void warn_and_log(Call &c, nb::handle logger, const std::string &message, const char *category,
                  const std::string &log_line) {
    getattr(HV_G(c, "warnings"), "warn")(nb::str(message.data(), message.size()), c.g(category));
    getattr(logger, "warning")(nb::str(log_line.data(), log_line.size()));
}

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

std::int64_t cell_int(nb::handle v) {
    nb::object i = steal(PyNumber_Long(v.ptr()));
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw_current();
    if (overflow) raise(PyExc_OverflowError, "Python int too large to convert to C long");
    return (std::int64_t) x;
}

namespace {

double cell_float(nb::handle v) {
    double x = PyFloat_AsDouble(v.ptr());
    if (x == -1.0 && PyErr_Occurred()) throw_current();
    return x;
}

// An array whose items are 64-bit integers.
bool is_int64_array(nb::handle v, nb::handle int64_name) {
    PyObject *dtype = PyObject_GetAttrString(v.ptr(), "dtype");
    if (!dtype) {
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(dtype);
    return py::test(held, int64_name, Py_EQ);
}

template <class F>
auto int_arith(F f) {
    try {
        return f();
    } catch (const core::pynum::OverflowError &e) {
        raise(PyExc_OverflowError, e.what());
    }
}

// ---------------------------------------------------------------------------
// interpolate_df_result
// ---------------------------------------------------------------------------

// One added row: a zero row ahead of the table or a carried row.
struct Added {
    std::int64_t date_ns = 0;
    std::int64_t price = 0, position = 0, cash = 0, hist_value = 0, stock_value = 0, total_value = 0,
                 unreal_profit = 0, profit = 0, highwatermark = 0, drawdown = 0;
    double avg_price = 0.0;
    bool unpriced = false;  // a zero row whose day has no price yet
};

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
    std::string message = kMissingPriceText + text_of(symbol) + " (";
    for (size_t i = 0; i < days_ns.size(); ++i) {
        if (i) message += ", ";
        message += day_text(core::pynum::day_of_ns(days_ns[i]));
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

// datetime.date of a day number (what _date2dt gives for that day).
nb::object date_of_day(std::int64_t day) {
    static PyObject *from_ordinal = getattr(getattr(import("datetime"), "date"), "fromordinal").release().ptr();
    return nb::handle(from_ordinal)(day + 719163);
}

// Whether the records of the layout list `info` (DF_RESULT_INFO as the
// module's name holds it) have the types of the result layout, so that rows
// made from them equal rows built in memory.
bool is_result_layout(nb::handle info) {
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
    PyObject *first = sym.obj(0);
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
        std::uint64_t sum = 0;  // wraps like the library's sum
        for (Py_ssize_t i = 0; i < pv.nrows; ++i) sum += (std::uint64_t) pv.cols[L::position_col::QTY].i64(i);
        return (std::int64_t) sum;
    }
    return cell_int(getattr(py::item(df_position, "QTY"), "sum")());
}

// The table's own rows as the fill-in reads them: in memory from a standard
// table, through the library otherwise.
struct OwnRows {
    nb::handle df;
    const bt::TableView *view;  // null for a table read through the library
    std::vector<std::int64_t> dates;

    nb::object row(Py_ssize_t i) const { return py::item(getattr(df, "iloc"), nb::int_(i)); }
    Added state(Py_ssize_t i) const {
        Added a;
        a.date_ns = dates[(size_t) i];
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
        a.position = cell_int(py::item(r, "POSITION"));
        a.avg_price = cell_float(py::item(r, "AVG_PRICE"));
        a.cash = cell_int(py::item(r, "CASH"));
        a.hist_value = cell_int(py::item(r, "HIST_VALUE"));
        a.total_value = cell_int(py::item(r, "TOTAL_VALUE"));
        a.profit = cell_int(py::item(r, "PROFIT"));
        a.highwatermark = cell_int(py::item(r, "HIGHWATERMARK"));
        return a;
    }
    std::int64_t price(Py_ssize_t i) const {
        return view ? view->cols[L::result_col::PRICE].i64(i) : cell_int(py::item(row(i), "PRICE"));
    }
};

// The adjusted closes of the `wanted` days (ascending, distinct) from the
// price table: the first row of each day; `priced` marks the days found.
void read_closes(Call &c, nb::handle df_price, const std::vector<std::int64_t> &wanted,
                 std::vector<std::int64_t> &close, std::vector<char> &priced) {
    std::vector<std::int64_t> pdates = date_ns(c, py::item(df_price, "DATE"));
    nb::object column = py::item(df_price, "CLOSE");
    nb::object values = getattr(column, "to_numpy")();
    if (is_int64_array(values, nb::str("int64"))) {  // 64-bit integers: read as they are
        const std::vector<std::int64_t> ints = int64_values(values);
        for (size_t i = 0; i < pdates.size(); ++i) {
            const auto at = std::lower_bound(wanted.begin(), wanted.end(), pdates[i]);
            if (pdates[i] == bt::kNaT || at == wanted.end() || *at != pdates[i]) continue;
            const size_t k = (size_t) (at - wanted.begin());
            if (!priced[k]) close[k] = ints[i], priced[k] = 1;
        }
        return;
    }
    // any other column: the first cell of each day converted to an int
    std::map<std::int64_t, std::int64_t> close_of;
    nb::object cells = getattr(column, "tolist")();
    for (size_t i = 0; i < pdates.size(); ++i)
        if (pdates[i] != bt::kNaT && !close_of.count(pdates[i]))
            close_of[pdates[i]] = cell_int(PyList_GET_ITEM(cells.ptr(), (Py_ssize_t) i));
    for (size_t k = 0; k < wanted.size(); ++k) {
        auto it = close_of.find(wanted[k]);
        if (it != close_of.end()) close[k] = it->second, priced[k] = 1;
    }
}

// The order of the filled table's rows, by combined number: zero rows 0..z-1,
// the table's own rows z..z+m-1, carried rows z+m.. in the order made.  A day
// between two rows goes right after the row it was made from (rows made from
// the same row in date order), so the table stays in date order.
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
    std::vector<std::vector<Py_ssize_t>> next((size_t) (m + nc));
    for (Py_ssize_t j = 0; j < nc; ++j) next[(size_t) carried_from[(size_t) j]].push_back(m + j);
    for (auto &v : next)
        std::stable_sort(v.begin(), v.end(), [&](Py_ssize_t a, Py_ssize_t b) {
            return carried[(size_t) (a - m)].date_ns < carried[(size_t) (b - m)].date_ns;
        });
    std::vector<Py_ssize_t> stack;
    for (Py_ssize_t k = m - 1; k >= 0; --k) stack.push_back(k);
    while (!stack.empty()) {
        const Py_ssize_t k = stack.back();
        stack.pop_back();
        order.push_back(z + k);
        const auto &after = next[(size_t) k];
        for (auto it = after.rbegin(); it != after.rend(); ++it) stack.push_back(*it);
    }
    return order;
}

// The filled table built in memory from a standard table (of any number of
// rows), its rows in `order`; SYMBOL of the added rows is `symbol`.
nb::object build_filled(const bt::TableView &rv, const std::vector<Added> &zeros, const std::vector<Added> &carried,
                        const std::vector<Py_ssize_t> &order, nb::handle symbol, nb::handle text_dtype) {
    const Py_ssize_t z = (Py_ssize_t) zeros.size(), m = rv.nrows, n = (Py_ssize_t) order.size();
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

nb::object interpolate_impl(Call &c) {
    nb::handle df_result = c[0], df_position = c[1], dates = c[2];

    // A standard table (the layout's columns and types, rows numbered from 0,
    // one code, every row dated) is read, and the filled table built, in
    // memory; any other table goes through the library.
    bt::TableView rv;
    const bool standard = bt::fast_tables_available() && bt::view_standard_table(df_result, L::kResult, rv) &&
                          rv.nrows > 0 && bt::numbered_from_zero(df_result) && one_code_every_date(rv);
    OwnRows own{df_result, standard ? &rv : nullptr, {}};

    // 1. one stock code per table; 2. the code and the first day
    nb::object symbol, min_date;
    std::int64_t min_ns = 0;
    if (standard) {
        symbol = nb::borrow(rv.cols[L::result_col::SYMBOL].obj(0));
        own.dates.resize((size_t) rv.nrows);
        for (Py_ssize_t i = 0; i < rv.nrows; ++i) own.dates[(size_t) i] = rv.cols[L::result_col::DATE].i64(i);
        min_ns = *std::min_element(own.dates.begin(), own.dates.end());
    } else {
        if (py::length(getattr(py::item(df_result, "SYMBOL"), "unique")()) > 1)
            raise(PyExc_ValueError, "not unique symbol");
        symbol = py::loc(df_result, nb::int_(0), "SYMBOL");
        nb::object date_col = py::item(df_result, "DATE");
        min_date = getattr(date_col, "min")();
        own.dates = date_ns(c, date_col);
    }
    auto first_day = [&]() -> nb::handle {  // the smallest DATE, as the library gives it
        if (!min_date.is_valid()) min_date = getattr(py::item(df_result, "DATE"), "min")();
        return min_date;
    };
    std::vector<std::int64_t> own_sorted = own.dates;
    std::sort(own_sorted.begin(), own_sorted.end());
    std::vector<std::int64_t> added_days;  // the days added by the walk
    auto present = [&](std::int64_t ns) {
        return std::binary_search(own_sorted.begin(), own_sorted.end(), ns) ||
               std::find(added_days.begin(), added_days.end(), ns) != added_days.end();
    };

    // 3. calendar days of the list; are prices needed (and for which days)?
    nb::object to_date = HV_G(c, "_date2dt");
    const Py_ssize_t n = PyList_GET_SIZE(dates.ptr());
    nb::list items = nb::borrow<nb::list>(steal(PyList_GetSlice(dates.ptr(), 0, n)));
    std::vector<nb::object> day_objects((size_t) n);  // what _date2dt gave, where it was asked
    std::vector<std::int64_t> days((size_t) n), day_ns((size_t) n), wanted;
    std::vector<char> earlier((size_t) n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle el = PyList_GET_ITEM(items.ptr(), i);
        std::int64_t value_ns = 0;
        const bool known = naive_timestamp_ns(to_date, el, value_ns);
        if (known) {
            days[(size_t) i] = hv::core::civil::floor_div(value_ns, hv::core::civil::kNsPerDay);
        } else {
            day_objects[(size_t) i] = to_date(el);
            days[(size_t) i] = day_of_date(day_objects[(size_t) i]);
        }
        const std::int64_t ns = int_arith([&] { return core::pynum::ns_of_day(days[(size_t) i]); });
        const bool before = known && standard ? value_ns < min_ns : py::test(el, first_day(), Py_LT);
        day_ns[(size_t) i] = ns;
        earlier[(size_t) i] = before;
        if (before || !std::binary_search(own_sorted.begin(), own_sorted.end(), ns)) wanted.push_back(ns);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    // 4. one price query over the list's whole span.  A failed query, or an
    // answer without one of the days, leaves that day without a price: its
    // row carries the price of the row before it (warned below).
    std::vector<std::int64_t> close(wanted.size(), 0);
    std::vector<char> priced(wanted.size(), 0);
    if (!wanted.empty()) {
        size_t lo = 0, hi = 0;
        for (size_t i = 1; i < day_ns.size(); ++i) {
            if (day_ns[i] < day_ns[lo]) lo = i;
            if (day_ns[i] > day_ns[hi]) hi = i;
        }
        auto day_object = [&](size_t i) {
            return day_objects[i].is_valid() ? day_objects[i] : date_of_day(days[i]);
        };
        nb::object df_price;
        try {
            df_price = HV_G(c, "daily_stock")(symbol, day_object(lo), day_object(hi));
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
        if (df_price.is_valid() && !df_price.is_none()) read_closes(c, df_price, wanted, close, priced);
    }
    auto close_of = [&](std::int64_t ns) -> std::optional<std::int64_t> {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), ns);
        if (at == wanted.end() || *at != ns || !priced[(size_t) (at - wanted.begin())]) return std::nullopt;
        return close[(size_t) (at - wanted.begin())];
    };
    std::vector<std::int64_t> missing;  // the days without a price

    // Rows are numbered own rows 0..m-1, then carried rows m, m+1, ... in the
    // order they are made; each carried row is made from the row before it.
    const Py_ssize_t m = (Py_ssize_t) own.dates.size();
    // The price of row k, read only when a later day lacks its own.
    auto price_of = [&](Py_ssize_t k, const std::vector<Added> &carried) {
        return k < m ? own.price(k) : carried[(size_t) (k - m)].price;
    };

    // 5. the walk
    std::vector<Added> zeros, carried;
    std::vector<Py_ssize_t> carried_from;  // the row each carried row was made from
    bool between = false;                  // a carried row lies between two rows of the table
    Py_ssize_t tail = m - 1;               // the table's last row so far
    std::optional<Added> last_own;         // the table's own last row, once read
    std::int64_t lots = 0;                 // the shares of the position table
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::int64_t ns = day_ns[(size_t) i];
        if (earlier[(size_t) i]) {
            Added z;
            z.date_ns = ns;
            if (auto price = close_of(ns))
                z.price = *price;
            else
                z.unpriced = true;  // priced from the zero row before it, once they are in date order
            zeros.push_back(z);
            added_days.push_back(ns);
            continue;
        }
        if (present(ns)) continue;

        // The row before it: the table's current last row for a later day;
        // for a day between two rows, the latest row before that day.
        const std::int64_t last_date = tail < m ? own.dates[(size_t) tail] : carried[(size_t) (tail - m)].date_ns;
        Py_ssize_t from = tail;
        Added prev;
        std::int64_t position;
        if (ns > last_date) {
            if (!last_own) {
                last_own = own.state(m - 1);
                lots = lots_of(df_position);
            }
            prev = tail < m ? *last_own : carried[(size_t) (tail - m)];
            position = lots;
            tail = m + (Py_ssize_t) carried.size();  // the row made now
        } else {
            between = true;
            from = -1;
            std::int64_t best = 0;
            for (Py_ssize_t k = 0; k < m; ++k)
                if (own.dates[(size_t) k] != bt::kNaT && own.dates[(size_t) k] < ns &&
                    (from < 0 || own.dates[(size_t) k] >= best))
                    from = k, best = own.dates[(size_t) k];
            for (size_t j = 0; j < carried.size(); ++j)
                if (carried[j].date_ns < ns && (from < 0 || carried[j].date_ns >= best))
                    from = m + (Py_ssize_t) j, best = carried[j].date_ns;
            prev = from < m ? own.state(from) : carried[(size_t) (from - m)];
            position = prev.position;  // the lots tell the holding after the table's last day only
        }
        Added a;
        a.date_ns = ns;
        if (auto price = close_of(ns)) {
            a.price = *price;
        } else {
            a.price = price_of(from, carried);
            missing.push_back(ns);
        }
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
        carried.push_back(a);
        carried_from.push_back(from);
        added_days.push_back(ns);
    }

    // 6. zero rows (the earliest first, whatever the order of the list); a
    // day without a price takes the zero row's before it, 0 before the first
    // priced day
    std::stable_sort(zeros.begin(), zeros.end(),
                     [](const Added &a, const Added &b) { return a.date_ns < b.date_ns; });
    std::int64_t known = 0;
    for (Added &z : zeros) {
        if (z.unpriced) {
            z.price = known;
            missing.push_back(z.date_ns);
        }
        known = z.price;
    }
    if (!missing.empty()) warn_missing_prices(c, symbol, missing);

    // The zero rows, the table's own rows and the carried rows, numbered from 0.
    const bool nothing_added = zeros.empty() && carried.empty();
    const std::vector<Py_ssize_t> order = filled_order((Py_ssize_t) zeros.size(), m, carried, carried_from, between);
    if (standard && (nothing_added || is_result_layout(HV_G(c, "DF_RESULT_INFO")))) {
        // Nothing added: a copy with the table's own text type; added rows
        // make SYMBOL a column of objects, as joining them does.
        nb::object text_dtype = nb::none();
        if (nothing_added) {
            nb::object dtype = getattr(py::item(df_result, "SYMBOL"), "dtype");
            if (bt::is_python_string_dtype(dtype)) text_dtype = dtype;
        }
        return build_filled(rv, zeros, carried, order, symbol, text_dtype);
    }
    // Nothing added: a new table all the same (renumbering copies the table).
    if (nothing_added) return getattr(df_result, "reset_index")(nb::arg("drop") = true);
    nb::list parts;
    if (!zeros.empty()) parts.append(added_table(c, zeros, symbol));
    parts.append(df_result);
    if (!carried.empty()) parts.append(added_table(c, carried, symbol));
    nb::object out = getattr(HV_G(c, "pd"), "concat")(parts, nb::arg("ignore_index") = true);
    if (!between) return out;
    nb::list taken;
    for (Py_ssize_t k : order) taken.append(nb::int_(k));
    return getattr(getattr(out, "take")(taken), "reset_index")(nb::arg("drop") = true);
}

// ---------------------------------------------------------------------------
// calc_df_result_total
// ---------------------------------------------------------------------------

const char *const kTotalDoc =
    "복수 종목의 백테스트 결과 데이터프레임의 성과를 합산하는 함수\n"
    "\n"
    "    :param dict[str, pd.DataFrame] dict_df_result: 복수 종목의 백테스트 결과 데이터프레임 딕셔너리\n"
    "    :param int init_cash: 초기 현금\n"
    "    :return pd.DataFrame: 합산된 백테스트 결과 데이터프레임\n"
    "    ";

const char *const kTotalCols[] = {"POSITION",    "FEE",         "TRADE_TAX",   "SLIPPAGE",
                                  "CASHFLOW",    "CASH",        "HIST_VALUE",  "STOCK_VALUE",
                                  "TOTAL_VALUE", "REAL_PROFIT", "UNREAL_PROFIT", "PROFIT"};

// The running maximum of the initial cash followed by the TOTAL_VALUE of
// every row, without its first item: the high-water mark of each row.
nb::object running_high(nb::handle np, nb::handle init_cash, nb::handle total_value) {
    nb::list total_values;
    total_values.append(init_cash);
    nb::object tv = getattr(total_value, "tolist")();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tv.ptr()); ++i)
        total_values.append(nb::handle(PyList_GET_ITEM(tv.ptr(), i)));
    nb::object running = getattr(getattr(np, "maximum"), "accumulate")(getattr(np, "array")(total_values));
    return py::item(running, steal(PySlice_New(nb::int_(1).ptr(), nullptr, nullptr)));
}

// Whether the layout's records hold DATE as nanosecond date-times and every
// computed column of the total as a 64-bit integer.
bool record_holds_sums(nb::handle record, nb::handle int64_name) {
    nb::object fields = getattr(record, "fields");
    if (fields.is_none()) return false;
    auto field_is = [&](const char *name, nb::handle type_name) {
        PyObject *f = PyObject_GetItem(fields.ptr(), nb::str(name).ptr());
        if (!f) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_current();
            PyErr_Clear();
            return false;
        }
        nb::object held = nb::steal(f);
        return PyTuple_Check(f) && PyTuple_GET_SIZE(f) >= 1 && py::test(PyTuple_GET_ITEM(f, 0), type_name, Py_EQ);
    };
    if (!field_is("DATE", nb::str("datetime64[ns]"))) return false;
    for (const char *col : kTotalCols)
        if (!field_is(col, int64_name)) return false;
    return field_is("HIGHWATERMARK", int64_name) && field_is("DRAWDOWN", int64_name);
}

// The total of standard stock tables that share one ascending DATE column
// (what the daily update hands over: every table filled for every date),
// summed row by row in memory; an invalid object for any other tables.
// Sums wrap as the library's 64-bit sums do.
nb::object standard_total(Call &c, const std::vector<nb::object> &tables, std::int64_t cash) {
    if (tables.empty() || !bt::fast_tables_available()) return {};
    std::vector<std::unique_ptr<bt::TableView>> views;
    for (const nb::object &t : tables) {
        views.push_back(std::make_unique<bt::TableView>());
        if (!bt::view_standard_table(t, L::kResult, *views.back())) return {};
    }
    const bt::TableView &first = *views.front();
    const Py_ssize_t n = first.nrows;
    const bt::ColumnView &date = first.cols[L::result_col::DATE];
    if (n == 0 || date.i64(0) == bt::kNaT) return {};
    for (Py_ssize_t i = 1; i < n; ++i)
        if (date.i64(i - 1) >= date.i64(i)) return {};
    for (const auto &v : views) {
        if (v->nrows != n) return {};
        for (Py_ssize_t i = 0; i < n; ++i)
            if (v->cols[L::result_col::DATE].i64(i) != date.i64(i)) return {};
    }
    if (!is_result_layout(HV_G(c, "DF_RESULT_INFO"))) return {};

    bt::TableBuilder tb(L::kResult, n);
    std::int64_t *dates = tb.int64_col(L::result_col::DATE);
    for (Py_ssize_t i = 0; i < n; ++i) dates[i] = date.i64(i);
    nb::str total_symbol("TOTAL");
    for (Py_ssize_t i = 0; i < n; ++i) tb.set_text(L::result_col::SYMBOL, i, total_symbol.ptr());
    for (int col : {L::result_col::PRICE, L::result_col::ORDER, L::result_col::QTY, L::result_col::TRADE_PRICE}) std::fill_n(tb.int64_col(col), n, 0);
    std::fill_n(tb.float64_col(L::result_col::AVG_PRICE), n, 0.0);
    for (int col : {L::result_col::POSITION, L::result_col::FEE, L::result_col::TRADE_TAX, L::result_col::SLIPPAGE, L::result_col::CASHFLOW, L::result_col::CASH,
                    L::result_col::HIST_VALUE, L::result_col::STOCK_VALUE, L::result_col::TOTAL_VALUE, L::result_col::REAL_PROFIT, L::result_col::UNREAL_PROFIT,
                    L::result_col::PROFIT}) {
        std::vector<std::uint64_t> sum((size_t) n, 0);
        for (const auto &v : views)
            for (Py_ssize_t i = 0; i < n; ++i) sum[(size_t) i] += (std::uint64_t) v->cols[(size_t) col].i64(i);
        // 7. the initial cash
        if (col == L::result_col::CASH || col == L::result_col::TOTAL_VALUE)
            for (auto &s : sum) s += (std::uint64_t) cash;
        std::int64_t *dst = tb.int64_col(col);
        for (Py_ssize_t i = 0; i < n; ++i) dst[i] = (std::int64_t) sum[(size_t) i];
    }
    // 8./9. high-water mark from the initial cash on, and drawdown
    const std::int64_t *tv = tb.int64_col(L::result_col::TOTAL_VALUE);
    std::int64_t *hwm = tb.int64_col(L::result_col::HIGHWATERMARK), *dd = tb.int64_col(L::result_col::DRAWDOWN);
    std::int64_t high = cash;
    for (Py_ssize_t i = 0; i < n; ++i) {
        high = std::max(high, tv[i]);
        hwm[i] = high;
        dd[i] = (std::int64_t) ((std::uint64_t) high - (std::uint64_t) tv[i]);
    }
    return tb.finish(nb::none());
}

nb::object total_impl(Call &c) {
    nb::handle init_cash = c[1];
    const std::int64_t cash = c.i64(1);  // the sums are 64-bit columns: an initial cash beyond them is refused by name
    // 1. the stock tables
    nb::dict stocks = nb::borrow<nb::dict>(steal(PyDict_Copy(c[0].ptr())));
    if (PyDict_Contains(stocks.ptr(), nb::str("TOTAL").ptr()) == 1) PyDict_DelItemString(stocks.ptr(), "TOTAL");
    std::vector<nb::object> tables;
    for (auto [k, v] : stocks) tables.push_back(nb::borrow(v));
    if (nb::object total = standard_total(c, tables, cash); total.is_valid()) return total;

    // 2. the distinct dates, ascending.  The usual portfolio (every stock
    // table filled for every portfolio date) has one and the same ascending
    // DATE column in every table: then that column is the list of dates, and
    // each summed column adds up row by row (below).
    bool same_dates = !tables.empty();
    std::vector<std::int64_t> first_ns;
    for (size_t k = 0; k < tables.size() && same_dates; ++k) {
        nb::object col = py::item(tables[k], "DATE");
        if (!is_ns_datetime(col)) {
            same_dates = false;
            break;
        }
        std::vector<std::int64_t> ns = int64_values(getattr(getattr(col, "to_numpy")(), "view")("int64"));
        if (k == 0) {
            same_dates = !ns.empty() && ns[0] != bt::kNaT;
            for (size_t i = 1; i < ns.size() && same_dates; ++i) same_dates = ns[i - 1] < ns[i];
            first_ns = std::move(ns);
        } else {
            same_dates = ns == first_ns;
        }
    }
    nb::object dates;
    if (same_dates) {
        dates = getattr(getattr(py::item(tables[0], "DATE"), "to_numpy")(), "copy")();
    } else {
        nb::list all_dates;
        for (const nb::object &t : tables) {
            nb::object l = getattr(py::item(t, "DATE"), "tolist")();
            check(PyList_SetSlice(all_dates.ptr(), PyList_GET_SIZE(all_dates.ptr()),
                                  PyList_GET_SIZE(all_dates.ptr()), l.ptr()));
        }
        nb::handle builtins = builtins_dict();
        dates = nb::borrow(PyDict_GetItemString(builtins.ptr(), "sorted"))(
            nb::borrow(PyDict_GetItemString(builtins.ptr(), "set"))(all_dates));
    }

    nb::object np = HV_G(c, "np"), pd = HV_G(c, "pd");
    nb::object record = getattr(np, "dtype")(HV_G(c, "DF_RESULT_INFO"));
    nb::object zeros = getattr(np, "zeros")(py::length(dates), nb::arg("dtype") = record);
    nb::str int64_name("int64");

    // The usual portfolio: with one DATE column for all tables and 64-bit
    // integer columns, matching by date is matching row by row, and each sum
    // is the plain sum of the columns.  When the layout's records also hold
    // DATE and the computed columns in those types, the records are filled
    // first and the table is made once (the same table as below).
    if (same_dates) {
        std::vector<nb::object> sums;
        for (const char *col : kTotalCols) {
            nb::object acc;
            for (size_t k = 0; k < tables.size(); ++k) {
                nb::object v = getattr(py::item(tables[k], col), "to_numpy")();
                if (!is_int64_array(v, int64_name)) {
                    acc = nb::object();
                    break;
                }
                acc = acc.is_valid() ? steal(PyNumber_InPlaceAdd(acc.ptr(), v.ptr())) : getattr(v, "copy")();
            }
            if (!acc.is_valid()) break;
            sums.push_back(std::move(acc));
        }
        if (sums.size() == std::size(kTotalCols) && record_holds_sums(record, int64_name)) {
            for (size_t i = 0; i < sums.size(); ++i) {
                const std::string col = kTotalCols[i];
                // 7. the initial cash
                if (col == "CASH" || col == "TOTAL_VALUE") sums[i] = steal(PyNumber_Add(sums[i].ptr(), init_cash.ptr()));
                setitem(zeros, kTotalCols[i], sums[i]);
            }
            // 8./9. high-water mark from the initial cash on, and drawdown
            nb::object tv = py::item(zeros, "TOTAL_VALUE");
            nb::object hwm = running_high(np, init_cash, tv);
            setitem(zeros, "HIGHWATERMARK", hwm);
            setitem(zeros, "DRAWDOWN", hwm - tv);
            setitem(zeros, "DATE", dates);
            nb::object total = getattr(pd, "DataFrame")(zeros);
            setitem(total, "SYMBOL", nb::str("TOTAL"));
            return total;
        }
    }

    // 3./4. zero-filled rows, SYMBOL "TOTAL", DATE the dates
    nb::object total = getattr(pd, "DataFrame")(zeros);
    setitem(total, "SYMBOL", nb::str("TOTAL"));
    setitem(total, "DATE", dates);
    if (tables.empty()) raise(PyExc_TypeError, "reduce() of empty iterable with no initial value");

    // 5. each summed column, matched by date; a missing date adds 0.  The
    // sum covers every date of the tables, so putting it in the order of
    // `dates` loses nothing and keeps its type.
    nb::object dates_index = getattr(pd, "Index")(dates);
    std::vector<nb::object> date_index;
    for (const nb::object &t : tables) date_index.push_back(py::item(t, "DATE"));
    for (const char *col : kTotalCols) {
        nb::object acc;
        for (size_t k = 0; k < tables.size(); ++k) {
            nb::object s = getattr(py::item(tables[k], col), "set_axis")(date_index[k]);
            acc = acc.is_valid() ? getattr(acc, "add")(s, nb::arg("fill_value") = 0) : s;
        }
        // 6. rows in ascending date order, numbered 0..n-1
        setitem(total, col, getattr(getattr(acc, "reindex")(dates_index), "to_numpy")());
    }
    // 7. the initial cash
    setitem(total, "CASH", py::item(total, "CASH") + init_cash);
    setitem(total, "TOTAL_VALUE", py::item(total, "TOTAL_VALUE") + init_cash);
    // 8. high-water mark from the initial cash on
    setitem(total, "HIGHWATERMARK", running_high(np, init_cash, py::item(total, "TOTAL_VALUE")));
    // 9. drawdown
    setitem(total, "DRAWDOWN", py::item(total, "HIGHWATERMARK") - py::item(total, "TOTAL_VALUE"));
    return total;
}

// ---------------------------------------------------------------------------
// The module body
// ---------------------------------------------------------------------------

void body(Body &b) {
    b.at(1).set("__all__", str_list({"backtest_stock_port_daily", "backtest_update_stock_port_daily"}));

    b.at(3).import_as("datetime", "dt");
    b.at(4).import_as("inspect", "inspect");
    b.at(5).import_as("logging", "logging");
    b.at(6).import_as("warnings", "warnings");
    b.at(7).from_import("collections", {"Counter"});
    b.at(8).from_import("copy", {"copy"});
    b.at(9).from_import("functools", {"reduce"});
    b.at(10).from_import("typing", {"Callable", "Optional", "Union", "cast", "Iterable", "Any"});

    b.at(12).import_as("numpy", "np");
    b.at(13).import_as("pandas", "pd");

    b.at(15).from_import("halvik._utils", {"_date2dt", "_get_stock_symbols"});
    own_date2dt = b.get("_date2dt").release().ptr();
    b.at(16).from_import("halvik.data.stock.daily", {"daily_stock"});
    b.at(17).from_import("halvik.types", {"DATE_IN", "HalvikDuplicatedSymbolInPort", "HalvikInvalidSymbol",
                                          "HalvikNotAllowLoan", "HalvikNotTradingDay", "HalvikMissingPrice"});
    b.at(24).from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype", "is_string_dtype"});

    b.at(26).import_star("halvik.analysis.stock.backtest.fixvals");
    b.at(27).import_star("halvik.analysis.stock.backtest.splitmerge");
    b.at(28).from_import("halvik.analysis.stock.backtest.log", {"get_logger"});
    b.at(29).import_star("halvik.analysis.stock.backtest.solobook");
    b.at(30).from_import("halvik.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});

    b.at(kInterpolate.line).def(kInterpolate);
    b.at(kTotal.line).def(kTotal);
    b.at(kUpdate.line).def(kUpdate);
    b.at(kRun.line).def(kRun);
}

ModuleSpec kModule{"portfolio", "halvik.analysis.stock.backtest.portfolio",
                   "halvik/analysis/stock/backtest/portfolio", nullptr, body};

}  // namespace

namespace {

// The zero "TOTAL" row of a day as a one-row table, from the layout's records.
nb::object zero_total_row(Call &c, std::int64_t day, nb::handle cash) {
    nb::object np = HV_G(c, "np");
    nb::object arr = layout_records(c, 1);
    nb::list ns, amount;
    ns.append(nb::int_(int_arith([&] { return core::pynum::ns_of_day(day); })));
    amount.append(cash);
    setitem(arr, "DATE", getattr(getattr(np, "array")(ns, "int64"), "view")("datetime64[ns]"));
    for (const char *col : {"CASH", "TOTAL_VALUE", "HIGHWATERMARK"})
        setitem(arr, col, getattr(np, "array")(amount, "int64"));
    nb::object row = getattr(HV_G(c, "pd"), "DataFrame")(arr);
    setitem(row, "SYMBOL", nb::str("TOTAL"));
    return row;
}

}  // namespace

nb::object total_with_zero_row(Call &c, nb::handle earlier, std::int64_t day, nb::handle cash) {
    // A standard earlier table (or none) gets the row in memory: the rows
    // joined as the library joins them, SYMBOL a column of objects.
    bt::TableView ev;
    int overflow = 0;
    const long long amount = PyLong_AsLongLongAndOverflow(cash.ptr(), &overflow);
    if (amount == -1 && PyErr_Occurred()) throw_current();
    if (!overflow && bt::fast_tables_available() &&
        (!earlier.is_valid() || bt::view_standard_table(earlier, L::kResult, ev)) &&
        is_result_layout(HV_G(c, "DF_RESULT_INFO"))) {
        Added row;
        row.date_ns = int_arith([&] { return core::pynum::ns_of_day(day); });
        row.cash = row.total_value = row.highwatermark = (std::int64_t) amount;
        const std::vector<Added> rows{row};
        return build_filled(ev, {}, rows, filled_order(0, ev.nrows, rows, {}, false), nb::str("TOTAL"), nb::none());
    }
    nb::object one = zero_total_row(c, day, cash);
    nb::object total = one;
    if (earlier.is_valid()) {
        nb::list parts;
        parts.append(earlier);
        parts.append(one);
        total = getattr(HV_G(c, "pd"), "concat")(parts);
    }
    return getattr(total, "reset_index")(nb::arg("drop") = true);
}

const FuncSpec kInterpolate{"interpolate_df_result",
                            kLineInterpolate,
                            nullptr,
                            {any("df_result", "pd.DataFrame"), any("df_position", "pd.DataFrame"),
                             list_("dates", "list[DATE_IN]")},
                            3,
                            "pd.DataFrame",
                            interpolate_impl};

const FuncSpec kTotal{"calc_df_result_total",
                      kLineTotal,
                      kTotalDoc,
                      {dict_("dict_df_result", "dict[str, pd.DataFrame]"), int_("init_cash", "int")},
                      2,
                      "pd.DataFrame",
                      total_impl};

}  // namespace hv::portfolio

HV_MODULE(portfolio, hv::portfolio::kModule)
