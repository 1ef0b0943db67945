// calc_df_result_total: the portfolio total ("TOTAL") of the stocks' result
// tables, and the "TOTAL" table of a day without any stock table.  Standard
// tables that share one DATE column are summed in memory; any other tables
// go through the data-frame library, matched by date.
#include "portfolio.hpp"

#include <halvik/core/pynum.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "cells.hpp"
#include "frames.hpp"
#include "layout.hpp"

namespace hv::portfolio {

namespace L = hv::backtest::layout;

namespace {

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
    nb::object tv = py::tolist(total_value);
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

namespace rc = L::result_col;

// The summed columns, in the order they are summed.
constexpr int kSummed[] = {rc::POSITION,    rc::FEE,         rc::TRADE_TAX,   rc::SLIPPAGE,
                           rc::CASHFLOW,    rc::CASH,        rc::HIST_VALUE,  rc::STOCK_VALUE,
                           rc::TOTAL_VALUE, rc::REAL_PROFIT, rc::UNREAL_PROFIT, rc::PROFIT};
static_assert(std::size(kSummed) == std::size(kTotalCols));

// The total's row of one date: the stock tables' rows of that date summed
// (`cell(table, column)`), the initial cash added, the high-water mark
// carried on from `high`.  Sums wrap as the library's 64-bit sums do.
template <class Cell>
core::ResultRow total_row(std::int64_t date_ns, std::size_t tables, const Cell &cell, std::int64_t cash,
                          std::int64_t &high) {
    // sums: one per summed column (k); t < tables, the tables that `cell` reads
    std::uint64_t sums[std::size(kSummed)] = {};
    for (std::size_t t = 0; t < tables; ++t)
        for (std::size_t k = 0; k < std::size(kSummed); ++k) sums[k] += (std::uint64_t) cell(t, kSummed[k]);
    core::ResultRow r;
    r.date_ns = date_ns;
    for (std::size_t k = 0; k < std::size(kSummed); ++k) {
        // 7. the initial cash
        if (kSummed[k] == rc::CASH || kSummed[k] == rc::TOTAL_VALUE) sums[k] += (std::uint64_t) cash;
        const std::int64_t v = (std::int64_t) sums[k];
        std::memcpy(reinterpret_cast<char *>(&r) + bt::result_field(kSummed[k]), &v, sizeof v);
    }
    // 8./9. high-water mark from the initial cash on, and drawdown
    high = std::max(high, r.total_value);
    r.highwatermark = high;
    r.drawdown = (std::int64_t) ((std::uint64_t) high - (std::uint64_t) r.total_value);
    return r;
}

// What a held total sums: each table's store and rows, when all are held.
std::shared_ptr<const bt::held::Summed> summed_of(const std::vector<nb::object> &tables, std::int64_t cash) {
    auto summed = std::make_shared<bt::held::Summed>();
    summed->cash = cash;
    for (const nb::object &t : tables) {
        const bt::held::Result *r = bt::held::result_of(t.ptr());
        if (!r) return nullptr;
        summed->tables.emplace_back(r->rows, r->n);
    }
    return summed;
}

// The total of the stock tables (their views, one DATE column for all),
// held: as standard_total makes it below.
nb::object held_total(const std::vector<nb::object> &tables, const std::vector<std::unique_ptr<bt::TableView>> &views,
                      std::int64_t cash) {
    const bt::TableView &first = *views.front();
    const Py_ssize_t n = first.nrows;
    auto rows = std::make_shared<bt::held::ResultRows>();
    rows->reserve((std::size_t) n);
    const nb::str total_symbol("TOTAL");
    std::int64_t high = cash;
    // each view: the layout's columns, of n rows (checked by standard_total); t < views.size()
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto cell = [&](std::size_t t, int col) { return views[t]->cols[(size_t) col].i64(i); };
        rows->append(total_row(first.cols[rc::DATE].i64(i), views.size(), cell, cash, high), total_symbol.ptr());
    }
    return bt::held::hold(bt::held::Result{rows, (std::size_t) n, bt::objects_text_dtype(n), summed_of(tables, cash)});
}

// The day's total as the day before's (`previous`, held) continued: when the
// stock tables are held in the stores that it summed, each with those rows
// and the same days after them (ascending, after its last), only those days
// are summed; their earlier rows are the ones summed then, unchanged (a store
// is only ever appended to).  An invalid object otherwise.
nb::object continued_total(const std::vector<nb::object> &tables, std::int64_t cash,
                           const bt::held::Result *previous) {
    if (!previous || !previous->summed || previous->summed->cash != cash || previous->n == 0) return {};
    const bt::held::Summed &was = *previous->summed;
    const std::size_t p = previous->n;
    if (was.tables.size() != tables.size()) return {};
    std::vector<const bt::held::Result *> now;
    std::vector<const bt::held::ResultRows *> stores, then;
    for (const nb::object &t : tables) {
        const bt::held::Result *r = bt::held::result_of(t.ptr());
        if (!r || r->n < p || r->n != bt::held::result_of(tables.front().ptr())->n) return {};
        now.push_back(r);
        stores.push_back(r->rows.get());
    }
    for (const auto &[rows, count] : was.tables) {
        if (count != p) return {};
        then.push_back(rows.get());
    }
    std::sort(stores.begin(), stores.end());
    std::sort(then.begin(), then.end());
    if (stores != then) return {};
    // every table's version has n >= p rows (checked above), the previous total p >= 1;
    // t < now.size() below
    const std::size_t n = now.front()->n;
    std::int64_t last = previous->rows->row(p - 1).date_ns;
    for (std::size_t i = p; i < n; ++i) {
        const std::int64_t d = now.front()->rows->row(i).date_ns;
        if (d == bt::kNaT || d <= last) return {};
        for (const bt::held::Result *r : now)
            if (r->rows->row(i).date_ns != d) return {};
        last = d;
    }
    std::shared_ptr<bt::held::ResultRows> rows = bt::continue_rows(*previous);
    const nb::str total_symbol("TOTAL");
    std::int64_t high = previous->rows->row(p - 1).highwatermark;
    for (std::size_t i = p; i < n; ++i) {
        auto cell = [&](std::size_t t, int col) {
            const core::ResultRow &row = now[t]->rows->row(i);
            std::int64_t v;
            std::memcpy(&v, reinterpret_cast<const char *>(&row) + bt::result_field(col), sizeof v);
            return v;
        };
        rows->append(total_row(now.front()->rows->row(i).date_ns, now.size(), cell, cash, high),
                     total_symbol.ptr());
    }
    return bt::held::hold(
        bt::held::Result{rows, n, bt::objects_text_dtype((Py_ssize_t) n), summed_of(tables, cash)});
}

// The total of standard stock tables that share one ascending DATE column
// (what the daily update hands over: every table filled for every date),
// summed row by row in memory; an invalid object for any other tables.
// Sums wrap as the library's 64-bit sums do.  `held`: the total comes back
// held (held.hpp).
nb::object standard_total(Call &c, const std::vector<nb::object> &tables, std::int64_t cash, bool held,
                          const bt::held::Result *previous) {
    if (tables.empty() || !bt::fast_tables_available()) return {};
    if (held) {
        if (nb::object total = continued_total(tables, cash, previous); total.is_valid())
            return is_result_layout(HV_G(c, "DF_RESULT_INFO")) ? total : nb::object();
    }
    std::vector<std::unique_ptr<bt::TableView>> views;
    for (const nb::object &t : tables) {
        views.push_back(std::make_unique<bt::TableView>());
        if (!bt::view_standard_table(t, L::kResult, *views.back())) return {};
    }
    // each view: the layout's columns (cols by column number), of nrows rows;
    // every one of n rows, as checked below
    const bt::TableView &first = *views.front();
    const Py_ssize_t n = first.nrows;
    const bt::ColumnView &date = first.cols[rc::DATE];
    if (n == 0 || date.i64(0) == bt::kNaT) return {};
    for (Py_ssize_t i = 1; i < n; ++i)
        if (date.i64(i - 1) >= date.i64(i)) return {};
    for (const auto &v : views) {
        if (v->nrows != n) return {};
        for (Py_ssize_t i = 0; i < n; ++i)
            if (v->cols[rc::DATE].i64(i) != date.i64(i)) return {};
    }
    if (!is_result_layout(HV_G(c, "DF_RESULT_INFO"))) return {};
    if (held) return held_total(tables, views, cash);

    bt::TableBuilder tb(L::kResult, n);
    std::int64_t *dates = tb.int64_col(rc::DATE);
    for (Py_ssize_t i = 0; i < n; ++i) dates[i] = date.i64(i);
    nb::str total_symbol("TOTAL");
    for (Py_ssize_t i = 0; i < n; ++i) tb.set_text(rc::SYMBOL, i, total_symbol.ptr());
    for (int col : {rc::PRICE, rc::ORDER, rc::QTY, rc::TRADE_PRICE}) std::fill_n(tb.int64_col(col), n, 0);
    std::fill_n(tb.float64_col(rc::AVG_PRICE), n, 0.0);
    for (int col : kSummed) {
        std::vector<std::uint64_t> sum((size_t) n, 0);
        for (const auto &v : views)
            for (Py_ssize_t i = 0; i < n; ++i) sum[(size_t) i] += (std::uint64_t) v->cols[(size_t) col].i64(i);
        // 7. the initial cash
        if (col == rc::CASH || col == rc::TOTAL_VALUE)
            for (auto &s : sum) s += (std::uint64_t) cash;
        std::int64_t *dst = tb.int64_col(col);
        for (Py_ssize_t i = 0; i < n; ++i) dst[i] = (std::int64_t) sum[(size_t) i];
    }
    // 8./9. high-water mark from the initial cash on, and drawdown
    const std::int64_t *tv = tb.int64_col(rc::TOTAL_VALUE);
    std::int64_t *hwm = tb.int64_col(rc::HIGHWATERMARK), *dd = tb.int64_col(rc::DRAWDOWN);
    std::int64_t high = cash;
    for (Py_ssize_t i = 0; i < n; ++i) {
        high = std::max(high, tv[i]);
        hwm[i] = high;
        dd[i] = (std::int64_t) ((std::uint64_t) high - (std::uint64_t) tv[i]);
    }
    return tb.finish(bt::objects_text_dtype(n));
}

}  // namespace

