// backtest_stock_port_daily: the whole-period portfolio backtest, driven over
// the trading calendar of the reference stock "005930" through the one-day
// update, from an order table or a strategy function.
#include "portfolio.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/core/messages.hpp>
#include <halvik/pyexpr.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cells.hpp"
#include "held.hpp"
#include "helptext.hpp"
#include "run_prices.hpp"

namespace hv::portfolio {

namespace {

namespace prm = bt::params;
constexpr prm::Fn kFn = prm::Fn::port_run;
constexpr prm::Positions<kFn> P;

const char *const kDoc = prm::help_text(
    kFn,
    "주식 포트폴리오의 일간기준 백테스트 수행\n"
    HV_HELP_RUN_RULES,
    "    :return pd.DataFrame: 종목별 백테스트 결과 데이터프레임 딕셔너리(\"TOTAL\" 포함). "
    "결과 열은 DATE, SYMBOL, PRICE, ORDER, QTY, TRADE_PRICE, POSITION, AVG_PRICE, FEE, TRADE_TAX, "
    "SLIPPAGE, CASHFLOW, CASH, HIST_VALUE, STOCK_VALUE, TOTAL_VALUE, REAL_PROFIT, UNREAL_PROFIT, PROFIT. "
    "return_position이 True이면 잔고 열 DATE, SYMBOL, QTY, TRADE_PRICE, HIST_VALUE, FEE, NOT_DELETE의 "
    "종목별 잔고 데이터프레임 딕셔너리도 반환\n"
    "\n"
    HV_HELP_EXAMPLE_RST
    "        import pandas as pd\n"
    "        import halvik as hv\n"
    "\n"
    "        df_order = pd.DataFrame({\"DATE\": [\"20230102\", \"20230102\"], \"SYMBOL\": [\"005930\", \"000660\"], "
    "\"ORDER\": [10, 10]})\n"
    "        dict_df_result = hv.backtest_stock_port_daily(df_order, init_cash=100_000_000)\n"
    "        dict_df_result.keys()\n"
    "        dict_df_result[\"005930\"]\n"
    "        dict_df_result[\"TOTAL\"]\n"
    "\n"
    "        import datetime as dt\n"
    "\n"
    "        def trade_func(date, dict_df_result, dict_df_position, logger):\n"
    "            if date == dt.date(2023, 1, 2):\n"
    "                return [(\"005930\", 10), (\"000660\", 10)]\n"
    "            return None\n"
    "\n"
    "        dict_df_result = hv.backtest_stock_port_daily(trade_func, \"20230102\", \"20230106\", "
    "init_cash=100_000_000)\n"
    "    ");

constexpr const char *kSymbolMagic = "005930";
constexpr const char *kNotTradingDayText = "거래일이 아닌 주문일 주식 종목 단축코드: ";

// Held tables by the key of a mapping, and that mapping.
struct Handed {
    nb::object mapping;
    std::vector<std::pair<nb::object, nb::object>> entries;
};

struct Run {
    Call &c;
    nb::object logger;
    nb::object dict_df_result;
    nb::object dict_df_position;
    // The tables pass from one day's update to the next held in memory
    // (held.hpp) while the module's update is the package's own: nobody else
    // sees them between the days of a run from an order table, nor within a
    // day of a run from a strategy function (which sees them made pandas
    // tables, before it is called).
    bool held = false;
    // Of a run from a strategy function: the held tables whose pandas tables
    // the mappings hold since the strategy function was last given them, by
    // key, and the mappings they were found in.
    Handed handed_results, handed_positions;
};

nb::object check_mapping(nb::handle v) {
    if (!v.is_none() && !PyDict_CheckExact(v.ptr()))
        raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "dict", Py_TYPE(v.ptr())->tp_name);
    return nb::borrow(v);
}

// The run's mappings with pandas tables in them, for anybody else.
void real_state(Run &r) {
    bt::real_entries(r.dict_df_result);
    bt::real_entries(r.dict_df_position);
}

// The held tables of the mapping `d` (which is about to be made pandas
// tables), kept by key; the ones kept from `d` before when it holds no held
// table now (its pandas tables were made already).
void keep_handed(nb::handle d, Handed &h) {
    if (d.is_none()) return;
    if (h.mapping.is(d)) return;
    h.mapping = nb::borrow(d);
    h.entries.clear();
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &key, &value))  // the mapping itself is not changed while walked
        if (bt::held::is_held(value)) h.entries.emplace_back(nb::borrow(key), nb::borrow(value));
}

