// backtest_update_stock_port_daily: advances a portfolio backtest by one day.
//
// The day's orders are screened (sells first, zero quantities, invalid and
// duplicated codes dropped), each remaining order is booked through the
// single-stock update with an initial cash of 0 and loans allowed, and the
// portfolio's one cash account decides whether an order may be paid for.
// Then every stock's table gets a row for every portfolio date and the
// "TOTAL" table is rebuilt.
#include "portfolio.hpp"

#include <halvik/core/messages.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "cells.hpp"
#include "frames.hpp"
#include "helptext.hpp"
#include "layout.hpp"

namespace hv::portfolio {

namespace {

namespace L = hv::backtest::layout;

namespace prm = bt::params;
constexpr prm::Fn kFn = prm::Fn::port_update;
constexpr prm::Positions<kFn> P;

const char *const kDoc = prm::help_text(
    kFn,
    "복수 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수\n"
    "\n",
    "    :return tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]]: "
    "종목별 백테스트 결과 데이터프레임 딕셔너리와 종목별 잔고 데이터프레임 딕셔너리\n"
    "\n"
    HV_HELP_EXAMPLE_RST
    "        import halvik as hv\n"
    "\n"
    "        dict_df_result, dict_df_position = hv.backtest_update_stock_port_daily(\n"
    "            [(\"005930\", 10)], \"2023-01-02\", init_cash=100_000_000\n"
    "        )\n"
    "        dict_df_result[\"005930\"]\n"
    "        dict_df_position[\"005930\"]\n"
    "\n"
    "        dict_df_result, dict_df_position = hv.backtest_update_stock_port_daily(\n"
    "            [(\"000660\", 20)], \"2023-01-03\", dict_df_result, dict_df_position\n"
    "        )\n"
    "        dict_df_result[\"005930\"]\n"
    "        dict_df_position[\"005930\"]\n"
    "        dict_df_result[\"000660\"]\n"
    "        dict_df_position[\"000660\"]\n"
    "        dict_df_result[\"TOTAL\"]\n"
    "    ");

constexpr const char *kDuplicatedText = "중복된 주식 종목 단축코드: ";

// The integer in the last row of a result table's column: read in memory
// from a standard table, through the library otherwise.
nb::object last_int(nb::handle df, int column) {
    bt::TableView v;
    if (bt::fast_tables_available() && bt::view_standard_table(df, L::kResult, v) && v.nrows > 0)
        return nb::int_(v.cols[(size_t) column].i64(v.nrows - 1));
    const char *name = L::kResult[column].name;
    nb::object last = py::item(getattr(py::item(bt::real_table(df), name), "iloc"), nb::int_(-1));
    return nb::int_(bt::cell_int64(last, bt::CellInt::int_call, name));
}

// The time stamps that portfolio_dates made on its last call, by their
// nanoseconds (ascending).  A day adds a date or none to the portfolio's
// dates, so the next call takes the stamps of the days before from here and
// makes only the new ones.
struct Stamps {
    std::vector<std::int64_t> ns;
    std::vector<nb::object> stamps;
};
Stamps &last_stamps() {
    static Stamps *s = new Stamps;
    return *s;
}

// Time stamps of the nanoseconds `ns` (ascending), as pandas makes them.
std::vector<nb::object> make_stamps(const std::vector<std::int64_t> &ns) {
    std::vector<nb::object> out;
    if (ns.empty()) return out;
    nb::object raw = steal(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(ns.data()),
                                                     (Py_ssize_t) (ns.size() * sizeof(std::int64_t))));
    nb::object values = getattr(import("numpy"), "frombuffer")(raw, "datetime64[ns]");
    nb::object list = getattr(getattr(import("pandas"), "DatetimeIndex")(values), "tolist")();  // a new list
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list.ptr()); ++k) out.push_back(nb::borrow(PyList_GET_ITEM(list.ptr(), k)));
    return out;
}

