// The parameters of the five backtest functions, each declared once.
//
// One table, kParams, holds every parameter: its name, how binding tests it,
// its annotation, where its default comes from and the line that each
// function's help text gives it (or none: the function lacks it).  The rows
// stand in the one order that every function's signature follows, so a
// function's parameter list is the rows it has, in table order.  A parameter
// whose test, annotation or default differs between functions has one row
// per variant.
//
// From the table come the functions' parameter lists and defaults (params,
// defaults), the ":param" lines of their help texts (help_text), the
// positions that their bodies read (at, a compile-time lookup by name: a
// misspelt name does not compile) and the keyword arguments that a caller
// passes to a one-day update or to the booking step (Passed).
//
// A new cost rule is one row here (with its default's constant and its help
// line per function), its field in core::CostRules and its use in the core's
// calculate_cash; the modules carry it from there.
#pragma once

#include <halvik/rt.hpp>

#include <halvik/core/booking.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace hv::backtest::params {

// The five functions.
enum class Fn : int {
    book_day,     // _backtest_update_stock_daily (solobook_day.cpp)
    solo_update,  // backtest_update_stock_daily (solobook_update.cpp)
    solo_run,     // backtest_stock_daily (solobook_run.cpp)
    port_update,  // backtest_update_stock_port_daily (portfolio_update.cpp)
    port_run,     // backtest_stock_port_daily (portfolio_run.cpp)
};
inline constexpr int kFns = 5;

// The leading parameters without a default, per function.
inline constexpr int kRequired[kFns] = {14, 1, 2, 2, 1};

// How binding tests the argument (the runtime's Param kinds).
enum class Test { any, str, int_, float_, list_, dict_or_none, str_or_none, int_or_none };

// Where the default comes from (for the parameters after the required ones).
enum class Default {
    none,      // None
    zero,      // 0
    false_,    // False
    constant,  // the module constant named by Decl::constant, read when the function is defined
};

// Whether the callers of a one-day update (the runs, the portfolio's update)
// and of the booking step (the single-stock update) pass the argument on by
// keyword.
enum class Pass { no, yes };

// Present in a function without a line in its help text (the booking step
// has no ":param" lines).
inline constexpr const char *kNoHelp = "";

struct Decl {
    std::string_view name;
    Test test;
    const char *ann;
    Default dflt;
    Pass pass;
    // The help line of each function (Fn order), after "    :param " and
    // without its last newline; nullptr where the function lacks the
    // parameter.
    const char *help[kFns];
    // Default::constant: the module constant holding the default.  A float
    // parameter's constant is read as a float, an int parameter's as None or
    // exactly an int.
    const char *constant = nullptr;
    // A cost rule: its field in core::CostRules (a rate) and the message
    // that refuses it below zero in a whole-period run.
    double core::CostRules::*rate = nullptr;
    const char *negative = nullptr;
    bool cost = false;
};

