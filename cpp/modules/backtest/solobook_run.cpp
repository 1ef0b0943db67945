// backtest_stock_daily: the whole-period backtest of one stock, replayed
// through backtest_update_stock_daily from an order table or a strategy
// function.
//
// An order table costs one price query to fix the period plus one update per
// replayed day (the first trading day, each day with an order, the last
// trading day); each update books every trading day since the previous one.
// The tables pass between those calls held in memory (held.hpp), so the run
// costs in proportion to its days, and become pandas tables once, at the end.
// A strategy function is asked for its order on every trading day, before the
// day is booked.
#include "solobook.hpp"

#include <halvik/core/booking.hpp>
#include <halvik/core/messages.hpp>
#include <halvik/pyexpr.hpp>

#include <nanobind/stl/vector.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cells.hpp"
#include "frames.hpp"
#include "helptext.hpp"
#include "run_prices.hpp"

namespace hv::solobook {

namespace {

namespace prm = bt::params;
constexpr prm::Fn kFn = prm::Fn::solo_run;
constexpr prm::Positions<kFn> P;

const char *const kRunDoc = prm::help_text(
    kFn,
    "단일 주식의 일간기준 백테스트 수행\n"
    HV_HELP_RUN_RULES,
    "    :return Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]: 백테스트 결과 데이터프레임"
    "(return_position이면 잔고 데이터프레임, return_logger이면 로거가 뒤따름)\n"
    "\n"
    "    백테스트 결과 데이터프레임의 열(거래일마다 한 행):\n"
    "\n"
    "    - DATE: 날짜\n"
    "    - SYMBOL: 주식 종목 단축코드\n"
    "    - PRICE: 종가\n"
    "    - ORDER: 주문 수량\n"
    "    - QTY: 체결 수량(정리 매매와 주문 거부 반영)\n"
    "    - TRADE_PRICE: 체결 가격(슬리피지 반영)\n"
    "    - POSITION: 잔고 수량\n"
    "    - AVG_PRICE: 잔고 평균 매수가격\n"
    "    - FEE: 수수료(증권사 + 유관기관)\n"
    "    - TRADE_TAX: 증권거래세\n"
    "    - SLIPPAGE: 슬리피지 비용\n"
    "    - CASHFLOW: 현금 흐름\n"
    "    - CASH: 현금\n"
    "    - HIST_VALUE: 잔고 매수금액\n"
    "    - STOCK_VALUE: 잔고 평가금액\n"
    "    - TOTAL_VALUE: 총자산가치(현금 + 잔고 평가금액)\n"
    "    - REAL_PROFIT: 실현손익\n"
    "    - UNREAL_PROFIT: 평가손익\n"
    "    - PROFIT: 누적 손익\n"
    "    - HIGHWATERMARK: 최고 총자산가치\n"
    "    - DRAWDOWN: 최고 총자산가치 대비 하락\n"
    "\n"
    "    잔고 데이터프레임의 열(매수 건마다 한 행, 선입선출):\n"
    "\n"
    "    - DATE: 매수 날짜\n"
    "    - SYMBOL: 주식 종목 단축코드\n"
    "    - QTY: 잔고 수량\n"
    "    - TRADE_PRICE: 매수 체결 가격\n"
    "    - HIST_VALUE: 매수금액\n"
    "    - FEE: 매수 수수료\n"
    "    - NOT_DELETE: 잔고 유지 여부\n"
    "\n"
    HV_HELP_EXAMPLE_RST
    "        import pandas as pd\n"
    "        import halvik as hv\n"
    "\n"
    "        df_order = pd.DataFrame({\"DATE\": [\"20230102\", \"20230111\"], \"ORDER\": [1, -1]})\n"
    "        df_result = hv.backtest_stock_daily(\"005930\", df_order)\n"
    "\n"
    "        def trade_func(symbol, date, df_result, df_position, logger):\n"
    "            return 1\n"
    "\n"
    "        df_result = hv.backtest_stock_daily(\"005930\", trade_func, \"2023-01-02\", \"2023-01-03\", "
    "init_cash=1_000_000)\n"
    "    ");

// The state one run carries from one update call to the next.
struct Run {
    Call &c;
    nb::object symbol;
    nb::object logger;
    nb::object df_result;
    nb::object df_position;
    // The tables pass from one update call to the next held in memory
    // (held.hpp) while the module's update is the package's own: nobody else
    // sees them between the calls of a run from an order table.
    bool held = false;
};

// One update call: books the trading days after the last booked day up to
// `date`, with `order` on `date` and the closing sale there when asked.
void book(Run &r, nb::handle order, nb::handle date, bool trade_close) {
    const prm::UpdateArgs args = prm::run_update_args<kFn>(r.c, trade_close, r.logger);
    nb::object update = HV_G(r.c, "backtest_update_stock_daily");
    std::optional<bt::held::Request> ask;
    if (r.held && bt::held::accepts(update.ptr())) {
        ask.emplace();
    } else {
        r.df_result = bt::real_table(r.df_result);
        r.df_position = bt::real_table(r.df_position);
    }
    std::tie(r.df_result, r.df_position) = bt::call_update_fn(
        update,
        {{"symbol", r.symbol}, {"order", order}, {"date", date}, {"df_result", r.df_result},
         {"df_position", r.df_position}},
        args);
}

nb::dict mapping_of(const char *key, const char *value) {
    nb::dict d;
    d[key] = value;
    return d;
}

bool closing_day(Call &c, nb::handle day, nb::handle last_day) {
    return c.truth(P("close_on_end")) && py::test(day, last_day, Py_EQ);
}

// ---------------------------------------------------------------------------
// From an order table
// ---------------------------------------------------------------------------

void run_order_table(Run &r) {
    Call &c = r.c;
    nb::object pd = HV_G(c, "pd");
    (void) HV_G(c, "cast");  // both order forms read typing's cast from the namespace

    // DATE and an integer ORDER, DATE as date-times on distinct weekdays, the period
    const bt::OrderTable t = bt::read_order_table(c, pd, c[P("order")], c[P("start_date")], c[P("end_date")],
                                                  /*with_symbol=*/false, /*unique_dates=*/true);
    const nb::object &df_order = t.df_order, &date = t.date, &start_date = t.start_date, &end_date = t.end_date;

    nb::object df_close = bt::run_prices::first_query(c, r.symbol, start_date, end_date);
    df_close = py::item(df_close, str_list({"DATE", "SYMBOL", "CLOSE"}));
    nb::object close_date = py::item(df_close, "DATE");
    nb::object start_ts = py::item(getattr(close_date, "iloc"), nb::int_(0));
    nb::object end_ts = py::item(getattr(close_date, "iloc"), nb::int_(-1));

    // The orders of the period's trading days; the others are dropped.
    nb::object in_period = py::cmp(date, start_ts, Py_GE) & py::cmp(date, end_ts, Py_LE);
    nb::object kept = py::item(df_order, in_period);
    nb::object dropped = py::item(df_order, ~in_period);
    nb::object kept_date = py::item(kept, "DATE");
    if (py::truth(getattr(~getattr(kept_date, "isin")(close_date), "any")()))
        raise(PyExc_Exception, "주문 데이터프레임에 주문 불가능 날자 포함");

    // A non-zero order dropped although its day lies inside the queried
    // period (a holiday at an edge of the period, or a time of day after the
    // last trading day's midnight) is reported, not lost in silence.
    if (py::length(dropped) > 0) {
        nb::object to_date = HV_G(c, "_date2dt");
        const std::int64_t first_day = bt::day_of(to_date(start_date), bt::DateRead::fields);
        const std::int64_t last_day = bt::day_of(to_date(end_date), bt::DateRead::fields);
        nb::object days = getattr(getattr(getattr(py::item(dropped, "DATE"), "values"), "astype")("datetime64[D]"),
                                  "astype")("int64");
        nb::object orders = getattr(getattr(py::item(dropped, "ORDER"), "fillna")(0), "astype")("int64");
        std::vector<std::int64_t> d = nb::cast<std::vector<std::int64_t>>(getattr(days, "tolist")());
        std::vector<std::int64_t> q = nb::cast<std::vector<std::int64_t>>(getattr(orders, "tolist")());
        bt::require_rows((Py_ssize_t) q.size(), (Py_ssize_t) d.size(), "ORDER");  // q[i] for each i < d.size()
        const std::string symbol = utf8(r.symbol);
        for (size_t i = 0; i < d.size(); ++i) {
            if (d[i] == bt::kNaT || d[i] < first_day || d[i] > last_day) continue;
            if (auto ev = core::check_order_day(q[i], d[i], {}, symbol)) bt::emit_event(c, r.logger, *ev);
        }
    }

    // The replay days: the first trading day, each trading day with a
    // non-zero order, the last trading day, each once and in date order.
    // The orders join as nullable integers: a plain integer column would come
    // out of the left join as floats and lose orders beyond 2**53.
    nb::object kept_orders = getattr(py::item(kept, str_list({"DATE", "ORDER"})), "astype")(
        mapping_of("ORDER", "Int64"));
    nb::object joined = getattr(getattr(close_date, "to_frame")(), "merge")(
        kept_orders, nb::arg("on") = "DATE", nb::arg("how") = "left");
    nb::object order_col =
        getattr(getattr(py::item(joined, "ORDER"), "fillna")(0), "astype")(getattr(HV_G(c, "np"), "int64"));
    nb::object orders = py::tolist(order_col);  // i < n, its size
    const Py_ssize_t n = py::length(orders);
    nb::object iloc = getattr(close_date, "iloc");
    r.held = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle order_i = PyList_GET_ITEM(orders.ptr(), i);
        if (i != 0 && i != n - 1 && !py::truth(order_i)) continue;
        nb::object date_i = py::item(iloc, nb::int_(i));
        book(r, order_i, date_i, closing_day(c, date_i, end_ts));
    }
    r.df_result = bt::real_table(r.df_result);
    r.df_position = bt::real_table(r.df_position);
}

// ---------------------------------------------------------------------------
// From a strategy function
// ---------------------------------------------------------------------------

void run_strategy(Run &r) {
    Call &c = r.c;
    nb::handle trade_func = c[P("order")];
    (void) HV_G(c, "cast");  // both order forms read typing's cast from the namespace

    const bt::StrategyDays cal = bt::strategy_days(c, trade_func, {"symbol", "date", "df_result", "df_position", "logger"},
                                                   r.symbol, c[P("start_date")], c[P("end_date")], r.logger);
    const nb::object &dates = cal.days, &end_date_dt = cal.end_date;
    const Py_ssize_t n = py::length(dates);

    for (Py_ssize_t i = 0; i < n; ++i) {  // dates: a list only `cal` holds (py::tolist), of n items
        nb::handle date_i = PyList_GET_ITEM(dates.ptr(), i);
        nb::object day = getattr(date_i, "date")();
        nb::object order_i;
        {
            const bt::run_prices::Aside callers_own;  // the strategy function sees no run prices
            order_i = trade_func(r.symbol, day, r.df_result, r.df_position, r.logger);
        }
        book(r, order_i, date_i, closing_day(c, day, end_date_dt));
    }
}

// ---------------------------------------------------------------------------

// The result table, then the position table and the logger when asked for.
nb::object result_form(Call &c, nb::handle df_result, nb::handle df_position, nb::handle logger) {
    return bt::run_result(c, P("return_position"), P("return_logger"), df_result, df_position, logger);
}

nb::object run_impl(Call &c) {
    Run r{c, nb::borrow(c[P("symbol")]), nb::borrow(c[P("logger")]), nb::none(), nb::none()};
    if (r.logger.is_none()) r.logger = HV_G(c, "get_logger")(c[P("logname")], c[P("logpath")], c[P("loglevel")]);

    nb::object symbols = HV_G(c, "_get_stock_symbols")();
    int known = PySequence_Contains(symbols.ptr(), r.symbol.ptr());
    if (known < 0) throw_current();
    if (!known) {
        nb::object message = nb::str(core::kInvalidSymbolText) + r.symbol;
        getattr(HV_G(c, "warnings"), "warn")(message, HV_G(c, "HalvikInvalidSymbol"));
        getattr(r.logger, "warning")(nb::str("<HalvikInvalidSymbol> ") + message);
        return result_form(c, nb::none(), nb::none(), r.logger);
    }

    prm::check_run_amounts(c[P("init_cash")], prm::rates(kFn, c));

    r.df_result = getattr(HV_G(c, "EMPTY_DF_RESULT"), "copy")();
    r.df_position = getattr(HV_G(c, "EMPTY_DF_POSITION"), "copy")();

    const bt::run_prices::Run prices;  // each stock's prices asked once (run_prices.hpp)
    if (bt::order_form(c, c[P("order")]) == bt::OrderForm::table)
        run_order_table(r);
    else
        run_strategy(r);

    return result_form(c, r.df_result, r.df_position, r.logger);
}

}  // namespace

const FuncSpec kRun{"backtest_stock_daily",
                    kDefLineInBody,
                    kRunDoc,
                    prm::params(kFn),
                    prm::kRequired[(int) kFn],
                    "Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
                    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]",
                    run_impl,
                    prm::defaults_of<kFn>};

}  // namespace hv::solobook