// The distinct DATE values of the tables, ascending: their nanoseconds, and
// the values themselves where a table read through the library gave them
// first (the others are date-times of the nanoseconds).
struct PortfolioDates {
    std::vector<std::int64_t> all;            // ascending, distinct
    std::map<std::int64_t, nb::object> given;  // first met in a table read through the library
};

PortfolioDates date_union(Call &c, nb::handle tables) {
    PortfolioDates d;
    std::vector<std::int64_t> &all = d.all, ns, merged;
    for (auto [code, table_] : nb::borrow<nb::dict>(tables)) {
        if (table_.is_none()) continue;
        bt::TableView v;
        if (bt::fast_tables_available() && bt::view_standard_table(table_, L::kResult, v)) {
            ns.resize((size_t) v.nrows);  // i < nrows, the rows of the view's DATE
            for (Py_ssize_t i = 0; i < v.nrows; ++i) ns[(size_t) i] = v.cols[L::result_col::DATE].i64(i);
        } else {
            nb::object table = bt::real_table(table_);
            nb::object values = py::tolist(py::item(table, "DATE"));
            ns = bt::date_ns(c, py::item(table, "DATE"));
            bt::require_rows((Py_ssize_t) ns.size(), PyList_GET_SIZE(values.ptr()), "DATE");  // values[k], k < ns.size()
            for (size_t k = 0; k < ns.size(); ++k)
                if (!std::binary_search(all.begin(), all.end(), ns[k]) && !d.given.count(ns[k]))
                    d.given[ns[k]] = nb::borrow(PyList_GET_ITEM(values.ptr(), (Py_ssize_t) k));
        }
        if (!std::is_sorted(ns.begin(), ns.end())) std::sort(ns.begin(), ns.end());
        if (!all.empty() && !ns.empty() && ns.front() > all.back()) {  // later dates only (both have entries)
            all.insert(all.end(), ns.begin(), ns.end());
            all.erase(std::unique(all.begin() + (std::ptrdiff_t) (all.size() - ns.size()), all.end()), all.end());
            continue;
        }
        if (std::includes(all.begin(), all.end(), ns.begin(), ns.end())) continue;  // nothing new
        merged.clear();
        std::set_union(all.begin(), all.end(), ns.begin(), ns.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        all.swap(merged);
    }
    return d;
}

// The portfolio's dates carried on from the day before, in an update that
// hands its tables on held: when the working mapping's "TOTAL" is held with
// its rows days in order (so its dates are the day before's portfolio dates)
// and every stock table is held, the dates are those days followed by the
// later days of the stock tables' rows beyond the ones it summed.  A table
// that the total summed (its store, with as many rows as the total) holds
// the total's days in those rows, the store being only ever appended to;
// the rows after them are the day's bookings, a handful.  Any other table
// has each of its rows looked up.  Nothing when a table is not held, or a
// row's date is neither one of those days nor a day after them: date_union
// then reads every table.  The same dates as date_union's, in the cases
// taken, at the cost of the day's rows rather than of the run's.
std::optional<HeldDates> carried_dates(const nb::dict &tables, nb::handle total_key) {
    PyObject *total = PyDict_GetItemWithError(tables.ptr(), total_key.ptr());
    if (!total) {
        if (PyErr_Occurred()) throw_current();
        return std::nullopt;
    }
    const bt::held::Result *t = bt::held::result_of(total);
    if (!t || t->n == 0 || !t->rows->days_ascending(t->n)) return std::nullopt;
    const std::size_t p = t->n;  // the total's rows 0..p-1, days in order
    const HeldDates before(t->rows, p, {});
    const std::int64_t last = before[p - 1];
    std::vector<std::int64_t> later;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(tables.ptr(), &pos, &key, &value)) {  // the mapping is not changed while walked
        if (value == total || value == Py_None) continue;  // (None adds no date, as in date_union)
        const bt::held::Result *r = bt::held::result_of(value);
        if (!r) return std::nullopt;
        std::size_t from = 0;  // the rows before `from` hold the total's days
        if (t->summed && r->n >= p)
            for (const auto &[store, count] : t->summed->tables)
                if (store == r->rows && count == p) {
                    from = p;
                    break;
                }
        for (std::size_t i = from; i < r->n; ++i) {  // i < n: a version's rows are in its store
            const std::int64_t d = r->rows->row(i).date_ns;
            if (d == bt::kNaT || d % hv::core::civil::kNsPerDay != 0) return std::nullopt;
            if (d > last) {
                later.push_back(d);
                continue;
            }
            const std::size_t at = before.lower_bound(d);  // <= p - 1, as d <= last
            if (before[at] != d) return std::nullopt;
        }
    }
    std::sort(later.begin(), later.end());
    later.erase(std::unique(later.begin(), later.end()), later.end());
    return HeldDates(t->rows, p, std::move(later));
}