// The mapping `d` as the package's own update takes it: each entry that is
// still the pandas table made of the held table kept under its key, and that
// still holds exactly that table's rows, is that held table, vouched for
// (held.hpp), so that the update continues its rows instead of reading them
// back; `d` itself when no entry is.  A new mapping otherwise: the caller's
// is never changed.
nb::object vouched_entries(nb::handle d, const Handed &h) {
    if (d.is_none() || !PyDict_CheckExact(d.ptr()) || h.entries.empty()) return nb::borrow(d);
    nb::object out;
    for (const auto &[key, held] : h.entries) {
        PyObject *now = PyDict_GetItemWithError(d.ptr(), key.ptr());
        if (!now) {
            if (PyErr_Occurred()) throw_current();
            continue;
        }
        if (now != bt::held::made(held.ptr()) || !bt::vouch_unchanged(held)) continue;
        if (!out.is_valid()) out = steal(PyDict_Copy(d.ptr()));
        check(PyDict_SetItem(out.ptr(), key.ptr(), held.ptr()));
    }
    return out.is_valid() ? out : nb::borrow(d);
}

// One processed day through the one-day update.
void process(Run &r, nb::handle symbols_and_orders, nb::handle date_i_ts, bool trade_close) {
    const prm::UpdateArgs args = prm::run_update_args<kFn>(r.c, trade_close, r.logger);
    nb::object update = HV_G(r.c, "backtest_update_stock_port_daily");
    std::optional<bt::held::Request> ask;
    nb::object results_given = r.dict_df_result, positions_given = r.dict_df_position;
    if (r.held && bt::held::accepts(update.ptr())) {
        ask.emplace();
        results_given = vouched_entries(r.dict_df_result, r.handed_results);
        positions_given = vouched_entries(r.dict_df_position, r.handed_positions);
    } else {
        real_state(r);
    }
    auto [results, positions] = bt::call_update_fn(
        update,
        {{"symbols_and_orders", symbols_and_orders}, {"date", date_i_ts}, {"dict_df_result", results_given},
         {"dict_df_position", positions_given}},
        args);
    nb::object a = check_mapping(results);
    nb::object b = check_mapping(positions);
    r.dict_df_result = a;
    r.dict_df_position = b;
}

// ---------------------------------------------------------------------------
// The stocks about to be booked, asked ahead
// ---------------------------------------------------------------------------

// Of a day's pairs, the codes that the update books (run_prices::prefetch
// asks those the run has not asked yet): a code in `listing` with a quantity
// other than zero, given once among such pairs (the update drops every
// order of a code given twice).  Only pairs read without anybody's code: a
// tuple or list of an exact str and an int or float; a day with any other
// pair adds nothing.
void booked_codes(nb::handle pairs, nb::handle listing, std::vector<nb::object> &out) {
    std::vector<nb::object> day;
    for (nb::handle pair : pairs) {
        PyObject *p = pair.ptr();
        if (!((PyTuple_CheckExact(p) && PyTuple_GET_SIZE(p) == 2) || (PyList_CheckExact(p) && PyList_GET_SIZE(p) == 2)))
            return;
        PyObject *code = PySequence_Fast_GET_ITEM(p, 0), *q = PySequence_Fast_GET_ITEM(p, 1);
        if (!PyUnicode_CheckExact(code)) return;
        bool zero;
        if (PyLong_CheckExact(q) || PyBool_Check(q)) {
            zero = PyObject_Not(q) == 1;  // (an int: no code of anybody's)
        } else if (PyFloat_CheckExact(q)) {
            const double v = PyFloat_AS_DOUBLE(q);
            zero = !(v > 0 || v < 0);  // NaN too
        } else {
            return;
        }
        if (zero) continue;
        const int known = PySet_Contains(listing.ptr(), code);
        if (known < 0) throw_current();
        if (known) day.push_back(nb::borrow(code));
    }
    for (const nb::object &code : day) {
        int times = 0;
        for (const nb::object &other : day) times += PyUnicode_Compare(code.ptr(), other.ptr()) == 0;
        if (times == 1) out.push_back(code);
    }
}

