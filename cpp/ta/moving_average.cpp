// Moving-average indicators: vwma, trima, hwma, midprice, the price averages
// ohlc4, hl2 and hlc3, and the simple moving average column sma.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// A macro and not a constant, since only literals can be pasted into the surrounding text at
// compile time. The unnamed namespace does not confine it; it stays defined to the end of the
// source.
#define HV_TA_COLUMNS_LINE "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
// Handed to HV_TA_MA_DOC as its `params` argument by the two indicators whose tables take
// `offset`, vwma and trima.
#define HV_TA_OFFSET_LINE "    :param int offset: How many periods to offset the result,\n"

// Title and description of a help text with the common tail.
#define HV_TA_MA_DOC(title, description, params)                               \
    "\n"                                                                       \
    "    " title "\n"                                                          \
    "\n"                                                                       \
    "    " description "\n"                                                    \
    "\n"                                                                       \
    HV_TA_DF_LINE                                                              \
    HV_TA_COLUMNS_LINE                                                         \
    params                                                                     \
    HV_TA_INPLACE_LINES                                                        \
    HV_TA_RETURN_LINE                                                          \
    HV_TA_EXAMPLE_HEAD                                                         \
    HV_TA_EXAMPLE_DAILY_IMPORTS                                                \
    "    "

// The last argument lands between the columns line and the inplace lines, which keeps the text in
// the order of `params` in ta_moving_average_01.
const char *const kVwmaDoc = HV_TA_MA_DOC(
    "Volume Weighted Moving Average (VWMA)",
    "Volume Weighted Moving Average.",
    HV_TA_OFFSET_LINE);

const char *const kTrimaDoc = HV_TA_MA_DOC(
    "Triangular Moving Average (TRIMA)",
    "A weighted moving average where the shape of the weights are triangular and the",
    HV_TA_OFFSET_LINE);

// The empty literal adds nothing to the joined string, so the text goes from the columns straight
// to inplace, as the table of hwma does.
const char *const kHwmaDoc = HV_TA_MA_DOC(
    "HWMA (Holt-Winter Moving Average)",
    "Indicator HWMA (Holt-Winter Moving Average) is a three-parameter moving average",
    "");

// This text and the three after it pass an empty `params`, because their tables take only the
// frame, the columns and inplace. A parameter added to one of those tables needs its line here.
const char *const kMidpriceDoc = HV_TA_MA_DOC("Indicator: Midprice", "설명", "");
const char *const kOhlc4Doc = HV_TA_MA_DOC("Indicator: OHLC4", "설명", "");
const char *const kHl2Doc = HV_TA_MA_DOC("Indicator: HL2", "설명", "");
const char *const kHlc3Doc = HV_TA_MA_DOC("Indicator: HLC3", "설명", "");

// HV_TA_MA_DOC does not fit: it fixes a list of columns, while sma takes one column, a length and
// a name for the result. The order length, column, out_column is that of ta_moving_average_08.
// With `out_column` left at None a length of 20 is stored as SMA_20.
const char *const kSmaDoc =
    "\n"
    "    단순이동평균(SMA: Simple Moving Average) 계산 함수\n"
    "\n"
    "    :param pd.DataFrame df: 가격 데이터를 포함한 데이터프레임\n"
    "    :param int length: 이동평균 구간 (양의 정수). 디폴트 10.\n"
    "    :param str column: 가격 컬럼 이름. 디폴트 CLOSE.\n"
    "    :param Optional[str] out_column: 결과 컬럼 이름. None이면 f\"SMA_{length}\". 디폴트 None.\n"
    "    :param bool inplace: True면 계산 결과를 입력 데이터프레임에 추가. 디폴트 False\n"
    "    :return pd.DataFrame: 출력 데이터프레임\n"
    "    ";

}  // namespace

// Price comes first and weight second, and the order matters. Closes of 10 and 20 with volumes of
// 1 and 3 average (10 + 60) / 4 = 17.5; swapped, the same rows would be divided by the sum of the
// prices, 70 / 30. An `offset` of 0 leaves the result on its own rows, and 1 moves it one row
// later.
Module ta_moving_average_01{"ta_moving_average_01", {
    .group = "moving_average",
    .func = "vwma",
    .doc = kVwmaDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), int_("offset", 0), inplace()},
    .pos = {"columns"},
    .kw = {"offset"},
}};

// The list has a single entry because the weights come from the position in the window, not from a
// second series. Over three rows they are 1, 2, 1, so closes of 10, 20 and 60 give 110 / 4 = 27.5.
Module ta_moving_average_02{"ta_moving_average_02", {
    .group = "moving_average",
    .func = "trima",
    .doc = kTrimaDoc,
    .params = {df(), columns({"CLOSE"}), int_("offset", 0), inplace()},
    .pos = {"columns"},
    .kw = {"offset"},
}};

// The library's second parameter is a smoothing factor, not a series: the
// default passes the closing prices once.
Module ta_moving_average_03{"ta_moving_average_03", {
    .group = "moving_average",
    .func = "hwma",
    .doc = kHwmaDoc,
    .params = {df(), columns({"CLOSE"}), inplace()},
    .pos = {"columns"},
}};

// The price averages default to the series their library functions take, so
// that a call with the table alone computes something.
Module ta_moving_average_04{"ta_moving_average_04", {
    .group = "moving_average",
    .func = "midprice",
    .doc = kMidpriceDoc,
    .params = {df(), columns({"HIGH", "LOW"}), inplace()},
    .pos = {"columns"},
}};

// The mean of four prices of the same row, with no window: 10, 14, 8 and 12 give 44 / 4 = 11. Four
// columns are expected, in the order of the library's arguments.
Module ta_moving_average_05{"ta_moving_average_05", {
    .group = "moving_average",
    .func = "ohlc4",
    .doc = kOhlc4Doc,
    .params = {df(), columns({"OPEN", "HIGH", "LOW", "CLOSE"}), inplace()},
    .pos = {"columns"},
}};

// Takes the same two columns as midprice but stays within one row: a high of 14 and a low of 8
// give 11. Midprice takes the highest high and the lowest low of a window instead.
Module ta_moving_average_06{"ta_moving_average_06", {
    .group = "moving_average",
    .func = "hl2",
    .doc = kHl2Doc,
    .params = {df(), columns({"HIGH", "LOW"}), inplace()},
    .pos = {"columns"},
}};

// A high of 14, a low of 8 and a close of 12 give 34 / 3, about 11.33. This is the typical price
// that the help text of cci starts from.
Module ta_moving_average_07{"ta_moving_average_07", {
    .group = "moving_average",
    .func = "hlc3",
    .doc = kHlc3Doc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), inplace()},
    .pos = {"columns"},
}};

// `length` comes before `column`; the average is stored under `out_column`,
// by default "SMA_" and the length.
Module ta_moving_average_08{"ta_moving_average_08", {
    .group = "moving_average",
    .func = "sma",
    .doc = kSmaDoc,
    .params = {df(), int_("length", 10), column("CLOSE"), opt_str("out_column"), inplace()},
    .pos = {"column"},
    .kw = {"length"},
    .join = Join::Store,
    .label = "out_column",
    .label_prefix = "SMA_",
    .label_suffix = "length",
    .body = {{Op::Typing, "Optional"}, Op::Pandas, Op::PandasTa},
}};

}  // namespace hv::ta