// The dates as the fill-in receives them: each as the first table that holds
// it gives it (date-time columns give time stamps).  Standard tables' dates
// are made time stamps at once.
nb::list portfolio_dates(const PortfolioDates &d) {
    const std::vector<std::int64_t> &all = d.all;
    const std::map<std::int64_t, nb::object> &given = d.given;
    // the stamps: those of the last call where the nanoseconds match, the
    // others made now (in one go, as pandas makes them).  `last` holds one
    // stamp per nanosecond value (kept below), and `made` one per `missing`,
    // taken once each in the same order (m < made.size()).
    Stamps &last = last_stamps();
    std::vector<nb::object> stamps(all.size());
    std::vector<std::int64_t> missing;
    for (size_t k = 0, j = 0; k < all.size(); ++k) {
        if (given.count(all[k])) continue;
        while (j < last.ns.size() && last.ns[j] < all[k]) ++j;
        if (j < last.ns.size() && last.ns[j] == all[k])
            stamps[k] = last.stamps[j];
        else
            missing.push_back(all[k]);
    }
    std::vector<nb::object> made = make_stamps(missing);
    nb::list dates;
    Stamps kept;
    for (size_t k = 0, m = 0; k < all.size(); ++k) {
        auto it = given.find(all[k]);
        if (it != given.end()) {
            dates.append(it->second);
            continue;
        }
        if (!stamps[k].is_valid()) stamps[k] = made[m++];
        dates.append(stamps[k]);
        kept.ns.push_back(all[k]);
        kept.stamps.push_back(stamps[k]);
    }
    last = std::move(kept);
    return dates;
}

// The core's loan rule for a booked trade's cash flow and the running cash
// after it (Python ints; beyond 64 bits the cash keeps its sign, all the rule
// reads of it).
bool needs_loan(nb::handle cashflow, nb::handle cash_after) {
    auto clamped = [](nb::handle v) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) throw_current();
        return overflow < 0 ? INT64_MIN : overflow > 0 ? INT64_MAX : (std::int64_t) x;
    };
    return core::needs_loan(clamped(cashflow), clamped(cash_after));
}

// One booking through the single-stock update, by keyword.  `held`: the
// tables pass on held (held.hpp) while that update is the package's own.
std::pair<nb::object, nb::object> book(Call &c, nb::handle symbol, nb::handle order, nb::handle day,
                                       nb::handle df_result, nb::handle df_position, nb::handle logger, bool held) {
    // its own arguments, but no initial cash (the portfolio keeps the cash)
    // and loans allowed (the portfolio's loan rule decides)
    const nb::int_ no_cash(0);
    prm::UpdateArgs args = prm::UpdateArgs::from<kFn>(c);
    args[prm::UpdateArgs::index("init_cash")] = no_cash;
    args[prm::UpdateArgs::index("allow_loan")] = Py_True;
    args[prm::UpdateArgs::index("logger")] = logger;
    nb::object update = HV_G(c, "backtest_update_stock_daily");
    nb::object result = nb::borrow(df_result), position = nb::borrow(df_position);
    std::optional<bt::held::Request> ask;
    if (held && bt::held::accepts(update.ptr())) {
        ask.emplace();
    } else {
        result = bt::real_table(result);
        position = bt::real_table(position);
    }
    return bt::call_update_fn(update,
                              {{"symbol", symbol}, {"order", order}, {"date", day}, {"df_result", result},
                               {"df_position", position}},
                              args);
}