//                    book_day   solo_update   solo_run   port_update   port_run
inline constexpr Decl kParams[] = {
    {"symbols_and_orders", Test::list_, "list[tuple[str, int]]", Default::none, Pass::no,
     {nullptr, nullptr, nullptr,
      "list[tuple[str, int]] symbols_and_orders: (주식 종목 단축코드, 주문수량) 리스트, 주문수량이 양수이면 매수, "
      "음수이면 매도",
      nullptr}},
    {"date_dt", Test::any, "dt.date", Default::none, Pass::no, {kNoHelp, nullptr, nullptr, nullptr, nullptr}},
    {"symbol", Test::str, "str", Default::none, Pass::no,
     {kNoHelp, "str symbol: 주식 종목 단축코드", "str symbol: 주식 종목 단축코드", nullptr, nullptr}},
    {"order", Test::int_, "int", Default::zero, Pass::no,
     {kNoHelp, "int order: 주문수량, 양수이면 매수, 음수이면 매도, 기본값 0", nullptr, nullptr, nullptr}},
    {"order", Test::any,
     "Union[pd.DataFrame, Callable[[str, dt.datetime, pd.DataFrame, pd.DataFrame, logging.Logger], int]]",
     Default::none, Pass::no,
     {nullptr, nullptr,
      "Union[pd.DataFrame, Callable] order: 주문 데이터프레임 또는 주문 함수\n"
      "\n"
      "        - 주문 데이터프레임: 다음 열을 가진 데이터프레임\n"
      "\n"
      "          - \"DATE\": 주문 날짜. datetime64[ns]형, to_datetime 함수로 변환가능한 문자열"
      "(\"20230102\", \"2023-01-02\") 또는 YYYYMMDD 형식의 정수\n"
      "          - \"ORDER\": 주문 수량(정수). 양수이면 매수, 음수이면 매도\n"
      "\n"
      "        - 주문 함수: ``order(symbol, date, df_result, df_position, logger)`` 형식의 함수. "
      "거래일마다 그 날의 종가 체결 전에 호출되며, 그 날의 주문 수량을 정수(int)로 반환. "
      "date는 그 날의 날짜(datetime.date), df_result와 df_position은 전날까지의 백테스트 결과와 잔고\n",
      nullptr, nullptr}},
    {"order", Test::any,
     "Union[pd.DataFrame, Callable[[dt.datetime, dict[str, pd.DataFrame], dict[str, pd.DataFrame], "
     "logging.Logger], list[tuple[str, int]]]]",
     Default::none, Pass::no,
     {nullptr, nullptr, nullptr, nullptr,
      "Union[pd.DataFrame, Callable] order: 주문 데이터프레임 또는 주문 함수. "
      "주문 데이터프레임은 날짜 열 DATE(datetime64[ns]형 또는 to_datetime 함수로 변환가능한 문자열), "
      "주식 종목 단축코드 열 SYMBOL, 주문수량 열 ORDER(양수이면 매수, 음수이면 매도)를 가져야 함. "
      "주문 함수는 다음 형식으로 (주식 종목 단축코드, 주문수량) 리스트를 반환\n"
      "\n"
      "        .. code-block:: python\n"
      "\n"
      "            def trade_func(date, dict_df_result, dict_df_position, logger):\n"
      "                return [(\"005930\", 10), (\"000660\", -5)]\n"}},
    {"price", Test::int_, "int", Default::none, Pass::no, {kNoHelp, nullptr, nullptr, nullptr, nullptr}},
    {"date", Test::any, "DATE_IN", Default::none, Pass::no,
     {nullptr, "DATE_IN date: 주문일, 기본값 None이면 오늘", nullptr, "DATE_IN date: 주문일", nullptr}},
    {"start_date", Test::any, "DATE_IN", Default::none, Pass::no,
     {nullptr, nullptr,
      "DATE_IN start_date: 백테스트 시작일, 디폴트는 None. "
      "주문 데이터프레임이면 None일 때 주문의 첫 날짜, 주문 함수이면 반드시 입력",
      nullptr, "DATE_IN start_date: 백테스트 시작일, 디폴트 None이면 주문 데이터프레임의 첫 날짜"}},
    {"end_date", Test::any, "DATE_IN", Default::none, Pass::no,
     {nullptr, nullptr,
      "DATE_IN end_date: 백테스트 종료일, 디폴트는 None. "
      "주문 데이터프레임이면 None일 때 주문의 마지막 날짜, 주문 함수이면 반드시 입력",
      nullptr, "DATE_IN end_date: 백테스트 종료일, 디폴트 None이면 주문 데이터프레임의 마지막 날짜"}},
    {"df_result", Test::any, "pd.DataFrame", Default::none, Pass::no,
     {kNoHelp, nullptr, nullptr, nullptr, nullptr}},
    {"df_result", Test::any, "Optional[pd.DataFrame]", Default::none, Pass::no,
     {nullptr, "Optional[pd.DataFrame] df_result: 이전 백테스트 결과 데이터프레임, 기본값 None이면 새 백테스트",
      nullptr, nullptr, nullptr}},
    {"df_position", Test::any, "pd.DataFrame", Default::none, Pass::no,
     {kNoHelp, nullptr, nullptr, nullptr, nullptr}},
    {"df_position", Test::any, "Optional[pd.DataFrame]", Default::none, Pass::no,
     {nullptr, "Optional[pd.DataFrame] df_position: 이전 포지션 정보 데이터프레임, 기본값 None", nullptr, nullptr,
      nullptr}},
    {"dict_df_result", Test::dict_or_none, "Optional[dict[str, pd.DataFrame]]", Default::none, Pass::no,
     {nullptr, nullptr, nullptr,
      "Optional[dict[str, pd.DataFrame]] dict_df_result: 종목별 백테스트 결과 데이터프레임 딕셔너리"
      "(\"TOTAL\" 포함), 디폴트 None이면 새 백테스트",
      nullptr}},
    {"dict_df_position", Test::dict_or_none, "Optional[dict[str, pd.DataFrame]]", Default::none, Pass::no,
     {nullptr, nullptr, nullptr,
      "Optional[dict[str, pd.DataFrame]] dict_df_position: 종목별 잔고 데이터프레임 딕셔너리, 디폴트 None", nullptr}},
    {"init_cash", Test::int_, "int", Default::zero, Pass::yes,
     {kNoHelp, "int init_cash: 초기 현금, 기본값 0, df_result가 주어지면 무시하고 df_result로부터 계산",
      "int init_cash: 초기 현금, 디폴트는 0",
      "int init_cash: 초기 현금, 디폴트 0, dict_df_result에 \"TOTAL\"이 있으면 무시",
      "int init_cash: 초기 현금, 디폴트 0"}},
    {"trade_close", Test::any, "bool", Default::false_, Pass::yes,
     {kNoHelp, "bool trade_close: True이면 마지막 거래일에 주문수량을 무시하고 잔고 전량 매도, 기본값 False", nullptr,
      "bool trade_close: True이면 주문수량을 무시하고 잔고 전량 매도, 디폴트 False", nullptr}},
    {"close_on_end", Test::any, "bool", Default::false_, Pass::no,
     {nullptr, nullptr,
      "bool close_on_end: True이면 마지막 거래일에 주문수량을 무시하고 잔고 전량 매도, 디폴트는 False", nullptr,
      "bool close_on_end: True이면 마지막 거래일에 잔고 전량 매도, 디폴트 False"}},
    {"allow_loan", Test::any, "bool", Default::false_, Pass::yes,
     {kNoHelp, "bool allow_loan: True이면 현금이 음수가 되는 매매 허용, 기본값 False",
      "bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용, 디폴트는 False",
      "bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용, 디폴트 False",
      "bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용, 디폴트 False"}},
    // the cost rules
    {"broker_fee_percent", Test::float_, "float", Default::constant, Pass::yes,
     {kNoHelp, "float broker_fee_percent: 증권사 수수료율(%), 기본값 0.0",
      "float broker_fee_percent: 증권사 수수료율(%), 디폴트는 BACKTEST_BROKER_FEE_PERCENT",
      "float broker_fee_percent: 증권사 수수료율(%), 디폴트 0", "float broker_fee_percent: 증권사 수수료율(%), 디폴트 0"},
     "BACKTEST_BROKER_FEE_PERCENT", &core::CostRules::broker_fee_percent, "증권사 수수료율이 음수", true},
    {"exchange_fee_percent", Test::float_, "float", Default::constant, Pass::yes,
     {kNoHelp, "float exchange_fee_percent: 유관기관 수수료율(%), 기본값 0.0",
      "float exchange_fee_percent: 유관기관 수수료율(%), 디폴트는 BACKTEST_EXCHANGE_FEE_PERCENT",
      "float exchange_fee_percent: 유관기관 수수료율(%), 디폴트 0",
      "float exchange_fee_percent: 유관기관 수수료율(%), 디폴트 0"},
     "BACKTEST_EXCHANGE_FEE_PERCENT", &core::CostRules::exchange_fee_percent, "유관기관 수수료율이 음수", true},
    {"trade_tax_percent", Test::float_, "float", Default::constant, Pass::yes,
     {kNoHelp, "float trade_tax_percent: 매도시 증권거래세율(%), 기본값 0.0",
      "float trade_tax_percent: 매도시 증권거래세율(%), 디폴트는 BACKTEST_TRADE_TAX_PERCENT",
      "float trade_tax_percent: 매도시 증권거래세율(%), 디폴트 0",
      "float trade_tax_percent: 매도시 증권거래세율(%), 디폴트 0"},
     "BACKTEST_TRADE_TAX_PERCENT", &core::CostRules::trade_tax_percent, "증권양도세율이 음수", true},
    {"slippage_tick", Test::int_, "int", Default::constant, Pass::yes,
     {kNoHelp, "int slippage_tick: 슬리피지 호가 단위 수, 기본값 0",
      "int slippage_tick: 슬리피지 호가 틱 수, 디폴트는 BACKTEST_SLIPPAGE_TICK",
      "int slippage_tick: 슬리피지 호가 틱 수, 디폴트 0", "int slippage_tick: 슬리피지 호가 틱 수, 디폴트 0"},
     "BACKTEST_SLIPPAGE_TICK", nullptr, nullptr, true},
    {"return_position", Test::any, "bool", Default::false_, Pass::no,
     {nullptr, nullptr, "bool return_position: True이면 잔고 데이터프레임도 반환, 디폴트는 False", nullptr,
      "bool return_position: True이면 잔고 데이터프레임 딕셔너리도 반환, 디폴트 False"}},
    {"use_notadj", Test::any, "bool", Default::false_, Pass::yes,
     {nullptr, "bool use_notadj: True이면 수정되지 않은 종가로 매매, 기본값 False",
      "bool use_notadj: True이면 수정주가가 아닌 원래 종가로 체결, 디폴트는 False",
      "bool use_notadj: True이면 수정주가가 아닌 원래 종가로 체결, 디폴트 False",
      "bool use_notadj: True이면 수정주가가 아닌 원래 종가로 체결, 디폴트 False"}},
    // the logger's
    {"logger", Test::any, "logging.Logger", Default::none, Pass::yes, {kNoHelp, nullptr, nullptr, nullptr, nullptr}},
    {"logger", Test::any, "Optional[logging.Logger]", Default::none, Pass::yes,
     {nullptr, "Optional[logging.Logger] logger: 로거, 기본값 None이면 새로 생성",
      "Optional[logging.Logger] logger: 로거, 디폴트는 None(새로 생성)",
      "Optional[logging.Logger] logger: 로거, 디폴트 None이면 새로 생성",
      "Optional[logging.Logger] logger: 로거, 디폴트 None이면 새로 생성"}},
    {"logname", Test::str_or_none, "Optional[str]", Default::none, Pass::no,
     {nullptr, "Optional[str] logname: 생성할 로거 이름, 기본값 None",
      "Optional[str] logname: 새로 생성할 로거의 이름, 디폴트는 None",
      "Optional[str] logname: 새로 생성할 로거의 이름, 디폴트 None",
      "Optional[str] logname: 새로 생성할 로거의 이름, 디폴트 None"}},
    {"logpath", Test::str_or_none, "Optional[str]", Default::none, Pass::no,
     {nullptr, "Optional[str] logpath: 로그 파일 경로, 기본값 None이면 파일 기록 안함",
      "Optional[str] logpath: 새로 생성할 로거의 로그 파일 경로, 디폴트는 None(파일 없음)",
      "Optional[str] logpath: 새로 생성할 로거의 로그 파일 경로, 디폴트 None",
      "Optional[str] logpath: 새로 생성할 로거의 로그 파일 경로, 디폴트 None"}},
    {"loglevel", Test::int_or_none, "Optional[int]", Default::none, Pass::no,
     {nullptr, "Optional[int] loglevel: 로그 레벨, 기본값 None이면 INFO",
      "Optional[int] loglevel: 새로 생성할 로거의 로그 레벨, 디폴트는 None(INFO)",
      "Optional[int] loglevel: 새로 생성할 로거의 로그 레벨, 디폴트 logging.INFO",
      "Optional[int] loglevel: 새로 생성할 로거의 로그 레벨, 디폴트 logging.INFO"}},
    {"return_logger", Test::any, "Optional[bool]", Default::false_, Pass::no,
     {nullptr, "Optional[bool] return_logger: True이면 로거도 반환, 기본값 False",
      "Optional[bool] return_logger: True이면 로거도 마지막에 반환, 디폴트는 False",
      "Optional[bool] return logger: True이면 로거도 반환, 디폴트 False",
      "Optional[bool] return_logger: True이면 로거도 반환, 디폴트 False"}},
};
inline constexpr std::size_t kRows = sizeof kParams / sizeof kParams[0];