// The run's first queries of the stocks `codes`, sent together ahead of the
// bookings that need them, while the updates that would send them are the
// package's own (and so the price functions that they look up are the ones
// that run_prices::prefetch tests).
void prefetch(Run &r, const std::vector<nb::object> &codes) {
    if (codes.empty()) return;
    Call &c = r.c;
    nb::object port_update = HV_G(c, "backtest_update_stock_port_daily");
    nb::object solo_update = HV_G(c, "backtest_update_stock_daily");
    if (!bt::held::accepts(port_update.ptr()) || !bt::held::accepts(solo_update.ptr())) return;
    PyObject *solo_price = PyDict_GetItemWithError(function_globals(solo_update.ptr()), HV_STR("daily_stock"));
    if (!solo_price) {
        if (PyErr_Occurred()) throw_current();
        return;
    }
    nb::object port_price = HV_G(c, "daily_stock");
    bt::run_prices::prefetch(c, {port_price, nb::handle(solo_price)}, codes);
}

// The listing that the update checks codes against, when it is held already
// by the package's own cache (taking it then asks nobody); null otherwise.
nb::object held_listing(Call &c) {
    nb::object fn = HV_G(c, "_get_stock_symbols");
    static PyObject *own = getattr(import("halvik._utils"), "_get_stock_symbols").release().ptr();
    if (fn.ptr() != own) return {};
    if (nb::cast<long>(getattr(getattr(fn, "cache_info")(), "currsize")) <= 0) return {};
    nb::object listing = fn();
    return PyFrozenSet_CheckExact(listing.ptr()) ? listing : nb::object();
}

// ---------------------------------------------------------------------------
// From an order table
// ---------------------------------------------------------------------------