// The day's orders after screening: sells before buys, zero (and NaN)
// quantities dropped, then the orders of unknown codes (each warned) and
// every order of a code given twice (warned once per code).  The list of
// orders is this object's own (made here, held by nobody else), and after
// drop_invalid_codes it, codes and quantities hold one entry per order.
struct Orders {
    nb::list orders;
    std::vector<nb::object> codes, quantities;
};

// 3. sells before buys; zero (and NaN) quantities dropped
nb::list sells_then_buys(nb::handle given) {
    nb::list order_sell, order_buy;
    nb::list items = nb::borrow<nb::list>(steal(PyList_GetSlice(given.ptr(), 0, PyList_GET_SIZE(given.ptr()))));
    nb::object zero = nb::int_(0);
    for (nb::handle el : items) {
        nb::object q = py::item(el, nb::int_(1));
        if (py::test(q, zero, Py_GT))
            order_buy.append(el);
        else if (py::test(q, zero, Py_LT))
            order_sell.append(el);
    }
    return nb::borrow<nb::list>(order_sell + order_buy);
}

// 4. invalid codes
void drop_invalid_codes(Call &c, nb::handle logger, Orders &o) {
    nb::object stock_symbols = HV_G(c, "_get_stock_symbols")();
    std::vector<Py_ssize_t> remove_index;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o.orders.ptr()); ++i) {
        std::vector<nb::object> pair = unpack(PyList_GET_ITEM(o.orders.ptr(), i), 2);
        int known = PySequence_Contains(stock_symbols.ptr(), pair[0].ptr());
        if (known < 0) throw_current();
        if (!known) {
            const std::string message = core::kInvalidSymbolText + str_utf8(pair[0]);
            bt::warn_and_log(c, logger, message, "HalvikInvalidSymbol", "<HalvikInvalidSymbol> " + message);
            remove_index.push_back(i);
        }
        o.codes.push_back(pair[0]);
        o.quantities.push_back(pair[1]);
    }
    for (auto it = remove_index.rbegin(); it != remove_index.rend(); ++it) {
        check(PySequence_DelItem(o.orders.ptr(), *it));
        o.codes.erase(o.codes.begin() + *it);
        o.quantities.erase(o.quantities.begin() + *it);
    }
}

// 5. duplicated codes: every order of such a code is dropped
void drop_duplicated_codes(Call &c, nb::handle logger, Orders &o) {
    if (o.codes.empty()) return;
    nb::dict counts;
    for (const nb::object &code : o.codes) {
        PyObject *n = PyDict_GetItemWithError(counts.ptr(), code.ptr());
        if (!n && PyErr_Occurred()) throw_current();
        counts[code] = nb::int_(n ? PyLong_AsLong(n) + 1 : 1);
    }
    nb::set duplicated_symbols;
    for (auto [code, n] : counts) {
        if (nb::cast<long>(n) <= 1) continue;
        const std::string message = kDuplicatedText + str_utf8(code);
        bt::warn_and_log(c, logger, message, "HalvikDuplicatedSymbolInPort",
                         "<HalvikDuplicatedSymbolInPort> " + message);
        duplicated_symbols.add(code);
    }
    if (nb::len(duplicated_symbols) == 0) return;
    nb::list kept;
    std::vector<nb::object> kc, kq;
    for (size_t i = 0; i < o.codes.size(); ++i) {
        int dup = PySet_Contains(duplicated_symbols.ptr(), o.codes[i].ptr());
        if (dup < 0) throw_current();
        if (dup) continue;
        kept.append(nb::handle(PyList_GET_ITEM(o.orders.ptr(), (Py_ssize_t) i)));
        kc.push_back(o.codes[i]);
        kq.push_back(o.quantities[i]);
    }
    o.orders = kept;
    o.codes = std::move(kc);
    o.quantities = std::move(kq);
}