constexpr bool has(Fn f, const Decl &d) { return d.help[(int) f] != nullptr; }

// The number of parameters of `f`.
constexpr int count(Fn f) {
    int n = 0;
    for (const Decl &d : kParams) n += has(f, d);
    return n;
}

// The position of parameter `name` in `f`'s signature, or -1.
constexpr int find(Fn f, std::string_view name) {
    int k = 0;
    for (const Decl &d : kParams) {
        if (!has(f, d)) continue;
        if (d.name == name) return k;
        ++k;
    }
    return -1;
}

// The same, at compile time only: a name `f` lacks does not compile.
consteval int at(Fn f, std::string_view name) {
    const int k = find(f, name);
    if (k < 0) throw "no such parameter";
    return k;
}

// `f`'s row at signature position k.
constexpr const Decl &row(Fn f, int k) {
    for (const Decl &d : kParams) {
        if (!has(f, d)) continue;
        if (k-- == 0) return d;
    }
    throw "no such position";
}

// Positions of one function's parameters: P("allow_loan").
template <Fn F>
struct Positions {
    consteval int operator()(std::string_view name) const { return at(F, name); }
};

// ---------------------------------------------------------------------------
// What the runtime needs
// ---------------------------------------------------------------------------

// The parameter list, the defaults (the parameters after kRequired) and the
// help text: `head`, the ":param" lines, `tail`.  The texts are made once.
std::vector<Param> params(Fn f);
nb::tuple defaults(Fn f, Body &b);
template <Fn F>
nb::tuple defaults_of(Body &b) {
    return defaults(F, b);
}
const char *help_text(Fn f, const char *head, const char *tail);