void run_order_table(Run &r) {
    Call &c = r.c;
    nb::object pd = HV_G(c, "pd");

    // 1.-7. a copy with DATE, SYMBOL and an integer ORDER, DATE as
    // date-times on weekdays, the period
    const bt::OrderTable t = bt::read_order_table(c, pd, c[P("order")], c[P("start_date")], c[P("end_date")],
                                                  /*with_symbol=*/true, /*unique_dates=*/false);
    const nb::object &df_order = t.df_order, &start_date = t.start_date, &end_date = t.end_date;
    // 8. the calendar
    nb::object df_price = bt::run_prices::first_query(c, nb::str(kSymbolMagic), start_date, end_date);
    nb::object dates_col = py::item(df_price, "DATE");
    nb::object dates_ts = py::tolist(dates_col);
    std::vector<std::int64_t> cal_ns = bt::date_ns(c, dates_col);
    const Py_ssize_t n = PyList_GET_SIZE(dates_ts.ptr());
    bt::require_rows((Py_ssize_t) cal_ns.size(), n, "DATE");  // cal_ns[i] for each i < n
    nb::object end_date_ts = py::item(getattr(dates_col, "iloc"), nb::int_(-1));
    // 9. 64-bit quantities
    setitem(df_order, "ORDER", getattr(py::item(df_order, "ORDER"), "astype")(getattr(HV_G(c, "np"), "int64")));

    // The day's pairs, in table order.
    // one code and one quantity per order row: each row number i < order_ns.size()
    std::vector<std::int64_t> order_ns = bt::date_ns(c, py::item(df_order, "DATE"));
    nb::object symbols = bt::column_cells(py::item(df_order, "SYMBOL"), (Py_ssize_t) order_ns.size(), "SYMBOL");
    nb::object quantities = bt::column_cells(py::item(df_order, "ORDER"), (Py_ssize_t) order_ns.size(), "ORDER");
    std::map<std::int64_t, std::vector<Py_ssize_t>> rows_of;
    for (size_t i = 0; i < order_ns.size(); ++i) rows_of[order_ns[i]].push_back((Py_ssize_t) i);

    // An order inside the period on a day without trading (a weekday holiday,
    // or a time of day other than midnight) is booked on no day: say so
    // instead of losing it in silence.
    {
        std::set<std::int64_t> calendar(cal_ns.begin(), cal_ns.end());
        nb::object to_date = HV_G(c, "_date2dt");
        const std::int64_t first_day = bt::day_of(to_date(start_date), bt::DateRead::toordinal);
        const std::int64_t last_day = bt::day_of(to_date(end_date), bt::DateRead::toordinal);
        for (size_t i = 0; i < order_ns.size(); ++i) {
            const std::int64_t ns = order_ns[i];
            if (ns == bt::kNaT || calendar.count(ns)) continue;
            nb::handle q = PyList_GET_ITEM(quantities.ptr(), (Py_ssize_t) i);
            if (!py::truth(q)) continue;
            const std::int64_t day = hv::core::civil::floor_div(ns, hv::core::civil::kNsPerDay);
            if (day < first_day || day > last_day) continue;
            const std::string message =
                kNotTradingDayText + str_utf8(PyList_GET_ITEM(symbols.ptr(), (Py_ssize_t) i));
            const std::string day_text = core::pynum::format_day(day);
            bt::warn_and_log(c, r.logger, message, "HalvikNotTradingDay",
                             "[" + day_text + "] <HalvikNotTradingDay> " + message);
        }
    }

    // 10. every trading day of the calendar
    r.held = true;
    auto pairs_of = [&](Py_ssize_t i) {
        nb::list pairs;
        auto it = rows_of.find(cal_ns[(size_t) i]);
        if (it != rows_of.end())
            for (Py_ssize_t k : it->second)
                pairs.append(nb::make_tuple(nb::handle(PyList_GET_ITEM(symbols.ptr(), k)),
                                            nb::handle(PyList_GET_ITEM(quantities.ptr(), k))));
        return pairs;
    };
    bool asked_ahead = false;  // the stocks of the days to come, once the listing is held (day 1 at the latest)
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle date_i_ts = PyList_GET_ITEM(dates_ts.ptr(), i);
        const bool trade_close = c.truth(P("close_on_end")) && py::test(date_i_ts, end_date_ts, Py_EQ);
        if (!asked_ahead) {
            if (nb::object listing = held_listing(c); listing.is_valid()) {
                asked_ahead = true;
                std::vector<nb::object> codes;
                for (Py_ssize_t j = i; j < n; ++j) booked_codes(pairs_of(j), listing, codes);
                prefetch(r, codes);
            }
        }
        process(r, pairs_of(i), date_i_ts, trade_close);
    }
    real_state(r);
}

// ---------------------------------------------------------------------------
// From a strategy function
// ---------------------------------------------------------------------------