Orders screened_orders(Call &c, nb::handle logger) {
    Orders o;
    o.orders = sells_then_buys(c[P("symbols_and_orders")]);
    drop_invalid_codes(c, logger, o);
    drop_duplicated_codes(c, logger, o);
    return o;
}

// The portfolio's state through the day: the caller's tables, the working
// copies that the day's bookings replace, the initial and the running cash.
struct Book {
    explicit Book(Call &call) : c(call) {}

    Call &c;
    // Asked for held tables back (by the whole-period run): the tables pass
    // on held between the package's own functions (held.hpp).
    bool held = false;
    nb::object logger, day;
    std::string day_str;
    nb::object init_cash;
    nb::dict dict_df_result, dict_df_position;    // the caller's (or new ones)
    nb::dict result_updated, position_updated;    // the working mappings
    nb::object cur_cash;
    nb::str total_key{"TOTAL"};

    // One booking through the single-stock update, its tables kept; gives
    // the new result table.
    nb::object book_kept(nb::handle code, nb::handle order, nb::handle df_result, nb::handle df_position) {
        auto [r, pos] = book(c, code, order, day, df_result, df_position, logger, held);
        keep(code, r, pos);
        return r;
    }
    void keep(nb::handle code, nb::handle r, nb::handle pos) {
        if (!r.is_none()) result_updated[code] = r;
        if (!pos.is_none()) position_updated[code] = pos;
    }
    // A stock of the portfolio booked with quantity 0 from the caller's
    // tables; gives the new result table.
    nb::object book_without_order(nb::handle code, nb::handle table) {
        return book_kept(code, nb::int_(0), table, py::item(dict_df_position, code));
    }
};

// 6. initial cash, working mappings, running cash
void read_tables(Book &k) {
    Call &c = k.c;
    k.init_cash = nb::borrow(c[P("init_cash")]);
    nb::handle given_result = c[P("dict_df_result")], given_position = c[P("dict_df_position")];
    k.dict_df_result = given_result.is_none() ? nb::dict() : nb::borrow<nb::dict>(given_result);
    if (!given_result.is_none() && k.dict_df_result.contains(k.total_key) &&
        bt::table_rows(k.dict_df_result[k.total_key]) > 0) {
        nb::object total = k.dict_df_result[k.total_key];
        bt::TableView tv;
        const bool standard = bt::view_standard_table(total, L::kResult, tv);
        k.init_cash = bt::initial_cash(c, total, standard ? &tv : nullptr);
        if (!PyLong_CheckExact(k.init_cash.ptr()))
            raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "int", Py_TYPE(k.init_cash.ptr())->tp_name);
    } else {
        c.i64(P("init_cash"));  // the running cash is kept in 64-bit columns
    }
    k.dict_df_position = given_position.is_none() ? nb::dict() : nb::borrow<nb::dict>(given_position);
    k.result_updated = nb::borrow<nb::dict>(steal(PyDict_Copy(k.dict_df_result.ptr())));
    k.position_updated = nb::borrow<nb::dict>(steal(PyDict_Copy(k.dict_df_position.ptr())));
    k.cur_cash = k.result_updated.contains(k.total_key) ? last_int(k.result_updated[k.total_key], L::result_col::CASH)
                                                        : k.init_cash;
}

// 7. a day without orders: every stock is booked with quantity 0
void book_day_without_orders(Book &k) {
    for (auto [code, table] : k.dict_df_result) {
        if (py::test(code, k.total_key, Py_EQ)) continue;
        k.book_without_order(code, table);
    }
}

// An order's quantity as an int.
nb::object order_quantity(nb::handle quantity) {
    if (PyLong_CheckExact(quantity.ptr())) return nb::borrow(quantity);
    PyObject *v = PyNumber_Long(quantity.ptr());
    if (!v) {
        PyErr_Clear();
        raise(PyExc_ValueError, "주문수량 오류: " + str_utf8(quantity));
    }
    return nb::steal(v);
}

