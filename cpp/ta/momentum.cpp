// Momentum indicators: stoch, cci, rsi, macd.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// Adjacent literals, the HV_TA_ macros among them, are joined by the compiler into one string, so
// each macro used here has to expand to string literals. The defaults quoted in the text (14, 3,
// 3) are typed by hand and have to be kept equal to those in ta_momentum_01, as do the column
// names in the example. By the formula a close of 105 between a low of 100 and a high of 110 gives
// 100 * 5 / 10 = 50; when HH equals LL the divisor is zero.
const char *const kStochDoc =
    "\n"
    "    스토케스틱 오실레이터 (Stochastic Oscillator)\n"
    "\n"
    "    1950년대에 개발된 지표로, 두 개의 곡선이 두 기준선 사이를 오가며\n"
    "    과매수 구간과 과매도 구간을 찾아냅니다.\n"
    "\n"
    "    - close = 종가\n"
    "    - HH = 과거 k일 동안의 최고가 (highest high)\n"
    "    - LL = 과거 k일 동안의 최저가 (lowest low)\n"
    "    - STOCH = 100 * (close - LL) / (HH - LL)\n"
    "    - SMA = 단순이동평균 (Simple Moving Average)\n"
    "    - STOCHk = SMA(STOCH, smooth_k)\n"
    "    - STOCHd = SMA(STOCHk, d)\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
    "    :param int k: 최고가와 최저가를 구하는 구간. 디폴트 14.\n"
    "    :param int d: STOCHd 선의 이동평균 구간. 디폴트 3.\n"
    "    :param int smooth_k: STOCHk 선의 이동평균 구간. 디폴트 3.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    "    >>> import halvik as hv\n"
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"
    "    >>> df2 = hv.stoch(df)\n"
    "    >>> print(df2[[\"STOCHk_14_3_3\", \"STOCHd_14_3_3\"]][30:40])\n"
    "    ";

// `c` sits in the divisor, so a smaller value widens the swing of the index. With tp 103, mean_tp
// 100, mad_tp 2 and c 0.015 the result is 3 / 0.03 = 100. A window of equal prices has a mad_tp of
// zero and leaves nothing to divide by.
const char *const kCciDoc =
    "\n"
    "    CCI (Commodity Channel Index)\n"
    "\n"
    "    1980년대에 개발된 모멘텀 오실레이터로, 가격이 통계적 평균에서 얼마나 벗어났는지를 측정하여\n"
    "    과매수 수준과 과매도 수준을 찾아냅니다.\n"
    "\n"
    "    - SMA = 단순이동평균 (Simple Moving Average)\n"
    "    - MAD = 평균절대편차 (Mean Absolute Deviation)\n"
    "    - tp = typical_price = hlc3 = (high + low + close) / 3\n"
    "    - mean_tp = SMA(tp, length)\n"
    "    - mad_tp = MAD(tp, length)\n"
    "    - CCI = (tp - mean_tp) / (c * mad_tp)\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\"].\n"
    "    :param int length: 평균 구간. 디폴트 14.\n"
    "    :param float c: 평균절대편차에 곱하는 스케일링 계수. 디폴트 0.015.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    HV_TA_EXAMPLE_DAILY_IMPORTS
    "    ";

// The absolute value on neg_avg makes the divisor a sum of two magnitudes, which keeps the ratio
// between 0 and 1. Average gains of 3 against average losses of 1 give 100 * 3 / 4 = 75, above the
// 70 line. The 70 and 30 levels hold for a scalar of 100 and have to be scaled with any other.
const char *const kRsiDoc =
    "\n"
    "    상대강도지수(RSI: Relative Strength Index)\n"
    "\n"
    "    가격의 평균 상승폭과 평균 하락폭을 비교하는 모멘텀 지표로, 가격에 작용하는\n"
    "    상승 압력과 하락 압력의 상대적인 강도를 보여줍니다.\n"
    "\n"
    "    - diff = close.diff(drift)\n"
    "    - positive = diff의 양수 부분 (음수는 0)\n"
    "    - negative = diff의 음수 부분 (양수는 0)\n"
    "    - pos_avg = RMA(positive, length)\n"
    "    - neg_avg = abs(RMA(negative, length))\n"
    "    - RSI = scalar * pos_avg / (pos_avg + neg_avg)\n"
    "\n"
    "    RSI가 70 이상이면 과매수, 30 이하이면 과매도 상태로 봅니다.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"
    "    :param int length: 상승폭과 하락폭을 평균하는 구간. 디폴트 14.\n"
    "    :param float scalar: RSI 확대 계수. 디폴트 100.\n"
    "    :param int drift: 차분구간. 디폴트 1.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    "    >>> import halvik as hv\n"
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"
    "    >>> df2 = hv.rsi(df)\n"
    "    >>> df2.RSI_14[20:30]\n"
    "    ";