void run_strategy(Run &r) {
    Call &c = r.c;
    nb::handle trade_func = c[P("order")];

    // 1.-5. the parameter names, the period, the calendar, the end date
    const bt::StrategyDays cal =
        bt::strategy_days(c, trade_func, {"date", "dict_df_result", "dict_df_position", "logger"},
                          nb::str(kSymbolMagic), c[P("start_date")], c[P("end_date")], r.logger);
    const nb::object &dates_ts = cal.days, &end_date_dt = cal.end_date;
    const Py_ssize_t n = PyList_GET_SIZE(dates_ts.ptr());  // a list only `cal` holds (py::tolist)

    // 6. every trading day: ask, then book the day when there is something to book
    r.held = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle date_i_ts = PyList_GET_ITEM(dates_ts.ptr(), i);
        nb::object date_i_dt = getattr(date_i_ts, "date")();
        nb::object answer;
        keep_handed(r.dict_df_result, r.handed_results);
        keep_handed(r.dict_df_position, r.handed_positions);
        real_state(r);  // the strategy function sees pandas tables
        {
            const bt::run_prices::Aside callers_own;  // the strategy function sees no run prices
            answer = trade_func(date_i_dt, r.dict_df_result, r.dict_df_position, r.logger);
        }
        // The answer is read once, into a list: any iterable serves, a
        // generator too, and the check and the day's orders see the same items.
        nb::list items = answer.is_none() ? nb::list() : nb::borrow<nb::list>(steal(PySequence_List(answer.ptr())));
        nb::object stock_symbols = HV_G(c, "_get_stock_symbols")();
        nb::list filtered;
        for (nb::handle item : items) {
            std::vector<nb::object> pair = unpack(item, 2);
            int known = PySequence_Contains(stock_symbols.ptr(), pair[0].ptr());
            if (known < 0) throw_current();
            if (known) {
                filtered.append(item);
                continue;
            }
            const std::string message = core::kInvalidSymbolText + str_utf8(pair[0]);
            const std::string day = str_utf8(getattr(date_i_dt, "strftime")("%Y-%m-%d"));
            bt::warn_and_log(c, r.logger, message, "HalvikInvalidSymbol",
                             "[" + day + "] <HalvikInvalidSymbol> " + message);
        }
        const bool is_last = py::test(date_i_dt, end_date_dt, Py_EQ);
        const bool trade_close = c.truth(P("close_on_end")) && is_last;
        if (!is_last && nb::len(filtered) == 0) continue;
        if (PyFrozenSet_CheckExact(stock_symbols.ptr())) {
            std::vector<nb::object> codes;
            booked_codes(filtered, stock_symbols, codes);
            prefetch(r, codes);
        }
        process(r, filtered, date_i_ts, trade_close);
    }
    real_state(r);
}

// ---------------------------------------------------------------------------

nb::object run_impl(Call &c) {
    Run r{c, nb::borrow(c[P("logger")]), nb::none(), nb::none()};
    // 1. logger
    if (r.logger.is_none()) r.logger = HV_G(c, "get_logger")(c[P("logname")], c[P("logpath")], c[P("loglevel")]);
    // 2./3. amounts
    prm::check_run_amounts(c[P("init_cash")], prm::rates(kFn, c));
    // 4. empty state
    r.dict_df_result = nb::dict();
    r.dict_df_position = nb::dict();
    // 5. dispatch; each stock's prices asked once (run_prices.hpp)
    const bt::run_prices::Run prices;
    if (bt::order_form(c, c[P("order")]) == bt::OrderForm::table)
        run_order_table(r);
    else
        run_strategy(r);

    return bt::run_result(c, P("return_position"), P("return_logger"), r.dict_df_result, r.dict_df_position, r.logger);
}

}  // namespace

const FuncSpec kRun{
    "backtest_stock_port_daily",
    kDefLineInBody,
    kDoc,
    prm::params(kFn),
    prm::kRequired[(int) kFn],
    "Union[dict[str, pd.DataFrame], tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]], "
    "tuple[dict[str, pd.DataFrame], logging.Logger], tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame], "
    "logging.Logger]]",
    run_impl,
    prm::defaults_of<kFn>};

}  // namespace hv::portfolio