// 8. one order, checked against the running cash: without loans, a trade
// that the core's loan rule refuses is booked again with quantity 0
void book_order(Book &k, nb::handle code, nb::handle quantity) {
    Call &c = k.c;
    nb::object order = order_quantity(quantity);
    nb::object df_r = k.dict_df_result.contains(code) ? nb::object(k.dict_df_result[code])
                                                      : getattr(HV_G(c, "EMPTY_DF_RESULT"), "copy")();
    nb::object df_p = k.dict_df_position.contains(code) ? nb::object(k.dict_df_position[code])
                                                        : getattr(HV_G(c, "EMPTY_DF_POSITION"), "copy")();
    auto [r, pos] = book(c, code, order, k.day, df_r, df_p, k.logger, k.held);
    nb::object cur_cashflow = last_int(r, L::result_col::CASHFLOW);
    // The core's loan rule, on the portfolio's one cash account.
    if (needs_loan(cur_cashflow, k.cur_cash + cur_cashflow) && c[P("allow_loan")].ptr() == Py_False) {
        bt::warn_and_log(c, k.logger, core::kLoanText, "HalvikNotAllowLoan",
                         "[" + k.day_str + "] <HalvikNotAllowLoan> " + core::kLoanText);
        getattr(k.logger, "info")("재계산");
        std::tie(r, pos) = book(c, code, nb::int_(0), k.day, df_r, df_p, k.logger, k.held);
        // what stands is the second booking (under the closing flag still a
        // sale of the whole holding): count its cash flow
        cur_cashflow = last_int(r, L::result_col::CASHFLOW);
    }
    k.cur_cash = k.cur_cash + cur_cashflow;
    k.keep(code, r, pos);
}

// A closing day closes every holding: the stocks of the portfolio without an
// order are booked with the closing flag too, in the caller's key order.  The
// flag sells whatever the order, so no loan refusal could change these
// bookings.
void close_stocks_without_order(Book &k, const std::vector<nb::object> &codes) {
    nb::set ordered;
    for (const nb::object &code : codes) ordered.add(code);
    for (auto [code, table] : k.dict_df_result) {
        if (py::test(code, k.total_key, Py_EQ)) continue;
        int has = PySet_Contains(ordered.ptr(), code.ptr());
        if (has < 0) throw_current();
        if (has) continue;
        nb::object r = k.book_without_order(code, table);
        k.cur_cash = k.cur_cash + last_int(r, L::result_col::CASHFLOW);
    }
}

// Is `fn` the module's own function of `spec`?
bool is_own(const Call &c, nb::handle fn, const FuncSpec &spec) {
    return function_spec(fn.ptr()) == &spec && function_globals(fn.ptr()) == c.globals;
}