// The three numbers in the column names are fast, slow and signal in that order, so the example
// fits the defaults only. A fast average of 105 and a slow one of 102 give a MACD of 3; with a
// signal of 2 the histogram is 1.
const char *const kMacdDoc =
    "\n"
    "    MACD (Moving Average Convergence Divergence)\n"
    "\n"
    "    장기 이동평균과 단기 이동평균의 수렴과 확산으로 추세를 나타내는 지표.\n"
    "\n"
    "    - EMA = 지수이동평균 (Exponential Moving Average)\n"
    "    - MACD = EMA(close, fast) - EMA(close, slow)\n"
    "    - Signal = EMA(MACD, signal)\n"
    "    - Histogram = MACD - Signal\n"
    "\n"
    HV_TA_DF_LINE
    "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"
    "    :param int fast: 단기 지수이동평균 구간. 디폴트 12.\n"
    "    :param int slow: 장기 지수이동평균 구간. 디폴트 26.\n"
    "    :param int signal: MACD의 지수이동평균(시그널) 구간. 디폴트 9.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    "\n"
    "      - MACD_12_26_9: MACD 값\n"
    "      - MACDh_12_26_9: 히스토그램 (Histogram)\n"
    "      - MACDs_12_26_9: 시그널 (Signal)\n"
    HV_TA_EXAMPLE_HEAD
    "    >>> import halvik as hv\n"
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"
    "    >>> df2 = hv.macd(df)\n"
    "    >>> print(df2[[\"MACD_12_26_9\", \"MACDh_12_26_9\", \"MACDs_12_26_9\"]][50:60])\n"
    "    ";

}  // namespace

// `params` sets the order in which the Python caller sees the arguments; `pos` and `kw` pick those
// handed to the library by position and by name. High, low and close go by position, so their
// order in the default list matters. The table stays outside the unnamed namespace because
// HV_TA_MODULE refers to it from another source file.
Module ta_momentum_01{"ta_momentum_01", {
    .group = "momentum",
    .func = "stoch",
    .doc = kStochDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("k", 14), int_("d", 3),
               int_("smooth_k", 3), inplace()},
    .pos = {"columns"},
    .kw = {"k", "d", "smooth_k"},
}};

// The entries of `pos` and `kw` are plain strings, so the compiler does not notice when a
// parameter is renamed in `params` alone. The order high, low, close is the order of the library's
// own arguments.
Module ta_momentum_02{"ta_momentum_02", {
    .group = "momentum",
    .func = "cci",
    .doc = kCciDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 14), float_("c", 0.015),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "c"},
}};

// One series is enough here, hence `column` and not `columns`, and `pos` has to name the same one.
// `drift` is the row distance of the difference: 1 compares each close with the row before it.
Module ta_momentum_03{"ta_momentum_03", {
    .group = "momentum",
    .func = "rsi",
    .doc = kRsiDoc,
    .params = {df(), column("CLOSE"), int_("length", 14), float_("scalar", 100.0),
               int_("drift", 1), inplace()},
    .pos = {"column"},
    .kw = {"length", "scalar", "drift"},
}};

// The three windows go by keyword, so their order in `kw` does not decide which is which. Their
// order in `params` does matter to a Python caller who passes them by position.
Module ta_momentum_04{"ta_momentum_04", {
    .group = "momentum",
    .func = "macd",
    .doc = kMacdDoc,
    .params = {df(), column("CLOSE"), int_("fast", 12), int_("slow", 26), int_("signal", 9),
               inplace()},
    .pos = {"column"},
    .kw = {"fast", "slow", "signal"},
}};

}  // namespace hv::ta