// ---------------------------------------------------------------------------
// The cost rules of a call
// ---------------------------------------------------------------------------

// The rates of a call of `f` (each a float bound while binding); the
// slippage is left 0: read it where its 64 bits are checked.
core::CostRules rates(Fn f, const Call &c);
// The rates must be finite: a NaN or an infinite rate makes every fee a
// non-number, so it is refused before anything is read or queried.
void require_finite_rates(const core::CostRules &costs);
// A whole-period run's amounts: no negative initial cash or rate (in the
// table's order), then finite rates.
void check_run_amounts(nb::handle init_cash, const core::CostRules &costs);
// The names of the cost parameters, "name=repr, ..." of a call, for messages.
std::string cost_args_text(const Call &c);

// ---------------------------------------------------------------------------
// Passing arguments on
// ---------------------------------------------------------------------------

// The parameters that `to` receives from its caller by keyword (Pass::yes),
// in table order, each filled from the call of `from` where it has a
// parameter of that name; the caller sets the others (set) before the call.
template <Fn To>
struct Passed {
    static constexpr int kCount = [] {
        int n = 0;
        for (const Decl &d : kParams) n += has(To, d) && d.pass == Pass::yes;
        return n;
    }();
    static constexpr std::array<std::string_view, kCount> kNames = [] {
        std::array<std::string_view, kCount> a{};
        int n = 0;
        for (const Decl &d : kParams)
            if (has(To, d) && d.pass == Pass::yes) a[n++] = d.name;
        return a;
    }();
    static consteval int index(std::string_view name) {
        for (int i = 0; i < kCount; ++i)
            if (kNames[i] == name) return i;
        throw "not passed on";
    }

