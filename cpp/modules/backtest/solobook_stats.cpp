// backtest_stats_stock_daily: the performance summary of a backtest result
// table (a single stock's, or a portfolio total whose first SYMBOL is
// "TOTAL").
//
// Every figure is a whole-column operation of pandas/numpy, called through
// the C API in the order below, so each value keeps the kind that the
// library gives it (numpy int64 sums, numpy float64 quotients with NaN or a
// signed infinity for a zero divisor, Python ints for counts) and the
// library's own warnings go through the caller's warning filters.
#include "solobook.hpp"

#include <halvik/pyexpr.hpp>

#include <string>

namespace hv::solobook {

namespace {

// The statistics, in the order of the result and of the help text: the key
// and the label that the help text gives it.
#define HV_STATS(X) \
    X(START_DATE, "시작일") \
    X(END_DATE, "종료일") \
    X(DAYS, "거래일수") \
    X(START_PRICE, "시작일 가격") \
    X(END_PRICE, "종료일 가격") \
    X(BENCHMARK_RETURN, "벤치마크(시작일 매수 후 보유) 수익률") \
    X(INIT_CASH, "초기 현금") \
    X(START_VALUE, "시작 자산가치") \
    X(END_VALUE, "최종 자산가치") \
    X(MAX_VALUE, "최고 자산가치") \
    X(MAX_VALUE_DATE, "최고 자산가치 날짜") \
    X(MIN_VALUE, "최저 자산가치") \
    X(MIN_VALUE_DATE, "최저 자산가치 날짜") \
    X(PROFIT, "최종 손익") \
    X(TOTAL_RETURN, "총 수익률") \
    X(ANNUALIZED_RETURN, "연환산 수익률(단리)") \
    X(VOLATILITY, "연환산 변동성(일간 수익률의 표준편차)") \
    X(SHARPE_RATIO, "샤프 비율(무위험 수익률 0)") \
    X(TOTAL_FEE, "수수료 합계") \
    X(TOTAL_TRADE_TAX, "거래세 합계") \
    X(TOTAL_SLIPPAGE, "슬리피지 합계") \
    X(TOTAL_COST, "거래비용 합계(수수료 + 거래세 + 슬리피지)") \
    X(WINNING_TRADE_COUNT, "이익 매도 횟수(포트폴리오 합계에는 없음)") \
    X(LOSING_TRADE_COUNT, "손실 매도 횟수(실현손익 0 포함, 포트폴리오 합계에는 없음)") \
    X(WIN_RATE, "승률(포트폴리오 합계에는 없음)") \
    X(WINNING_PL_SUM, "이익 매도의 실현손익 합계(포트폴리오 합계에는 없음)") \
    X(LOSING_PL_SUM, "손실 매도의 실현손익 합계(포트폴리오 합계에는 없음)") \
    X(WINNING_PL_AVG, "이익 매도의 실현손익 평균(포트폴리오 합계에는 없음)") \
    X(LOSING_PL_AVG, "손실 매도의 실현손익 평균(포트폴리오 합계에는 없음)") \
    X(MAXDRAWDOWN, "맥시멈 드로운다운(Maximum Draw-down: 최고 자산가치 대비 하락)") \
    X(MAXDRAWDOWN_DATE, "맥시멈 드로운다운 날짜")

enum Stat : int {
#define HV_STAT_NAME(key, label) key,
    HV_STATS(HV_STAT_NAME)
#undef HV_STAT_NAME
};

struct StatInfo {
    const char *key;
    const char *label;
};

constexpr StatInfo kStat[] = {
#define HV_STAT_INFO(key, label) {#key, label},
    HV_STATS(HV_STAT_INFO)
#undef HV_STAT_INFO
};

// The help text: its head, then "- KEY: label" for each statistic.
const std::string kStatsDoc = [] {
    std::string doc =
        "백테스트의 성능 평가를 위한 함수\n"
        "\n"
        "    :param pd.DataFrame df_result: 백테스트 결과 데이터프레임\n"
        "    :param int days_in_year: 1년의 거래일 수, 디폴트는 252\n"
        "    :return pd.Series: 성능평가 결과 시리즈\n"
        "\n"
        "    성능평가 항목은 다음과 같습니다.\n"
        "\n";
    for (const StatInfo &s : kStat) doc += std::string("    - ") + s.key + ": " + s.label + "\n";
    return doc + "    ";
}();

// DATE at the label of the first row holding the largest (or smallest)
// value of `values`; the empty text when that lookup fails.
nb::object date_of_extreme(nb::handle df, nb::handle values, const char *which) {
    try {
        nb::object label = getattr(values, which)();
        return py::loc(df, label, "DATE");
    } catch (nb::python_error &) {
        return nb::str("");
    }
}

// The table in DATE order: the first and the last day are read from its
// first and last rows, so a table whose rows are out of date order (a user's
// concatenation, say) is read sorted, numbered from 0.  A sort that keeps
// equal dates in row order; a table already in order is read as it is.
nb::object in_date_order(nb::handle df) {
    PyObject *columns = PyObject_GetAttrString(df.ptr(), "columns");
    if (!columns) {
        PyErr_Clear();
        return nb::borrow(df);
    }
    int has_date = PySequence_Contains(columns, nb::str("DATE").ptr());
    Py_DECREF(columns);
    if (has_date < 0) throw_current();
    if (!has_date || py::truth(getattr(py::item(df, "DATE"), "is_monotonic_increasing"))) return nb::borrow(df);
    nb::object sorted = getattr(df, "sort_values")("DATE", nb::arg("kind") = "stable");
    return getattr(sorted, "reset_index")(nb::arg("drop") = true);
}

nb::object stats_impl(Call &c) {
    nb::handle days_in_year = c[1];  // an exact int: tested while binding
    const Py_ssize_t n = py::length(c[0]);
    nb::object table = in_date_order(c[0]);
    nb::handle df = table;

    nb::object symbol0 = py::item(getattr(getattr(df, "SYMBOL"), "iloc"), nb::int_(0));
    const bool flag_total = nb::str(symbol0).equal(nb::str("TOTAL"));

    nb::object stats = HV_G(c, "OrderedDict")();
    auto put = [&](Stat stat, nb::handle value) { hv::setitem(stats, kStat[stat].key, value); };
    nb::object first = nb::int_(0), last = nb::int_(n - 1);

    put(START_DATE, py::loc(df, first, "DATE"));
    put(END_DATE, py::loc(df, last, "DATE"));
    nb::object days = nb::int_(py::length(py::item(df, "DATE")));
    put(DAYS, days);
    nb::object start_price = py::loc(df, first, "PRICE");
    put(START_PRICE, start_price);
    nb::object end_price = py::loc(df, last, "PRICE");
    put(END_PRICE, end_price);
    nb::object benchmark;
    try {
        benchmark = (end_price - start_price) / start_price;
    } catch (nb::python_error &) {
        benchmark = nb::float_(0.0);
    }
    put(BENCHMARK_RETURN, benchmark);

    nb::object init_cash = py::loc(df, first, "CASH") - py::loc(df, first, "CASHFLOW");
    put(INIT_CASH, init_cash);
    // The base of the returns: the initial cash, or for a run that started
    // without cash (a stock inside a portfolio) the largest single-day outflow.
    nb::object implied_init_cash = init_cash;
    if (!py::test(init_cash, nb::int_(0), Py_NE)) {
        nb::object cashflow = py::item(df, "CASHFLOW");
        nb::object outflows = py::item(cashflow, py::cmp(cashflow, nb::int_(0), Py_LT));
        implied_init_cash = -getattr(outflows, "min")();
    }

    nb::object total_value = py::item(df, "TOTAL_VALUE");
    nb::object profit_col = py::item(df, "PROFIT");
    put(START_VALUE, py::item(getattr(total_value, "iloc"), nb::int_(0)) -
                           py::item(getattr(profit_col, "iloc"), nb::int_(0)));
    put(END_VALUE, py::item(getattr(total_value, "iloc"), nb::int_(-1)));
    put(MAX_VALUE, getattr(total_value, "max")());
    put(MAX_VALUE_DATE, date_of_extreme(df, total_value, "idxmax"));
    put(MIN_VALUE, getattr(total_value, "min")());
    put(MIN_VALUE_DATE, date_of_extreme(df, total_value, "idxmin"));

    nb::object profit = py::loc(df, last, "PROFIT");
    put(PROFIT, profit);
    nb::object total_return = profit / implied_init_cash;
    put(TOTAL_RETURN, total_return);
    nb::object annualized = (total_return * days_in_year) / days;
    put(ANNUALIZED_RETURN, annualized);

    nb::object np = HV_G(c, "np");
    nb::object daily_return = getattr(total_value, "pct_change")();
    nb::object inf = getattr(np, "inf");
    daily_return = getattr(daily_return, "replace")(nb::list(nb::make_tuple(inf, -inf)), getattr(np, "nan"));
    daily_return = getattr(daily_return, "dropna")();
    nb::object volatility = getattr(daily_return, "std")() * getattr(np, "sqrt")(days_in_year);
    put(VOLATILITY, volatility);
    put(SHARPE_RATIO, annualized / volatility);

    nb::object total_fee = getattr(py::item(df, "FEE"), "sum")();
    nb::object total_tax = getattr(py::item(df, "TRADE_TAX"), "sum")();
    nb::object total_slippage = getattr(py::item(df, "SLIPPAGE"), "sum")();
    put(TOTAL_FEE, total_fee);
    put(TOTAL_TRADE_TAX, total_tax);
    put(TOTAL_SLIPPAGE, total_slippage);
    put(TOTAL_COST, (total_fee + total_tax) + total_slippage);

    // Sell days: each day with a booked sale counts as one trade.
    nb::object sell = py::item(df, py::cmp(py::item(df, "QTY"), nb::int_(0), Py_LT));
    nb::object sell_real = py::item(sell, "REAL_PROFIT");
    nb::object sell_profit = py::item(sell, py::cmp(sell_real, nb::int_(0), Py_GT));
    nb::object sell_loss = py::item(sell, py::cmp(sell_real, nb::int_(0), Py_LE));
    if (!flag_total) {
        const Py_ssize_t wins = py::length(sell_profit), losses = py::length(sell_loss);
        put(WINNING_TRADE_COUNT, nb::int_(wins));
        put(LOSING_TRADE_COUNT, nb::int_(losses));
        if (wins + losses > 0)
            put(WIN_RATE, nb::int_(wins) / nb::int_(wins + losses));
        else
            put(WIN_RATE, nb::int_(0));
        nb::object win_pl = py::item(sell_profit, "REAL_PROFIT");
        nb::object loss_pl = py::item(sell_loss, "REAL_PROFIT");
        put(WINNING_PL_SUM, getattr(win_pl, "sum")());
        put(LOSING_PL_SUM, getattr(loss_pl, "sum")());
        put(WINNING_PL_AVG, getattr(win_pl, "mean")());
        put(LOSING_PL_AVG, getattr(loss_pl, "mean")());
    }

    nb::object drawdown = py::item(df, "HIGHWATERMARK") - total_value;
    put(MAXDRAWDOWN, -getattr(drawdown, "max")());
    put(MAXDRAWDOWN_DATE, date_of_extreme(df, drawdown, "idxmax"));

    return getattr(HV_G(c, "pd"), "Series")(stats);
}

nb::tuple stats_defaults(Body &) { return nb::make_tuple(252); }

}  // namespace

const FuncSpec kStats{
    "backtest_stats_stock_daily", kDefLineInBody, kStatsDoc.c_str(),
    {any("df_result", "pd.DataFrame"), int_("days_in_year", "int")},
    1, "pd.Series", stats_impl, stats_defaults};

}  // namespace hv::solobook
