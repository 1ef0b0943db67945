// Return and drawdown measures: percent_return, log_return and drawdown.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// `call` and `show` have to be string literals holding Python source, since they are pasted into
// the example and not run. The text fixes `length` at 1 and `cumulative` at False for both users
// of the macro, so a default changed in one table calls for a text of its own.
#define HV_TA_RETURN_DOC(title, call, show)                                    \
    "\n"                                                                       \
    "    " title "\n"                                                          \
    "\n"                                                                       \
    HV_TA_DF_LINE                                                              \
    "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"       \
    "    :param int length: 수익률을 측정하는 기간의 행의 수. 디폴트 1.\n"      \
    "    :param bool cumulative: True면 누적 수익률을 계산. 디폴트 False.\n"    \
    HV_TA_INPLACE_LINES                                                        \
    HV_TA_RETURN_LINE                                                          \
    HV_TA_EXAMPLE_HEAD                                                         \
    "    >>> import halvik as hv\n"                                            \
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"    \
    "    >>> df2 = " call "\n"                                                 \
    "    >>> " show "\n"                                                       \
    "    "

// The result is a fraction, not a figure in percent: a close going from 100 to 110 gives 0.10. The
// suffix of PCTRET_1 is the length.
const char *const kPercentReturnDoc =
    HV_TA_RETURN_DOC("퍼센트 수익률 (Percent Return)", "hv.percent_return(df)", "df2.PCTRET_1[-10:]");

// Going from 100 to 110 gives ln(1.1), about 0.0953, and going back gives the same with a minus
// sign. Log returns therefore add up over time, which percent returns do not.
const char *const kLogReturnDoc =
    HV_TA_RETURN_DOC("로그 수익률 (Log Return)", "hv.log_return(df)", "df2.LOGRET_1[-10:]");

// Written out because drawdown has no length or cumulative line. The fall is measured from the
// highest close so far: with a peak of 100 and a close of 80, DD is 20, DD_PCT is 0.2 and DD_LOG
// is ln(100 / 80), about 0.223.
const char *const kDrawdownDoc =
    "\n"
    "    고점대비 하락 (Draw Down)\n"
    "\n"
    HV_TA_DF_LINE
    "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    "    >>> import halvik as hv\n"
    "    >>> df = hv.daily_stock(\"005930\", \"20230101\", \"20230630\")\n"
    "    >>> df2 = hv.drawdown(df)\n"
    "    >>> print(df2[[\"CLOSE\", \"DD\", \"DD_PCT\", \"DD_LOG\"]])\n"
    "    ";

}  // namespace

// `cumulative` reaches the library as the very object given.
Module ta_performance_01{"ta_performance_01", {
    .group = "performance",
    .func = "percent_return",
    .doc = kPercentReturnDoc,
    .params = {df(), column("CLOSE"), int_("length", 1), flag("cumulative", false), inplace()},
    .pos = {"column"},
    .kw = {"length", "cumulative"},
}};

// Parameters and defaults match those of ta_performance_01, and have to, since one macro writes
// both help texts. The first `length` rows have no earlier close to compare with.
Module ta_performance_02{"ta_performance_02", {
    .group = "performance",
    .func = "log_return",
    .doc = kLogReturnDoc,
    .params = {df(), column("CLOSE"), int_("length", 1), flag("cumulative", false), inplace()},
    .pos = {"column"},
    .kw = {"length", "cumulative"},
}};

// No `kw` is given, as the measure has no window to set; the running peak starts at the first row.
// Rows cut from the start of the table can therefore change the results of those that remain.
Module ta_performance_03{"ta_performance_03", {
    .group = "performance",
    .func = "drawdown",
    .doc = kDrawdownDoc,
    .params = {df(), column("CLOSE"), inplace()},
    .pos = {"column"},
    .moddoc = "Draw Down 지표\n\n",
}};

}  // namespace hv::ta