nb::object total_of(Call &c, nb::handle dict_df_result, nb::handle init_cash, bool held, nb::handle previous) {
    // the sums are 64-bit columns: an initial cash beyond them is refused by name
    const std::int64_t cash = int64_arg(init_cash, "init_cash");
    // 1. the stock tables
    nb::dict stocks = nb::borrow<nb::dict>(steal(PyDict_Copy(dict_df_result.ptr())));
    if (PyDict_Contains(stocks.ptr(), nb::str("TOTAL").ptr()) == 1) PyDict_DelItemString(stocks.ptr(), "TOTAL");
    std::vector<nb::object> tables;
    for (auto [k, v] : stocks) tables.push_back(nb::borrow(v));
    const bt::held::Result *before = previous.is_valid() ? bt::held::result_of(previous.ptr()) : nullptr;
    if (nb::object total = standard_total(c, tables, cash, held, before); total.is_valid()) return total;
    for (nb::object &t : tables) t = bt::real_table(t);

    // 2. the distinct dates, ascending.  The usual portfolio (every stock
    // table filled for every portfolio date) has one and the same ascending
    // DATE column in every table: then that column is the list of dates, and
    // each summed column adds up row by row (below).
    bool same_dates = !tables.empty();
    std::vector<std::int64_t> first_ns;
    for (size_t k = 0; k < tables.size() && same_dates; ++k) {
        nb::object col = py::item(tables[k], "DATE");
        if (!bt::dtype_is(col, nb::str("datetime64[ns]"))) {
            same_dates = false;
            break;
        }
        std::vector<std::int64_t> ns = bt::int64_items(getattr(getattr(col, "to_numpy")(), "view")("int64"));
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
                if (!bt::dtype_is(v, int64_name)) {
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

namespace {

nb::object total_impl(Call &c) { return total_of(c, c[0], c[1], /*held=*/false, nb::handle()); }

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

nb::object total_with_zero_row(Call &c, nb::handle earlier, std::int64_t day, nb::handle cash, bool held) {
    // A standard earlier table (or none) gets the row in memory: the rows
    // joined as the library joins them, SYMBOL of the type that they give.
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
        nb::object text_dtype = earlier.is_valid() ? joined_symbol_dtype(earlier) : bt::objects_text_dtype(1);
        if (held) {  // the earlier rows continued where they are held
            const bt::held::Result *own = earlier.is_valid() ? bt::held::result_of(earlier.ptr()) : nullptr;
            std::shared_ptr<bt::held::ResultRows> rows = own                  ? bt::continue_rows(*own)
                                                         : earlier.is_valid() ? bt::rows_of(ev)
                                                                              : std::make_shared<bt::held::ResultRows>();
            rows->append(result_row_of(row), nb::str("TOTAL").ptr());
            return bt::held::hold(bt::held::Result{rows, (std::size_t) ev.nrows + 1, text_dtype, nullptr});
        }
        const std::vector<Added> rows{row};
        return build_filled(ev, {}, rows, filled_order(0, ev.nrows, rows, {}, false), nb::str("TOTAL"), text_dtype);
    }
    nb::object one = zero_total_row(c, day, cash);
    nb::object total = one;
    if (earlier.is_valid()) {
        nb::list parts;
        parts.append(bt::real_table(earlier));
        parts.append(one);
        total = getattr(HV_G(c, "pd"), "concat")(parts);
    }
    return getattr(total, "reset_index")(nb::arg("drop") = true);
}

const FuncSpec kTotal{"calc_df_result_total",
                      kDefLineInBody,
                      kTotalDoc,
                      {dict_("dict_df_result", "dict[str, pd.DataFrame]"), int_("init_cash", "int")},
                      2,
                      "pd.DataFrame",
                      total_impl};

}  // namespace hv::portfolio