    std::array<nb::handle, kCount> values{};

    template <Fn From>
    static Passed from(const Call &c) {
        static constexpr std::array<int, kCount> source = [] {
            std::array<int, kCount> s{};
            for (int i = 0; i < kCount; ++i) s[i] = find(From, kNames[i]);
            return s;
        }();
        Passed p;
        for (int i = 0; i < kCount; ++i)
            if (source[i] >= 0) p.values[i] = c[source[i]];
        return p;
    }
    nb::handle &operator[](int i) { return values[i]; }
    nb::handle operator[](int i) const { return values[i]; }
};

// The two one-day updates receive the same arguments, so that a run and the
// portfolio's update fill them alike.
inline constexpr bool same_passed(Fn a, Fn b) {
    int i = 0, j = 0;
    for (;;) {
        while (i < (int) kRows && !(has(a, kParams[i]) && kParams[i].pass == Pass::yes)) ++i;
        while (j < (int) kRows && !(has(b, kParams[j]) && kParams[j].pass == Pass::yes)) ++j;
        if (i == (int) kRows || j == (int) kRows) return i == (int) kRows && j == (int) kRows;
        if (kParams[i].name != kParams[j].name) return false;
        ++i;
        ++j;
    }
}
static_assert(same_passed(Fn::solo_update, Fn::port_update));

// Every cost rule reaches the booking step: each is a parameter of all five
// functions and passed on.
consteval bool costs_everywhere() {
    for (const Decl &d : kParams) {
        if (!d.cost) continue;
        if (d.pass != Pass::yes || d.dflt != Default::constant || !d.constant) return false;
        for (int f = 0; f < kFns; ++f)
            if (!has((Fn) f, d)) return false;
    }
    return true;
}
static_assert(costs_everywhere());

// No function has two rows of one name, and each has its required count.
consteval bool names_distinct() {
    for (int f = 0; f < kFns; ++f) {
        for (std::size_t i = 0; i < kRows; ++i)
            for (std::size_t j = i + 1; j < kRows; ++j)
                if (has((Fn) f, kParams[i]) && has((Fn) f, kParams[j]) && kParams[i].name == kParams[j].name)
                    return false;
        if (kRequired[f] > count((Fn) f)) return false;
    }
    return true;
}
static_assert(names_distinct());

using UpdateArgs = Passed<Fn::solo_update>;

// The arguments a whole-period run passes on to each update: its own, with
// the day's closing flag and the logger.
template <Fn Run>
UpdateArgs run_update_args(const Call &c, bool trade_close, nb::handle logger) {
    UpdateArgs a = UpdateArgs::from<Run>(c);
    a[UpdateArgs::index("trade_close")] = trade_close ? Py_True : Py_False;
    a[UpdateArgs::index("logger")] = logger;
    return a;
}

}  // namespace hv::backtest::params
