// Rolling statistics: quantile, skew, stdev, median, mad, variance, kurtosis,
// zscore and entropy.  Each stores the library's series into the working
// table under the series' own name.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// These help texts open with the title line itself, unindented.
#define HV_TA_STAT_DOC(title, description, column_line, length_line, extra, call) \
    title "\n"                                                                 \
    "\n"                                                                       \
    description                                                                \
    HV_TA_DF_LINE                                                              \
    column_line                                                                \
    length_line                                                                \
    extra                                                                      \
    HV_TA_INPLACE_LINES                                                        \
    HV_TA_RETURN_LINE                                                          \
    HV_TA_EXAMPLE_HEAD                                                         \
    "    >>> import halvik as hv\n"                                            \
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"    \
    "    >>> df2 = " call "\n"                                                 \
    "    "

// Used by the texts from quantile to zscore; entropy passes a column line of its own.
#define HV_TA_STAT_COLUMN_LINE "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"
// The 30 is fixed in the text, so it suits only tables whose `length` defaults to 30. An indicator
// with another window has to pass its own line, as entropy does with 10.
#define HV_TA_STAT_LENGTH_LINE "    :param int length: 윈도우 구간의 행의 수. 디폴트 30.\n"

// The line for `q` goes in as `extra`, after the length and before inplace, which is its place in
// ta_statistics_01. The empty description lets the frame line follow the title's blank line
// directly.
const char *const kQuantileDoc = HV_TA_STAT_DOC(
    "이동 분위수 (Rolling Quantile)", "", HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE,
    "    :param float q: 분위수의 위치 (0 이상 1 이하). 디폴트 0.0.\n", "hv.quantile(df)");

// The library's rolling skew needs at least three values in a window to give a number.
const char *const kSkewDoc = HV_TA_STAT_DOC(
    "이동 왜도 (Rolling Skew)", "", HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE, "",
    "hv.skew(df)");

const char *const kStdevDoc = HV_TA_STAT_DOC(
    "이동 표준편차 (Rolling Standard Deviation)", "", HV_TA_STAT_COLUMN_LINE,
    HV_TA_STAT_LENGTH_LINE, "", "hv.stdev(df)");

const char *const kMedianDoc = HV_TA_STAT_DOC(
    "이동 중앙값 (Rolling Median)", "", HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE, "",
    "hv.median(df)");

// The mean distance from the window's mean, not from its median: 1, 2 and 6 have a mean of 3 and
// distances of 2, 1 and 3, which average 2.
const char *const kMadDoc = HV_TA_STAT_DOC(
    "이동 평균절대편차 (Rolling Mean Absolute Deviation)", "", HV_TA_STAT_COLUMN_LINE,
    HV_TA_STAT_LENGTH_LINE, "", "hv.mad(df)");

// The square of the deviation that stdev reports, so in squared price units: a deviation of 2 is a
// variance of 4.
const char *const kVarianceDoc = HV_TA_STAT_DOC(
    "이동 분산 (Rolling Variance)", "", HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE, "",
    "hv.variance(df)");

const char *const kKurtosisDoc = HV_TA_STAT_DOC(
    "이동 첨도 (Rolling Kurtosis)", "", HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE, "",
    "hv.kurtosis(df)");

// The macro pastes the description as it is, so the indent, the line end and the blank line after
// it have to be part of the argument. A value of 12 with a mean of 10 and a deviation of 2 scores
// 1.
const char *const kZscoreDoc = HV_TA_STAT_DOC(
    "이동 Z-스코어 (Rolling Z Score)",
    "    값을 평균과 표준편차로 정규화한 값.\n"
    "\n",
    HV_TA_STAT_COLUMN_LINE, HV_TA_STAT_LENGTH_LINE, "", "hv.zscore(df)");

// Both parameter lines are given here because the window is 10 and not the shared 30; the number
// has to agree with the last argument of ta_statistics_09.
const char *const kEntropyDoc = HV_TA_STAT_DOC(
    "이동 엔트로피(Entropy)",
    "    확률변수 분포의 엔트로피 개념을 주가의 분포에 적용한 값.\n"
    "\n",
    "    :param str column: 입력 컬럼의 이름 문자열.\n",
    "    :param int length: 분포를 구하는 윈도우 구간의 행의 수. 디폴트 10.\n", "",
    "hv.entropy(df)");

// Builds the description of an indicator that takes one column and one window and nothing else.
// `length` becomes the default a caller gets by leaving the argument out. Quantile cannot use it,
// since it also needs `q`.
Indicator rolling(const char *func, const char *doc, int length) {
    // Designated initialisers have to follow the order in which the members are declared, so a new
    // field cannot go just anywhere in the list.
    return {
        .group = "statistics",
        .func = func,
        .doc = doc,
        .params = {df(), column("CLOSE"), int_("length", length), inplace()},
        .pos = {"column"},
        .kw = {"length"},
        .join = Join::StoreByName,
    };
}

}  // namespace

// `q` runs from 0 to 1, and its default of 0.0 yields the minimum of the window. For a window of
// 4, 1 and 3 the result is 1; with 0.5 it is the median 3, and with 1 the maximum 4.
Module ta_statistics_01{"ta_statistics_01", {
    .group = "statistics",
    .func = "quantile",
    .doc = kQuantileDoc,
    .params = {df(), column("CLOSE"), int_("length", 30), float_("q", 0.0), inplace()},
    .pos = {"column"},
    .kw = {"length", "q"},
    .join = Join::StoreByName,
}};
// The call runs while global objects are being set up. The help text pointers are initialised from
// literals at compile time, so they are ready by then. Name and text are paired by hand, and a
// mismatched pair would still compile.
Module ta_statistics_02{"ta_statistics_02", rolling("skew", kSkewDoc, 30)};
Module ta_statistics_03{"ta_statistics_03", rolling("stdev", kStdevDoc, 30)};
Module ta_statistics_04{"ta_statistics_04", rolling("median", kMedianDoc, 30)};
Module ta_statistics_05{"ta_statistics_05", rolling("mad", kMadDoc, 30)};
Module ta_statistics_06{"ta_statistics_06", rolling("variance", kVarianceDoc, 30)};
Module ta_statistics_07{"ta_statistics_07", rolling("kurtosis", kKurtosisDoc, 30)};
Module ta_statistics_08{"ta_statistics_08", rolling("zscore", kZscoreDoc, 30)};
// The one call with a window other than 30, in line with the 10 in kEntropyDoc.
Module ta_statistics_09{"ta_statistics_09", rolling("entropy", kEntropyDoc, 10)};

}  // namespace hv::ta