// 9.-12. every stock's table filled in over every date of the working
// tables, then the portfolio total
nb::dict filled_in_results(Book &k) {
    Call &c = k.c;
    // 9. every date of the working tables, ascending: carried on from the
    // day before where the tables are held for the module's own fill-in
    // (the name is only peeked at here: looked up the way a call looks it
    // up, below, where the dates call for it)
    PyObject *bound = PyDict_GetItemWithError(c.globals, HV_STR("interpolate_df_result"));
    if (!bound && PyErr_Occurred()) throw_current();
    const bool own_fill_in = k.held && bound && is_own(c, bound, kInterpolate);
    std::optional<HeldDates> carried;
    if (own_fill_in) carried = carried_dates(k.result_updated, k.total_key);
    PortfolioDates dates;
    if (!carried) dates = date_union(c, k.result_updated);
    // 10. fill-in of every stock table: held ones where they are held, while
    // the fill-in is the module's own (the dates go as their nanoseconds);
    // anything else through the function, with the dates as a list
    nb::dict result_new;
    if (carried ? carried->size() > 0 : !dates.all.empty()) {
        nb::object interpolate = HV_G(c, "interpolate_df_result");
        const bool in_memory = own_fill_in && (carried || dates.given.empty());
        const HeldDates held_dates =
            carried ? std::move(*carried) : HeldDates(in_memory ? dates.all : std::vector<std::int64_t>{});
        nb::list dates_list;
        bool listed = false;
        const FillInLogger fill_in_logger(k.logger);  // a missing price is logged here too
        for (auto [code, table] : k.result_updated) {
            if (py::test(code, k.total_key, Py_EQ)) continue;
            nb::object position = py::item(k.position_updated, code);
            nb::object filled;
            if (in_memory) {
                try {
                    filled = fill_in_held(c, table, position, held_dates);
                } catch (...) {
                    fail_as(interpolate.ptr());
                }
            }
            if (!filled.is_valid()) {
                if (!listed) {
                    if (carried) dates.all = held_dates.all();
                    dates_list = portfolio_dates(dates);
                    listed = true;
                }
                filled = interpolate(bt::real_table(table), bt::real_table(position), dates_list);
            }
            result_new[code] = filled;
        }
    }
    if (nb::len(result_new) > 0) {
        // 11. the portfolio total
        nb::object total = HV_G(c, "calc_df_result_total");
        if (k.held && is_own(c, total, kTotal)) {
            try {
                nb::object previous;
                if (k.result_updated.contains(k.total_key)) previous = k.result_updated[k.total_key];
                result_new[k.total_key] = total_of(c, result_new, k.init_cash, /*held=*/true, previous);
            } catch (...) {
                fail_as(total.ptr());
            }
        } else {
            bt::real_entries(result_new);
            result_new[k.total_key] = total(result_new, nb::arg("init_cash") = k.init_cash);
        }
    } else {
        // 12. no stock yet: one zero TOTAL row with the running cash, in the
        // result table's layout (column order and types), so that the rows of
        // later days join it without turning its columns into objects
        nb::object earlier;
        if (k.result_updated.contains(k.total_key)) earlier = k.result_updated[k.total_key];
        result_new[k.total_key] =
            total_with_zero_row(c, earlier, bt::day_of(k.day, bt::DateRead::toordinal), k.cur_cash, k.held);
    }
    return result_new;
}

nb::object update(Call &c) {
    Book k(c);
    k.held = bt::held::taken();  // asked for held tables back (by the whole-period run)
    prm::require_finite_rates(prm::rates(kFn, c));
    // 1. logger
    k.logger = nb::borrow(c[P("logger")]);
    if (k.logger.is_none()) k.logger = HV_G(c, "get_logger")(c[P("logname")], c[P("logpath")], c[P("loglevel")]);
    // 2. the day
    k.day = HV_G(c, "_date2dt")(c[P("date")]);
    k.day_str = str_utf8(getattr(k.day, "strftime")("%Y-%m-%d"));
    // 3.-5. the orders
    const Orders o = screened_orders(c, k.logger);
    // 6. the tables
    read_tables(k);
    if (o.codes.empty()) {
        book_day_without_orders(k);
    } else {
        // 8. the orders, sells first
        for (size_t i = 0; i < o.codes.size(); ++i) book_order(k, o.codes[i], o.quantities[i]);
        if (c.truth(P("trade_close"))) close_stocks_without_order(k, o.codes);
    }
    nb::dict result_new = filled_in_results(k);
    // 13.
    if (c.truth(P("return_logger"))) return nb::make_tuple(result_new, k.position_updated, k.logger);
    return nb::make_tuple(result_new, k.position_updated);
}

}  // namespace

const FuncSpec kUpdate{
    "backtest_update_stock_port_daily",
    kDefLineInBody,
    kDoc,
    prm::params(kFn),
    prm::kRequired[(int) kFn],
    "tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]] | tuple[dict[str, pd.DataFrame], "
    "dict[str, pd.DataFrame], logging.Logger]",
    update,
    prm::defaults_of<kFn>};

}  // namespace hv::portfolio
