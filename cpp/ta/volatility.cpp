// Volatility indicators: thermo, accbands, donchian, aberration, natr, atr, kc,
// rvi, massi, hwc, pdist, true_range, bbands.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// Has the same text as the macro of this name in trend.cpp; a change here should be made there
// too.
#define HV_TA_HLC_LINE                                                          \
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\"].\n"
#define HV_TA_HL_LINE                                                           \
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\"].\n"
// The open comes first because the names are taken by position.
#define HV_TA_OHLC_LINE                                                         \
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"OPEN\", \"HIGH\", \"LOW\", \"CLOSE\"].\n"
// Leaves the default unstated. Its one user here is rvi, which accepts either three names or a
// single one.
#define HV_TA_COLUMNS_BARE_LINE "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
#define HV_TA_CLOSE_LINE "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"
#define HV_TA_DRIFT_LINE "    :param int drift: 차분구간. 디폴트 1.\n"

// The example: the daily table of 2022 (or of the first half of 2023), the call
// on it and the line that shows the result.
#define HV_TA_EXAMPLE_2022(call, show)                                          \
    HV_TA_EXAMPLE_HEAD                                                          \
    "    >>> import halvik as hv\n"                                             \
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"       \
    "    >>> " call "\n"                                                        \
    "    >>> " show "\n"                                                        \
    "    "
#define HV_TA_EXAMPLE_2023(call, show)                                          \
    HV_TA_EXAMPLE_HEAD                                                          \
    "    >>> import halvik as hv\n"                                             \
    "    >>> df = hv.daily_stock(\"005930\", \"20230101\", \"20230630\")\n"       \
    "    >>> " call "\n"                                                        \
    "    >>> " show "\n"                                                        \
    "    "

// The two flags do not exclude each other. With a low going from 95 to 92 and a high from 100 to
// 103, both moves are 3 and thermo is 3; if its average is 2, then 3 < 2 * 2 and 3 > 2 * 0.5 both
// hold and both flags are 1. Only values outside the range between the two multiples set just one
// of them.
const char *const kThermoDoc =
    "\n"
    "    엘더 온도 지표 (Elders Thermometer). 변동성 측정 지표\n"
    "\n"
    "    - EMA = Exponential Moving Average\n"
    "    - thermoL = (low.shift(drift) - low).abs()\n"
    "    - thermoH = (high - high.shift(drift)).abs()\n"
    "    - thermo = np.where(thermoH > thermoL, thermoH, thermoL)\n"
    "    - thermo_ma = ema(thermo, length)\n"
    "    - thermo_long = thermo < (thermo_ma * long)\n"
    "    - thermo_short = thermo > (thermo_ma * short)\n"
    "    - thermo_long = thermo_long.astype(int)\n"
    "    - thermo_short = thermo_short.astype(int)\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HL_LINE
    "    :param int length: 구간 인수. 디폴트 20.\n"
    "    :param int drift: 차분구간. 디폴트 1.\n"
    "    :param int long: 장기인수. 디폴트 2.\n"
    "    :param int short: 단기인수. 디폴트 0.5.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.thermo(df)",
                       "print(df2[[\"THERMO_20_2_0.5\", \"THERMOma_20_2_0.5\", \"THERMOl_20_2_0.5\", \"THERMOs_20_2_0.5\"]])");

const char *const kAccbandsDoc =
    "\n"
    "    ACCBANDS (Acceleration Bands)\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: 구간. 디폴트 10.\n"
    "    :param int c: 승수. 디폴트 4.\n"
    HV_TA_DRIFT_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2023("df2 = hv.accbands(df)",
                       "print(df2[[\"ACCBL_20\", \"ACCBM_20\", \"ACCBU_20\"]])");

// The lower line is the lowest low of its window, the upper line the highest high of its own, and
// the middle line their mean: 90 and 110 give 100. The names carry the lower length first, so
// different lengths, such as 10 and 20, give DCL_10_20.
const char *const kDonchianDoc =
    "\n"
    "    Donchian 채널 (DC)\n"
    "\n"
    "    주가의 변동성을 측정하는데 사용되는 기술적 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HL_LINE
    "    :param int lower_length: 디폴트 20.\n"
    "    :param int upper_length: 디폴트 20.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.donchian(df)",
                       "print(df2[[\"DCL_20_20\", \"DCM_20_20\", \"DCU_20_20\"]])");

const char *const kAberrationDoc =
    "\n"
    "    Keltner Channels과 유사한 변동성 지표\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: length 인수. 디폴트 5.\n"
    "    :param int atr_length: atr_length 인수. 디폴트 15.\n"
    "    :param bool inplace: inplace=True면 계산 결과를 입력 데이터프레임에 추가.\n"
    "      inplace=True면 계산 결과를 복사된 데이터프레임에 추가. 디폴트는 False.\n"
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2023("df2 = hv.aberration(df)",
                       "print(df2[[\"ABER_ZG_5_15\", \"ABER_SG_5_15\", \"ABER_XG_5_15\", \"ABER_ATR_5_15\"]])");

// Dividing by the close makes the value comparable between price levels: an ATR of 2 at a close of
// 50 gives 100 / 50 * 2 = 4, that is 4 percent.
const char *const kNatrDoc =
    "\n"
    "    NATR (Normailized Average True Range)\n"
    "\n"
    "    주가의 변동성을 측정하는데 사용되는 기술적 지표인 ATR을 정규화한 지표.\n"
    "    - NATR = (100 / close) * ATR(high, low, close)\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: 구간. 디폴트 20.\n"
    HV_TA_DRIFT_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.natr(df)", "df2.NATR_20");

// The `r` in ATRr comes from rma, the averaging method that the library uses by default. The
// method is no parameter here, so only the number in the name varies.
const char *const kAtrDoc =
    "\n"
    "    ATR (Average True Range)\n"
    "\n"
    "    주가의 변동성을 측정하는데 사용되는 기술적 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: 구간. 디폴트 14.\n"
    HV_TA_DRIFT_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2023("df2 = hv.atr(df)", "df2.ATRr_14");

// The outer lines lie `scalar` times the averaged range from the middle: a middle of 100 and a
// range of 3 give 94 and 106 at 2.0. The `e` in the names stands for the library's default
// average, ema, and the scalar appears as a float, so it reads 2.0 and not 2.
const char *const kKcDoc =
    "\n"
    "    켈트너 채널 (Keltner Channels). 볼린저 밴드와 유사한 변동성 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: 구간 인수. 디폴트 20.\n"
    "    :param float scalar: 스케일링 인수. 디폴트 2.0.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.kc(df)",
                       "print(df2[[\"KCLe_20_2.0\", \"KCBe_20_2.0\", \"KCUe_20_2.0\"]])");

// Each row's standard deviation goes to one side only, by the sign of the price change; an
// unchanged price counts as down. Averages of 3 for the up side and 1 for the down side give 100 *
// 3 / 4 = 75.
const char *const kRviDoc =
    "\n"
    "    RVI (Relative Volatility Index) 지표. RSI와 달리 표준편차를 누적.\n"
    "\n"
    "    - EMA = Exponential Moving Average\n"
    "    - STDEV = Standard Deviation\n"
    "    - UP = STDEV(src, length) IF src.diff() > 0 ELSE 0\n"
    "    - DOWN = STDEV(src, length) IF src.diff() <= 0 ELSE 0\n"
    "    - UPSUM = EMA(UP, length)\n"
    "    - DOWNSUM = EMA(DOWN, length\n"
    "    - RVI = scalar * (UPSUM / (UPSUM + DOWNSUM))\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_COLUMNS_BARE_LINE
    "    :param int length: 구간 인수. 디폴트 14.\n"
    "    :param float scalar: 스케일 계수. 디폴트 100.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.rvi(df)", "df2.RVI_14");

// The index sums, over the slow window, the ratio of the averaged high-low range to the average of
// that average. A steady range makes each ratio 1 and the sum 25 at the default length, so values
// above 25 mean a widening range.
const char *const kMassiDoc =
    "\n"
    "    Mass Index (MASSI)\n"
    "\n"
    "    비방향성 변동성 지표\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HL_LINE
    "    :param int fast: 단기구간 인수. 디폴트 9.\n"
    "    :param int slow: 장기구간 인수. 디폹, 25.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.massi(df)", "df2.MASSI_9_25");

const char *const kHwcDoc =
    "\n"
    "    홀트-윈터 채널 (Holt-Winter Channel)\n"
    "\n"
    "    홀트-윈터 이동평균에 근거한 변동성 지표. 계산법은 다음과 같습니다.\n"
    "\n"
    "    - HWMA[i] = F[i] + V[i] + 0.5 * A[i]\n"
    "    - F[i] = (1-na) * (F[i-1] + V[i-1] + 0.5 * A[i-1]) + na * Price[i]\n"
    "    - V[i] = (1-nb) * (V[i-1] + A[i-1]) + nb * (F[i] - F[i-1])\n"
    "    - A[i] = (1-nc) * A[i-1] + nc * (V[i] - V[i-1])\n"
    "    - Top = HWMA + Multiplier * StDt\n"
    "    - Bottom = HWMA - Multiplier * StDt\n"
    "    - StDt[i] = Sqrt(Var[i-1])\n"
    "    - Var[i] = (1-d) * Var[i-1] + nD * (Price[i-1] - HWMA[i-1]) * (Price[i-1] - HWMA[i-1])\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_CLOSE_LINE
    "    :param float na: 홀트-윈터 이동평균 계수. 디폴트 0.2.\n"
    "    :param float nb: 홀트-윈터 이동평균 계수. 디폴트 0.1.\n"
    "    :param float nc: 홀트-윈터 이동평균 계수. 디폴트 0.1.\n"
    "    :param float nd: 홀트-윈터 이동평균 계수. 디폴트 0.1.\n"
    "    :param float scaler: 홀트-윈터 이동평균의 multiplier 계수. 디폴트 1.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.hwc(df)", "print(df2[[\"HWM\", \"HWU\", \"HWL\"]])");

// For high 110, low 100, open 103, close 107 and a previous close of 102 the distance is 20 - 4 +
// 1 = 17. The last term adds the gap from the earlier close to the open.
const char *const kPdistDoc =
    "\n"
    "    Price Distance (PDIST) 지표\n"
    "\n"
    "    주가 움직임을 측정하는 변동성 지표\n"
    "    - PDIST = 2(high - low) - ABS(close - open) + ABS(open - close[drift])\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_OHLC_LINE
    HV_TA_DRIFT_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.pdist(df)", "df2.PDIST");

// The previous close matters when a row opens with a gap. For high 108, low 104 and a previous
// close of 101 the candidates are 4, 7 and 3, so the result is 7 although the row itself spans
// only 4.
const char *const kTrueRangeDoc =
    "\n"
    "    True Range. 가장 단순한 변동성 지표.\n"
    "\n"
    "    - ABS = Absolute Value\n"
    "    - prev_close = close.shift(drift)\n"
    "    - TRUE_RANGE = MAX(ABS([high - low, high - prev_close, low - prev_close]))\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    HV_TA_DRIFT_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_2022("df2 = hv.true_range(df)", "df2.TRUERANGE_1");

// With a middle of 100, a standard deviation of 5 and a multiplier of 2.0 the bands are 90 and 110
// and the bandwidth is 100 * 20 / 100 = 20. A close of 105 gives a BBP of 0.75. BBP is a fraction,
// not a percentage, and leaves the range 0 to 1 when the close is outside the bands.
const char *const kBbandsDoc =
    "\n"
    "    볼린저밴드(Bollinger Bands)\n"
    "\n"
    "    1980년대에 만들어진 지표입니다.\n"
    "    볼린저 밴드는 세 개의 선으로 구성된 밴드로 구성됩니다.\n"
    "    중앙선은 단순이동평균(SMA)선입니다.\n"
    "    상한 및 하한 밴드는 중앙선에서 표준편차의 2배의 거리에 있는 위치로 설정됩니다.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\"\n"
    "    :param int length: 이동평균선을 계산할 평균일수. 디폴트 5.\n"
    "    :param float std: 상하한밴드를 계산할 표준편차의 배수. 디폴트 2.0.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    "\n"
    "      - BBL: 하단(LOWER)밴드\n"
    "      - BBM: 중앙(MID)선\n"
    "      - BBU: 상단(UPPER)밴드\n"
    "      - BBB: Bandwidth = 100 * (UPPER - LOWER) / MID\n"
    "      - BBP: PERCENT = (close - LOWER) / (UPPER - LOWER)\n"
    HV_TA_EXAMPLE_2022("df2 = hv.bbands(df)",
                       "print(df2[[\"BBL_5_2.0\", \"BBM_5_2.0\", \"BBU_5_2.0\", \"BBB_5_2.0\", \"BBP_5_2.0\"]][20:30])");

// Brings in `Optional` for the annotations of hwc's coefficients, which may be left out. Must be
// defined before that module, which reads it while it is initialized.
const std::vector<Stmt> kOptionalBody = {Op::All, {Op::Typing, "Optional"}, Op::Pandas, Op::PandasTa};

}  // namespace

// `long` and `short` multiply the averaged value and are not window lengths, which is why they are
// floats while `length` and `drift` are integers.
Module ta_volatility_01{"ta_volatility_01", {
    .group = "volatility",
    .func = "thermo",
    .doc = kThermoDoc,
    .params = {df(), columns({"HIGH", "LOW"}), int_("length", 20), int_("drift", 1),
               float_("long", 2.0), float_("short", 0.5), inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift", "long", "short"},
}};

// The band width follows the row's relative range. With high 110, low 90 and a multiplier of 4 the
// ratio is 4 * 20 / 200 = 0.4, so the row contributes 110 * 1.4 = 154 to the upper band and 90 *
// 0.6 = 54 to the lower one. These values are then averaged over `length` rows.
Module ta_volatility_02{"ta_volatility_02", {
    .group = "volatility",
    .func = "accbands",
    .doc = kAccbandsDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 10), int_("c", 4),
               int_("drift", 1), inplace()},
    .pos = {"columns"},
    .kw = {"length", "c", "drift"},
}};

// `offset` moves the finished lines down by that many rows, and 0 leaves them in place. A negative
// value would move later rows onto earlier dates.
Module ta_volatility_03{"ta_volatility_03", {
    .group = "volatility",
    .func = "donchian",
    .doc = kDonchianDoc,
    .params = {df(), columns({"HIGH", "LOW"}), int_("lower_length", 20), int_("upper_length", 20),
               int_("offset", 0), inplace()},
    .pos = {"columns"},
    .kw = {"lower_length", "upper_length", "offset"},
}};

// The middle line averages (high + low + close) / 3 over `length` rows, and the outer two lie one
// ATR above and below it: 100 with an ATR of 3 gives 103 and 97. The ATR has its own window, so
// both lengths appear in the column names.
Module ta_volatility_04{"ta_volatility_04", {
    .group = "volatility",
    .func = "aberration",
    .doc = kAberrationDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 5), int_("atr_length", 15),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "atr_length"},
}};

// The default window is 20 here and 14 in atr, so the two functions called with defaults do not
// describe the same rows. Pass the same `length` to both before comparing them.
Module ta_volatility_05{"ta_volatility_05", {
    .group = "volatility",
    .func = "natr",
    .doc = kNatrDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 20), int_("drift", 1),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift"},
}};

Module ta_volatility_06{"ta_volatility_06", {
    .group = "volatility",
    .func = "atr",
    .doc = kAtrDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 14), int_("drift", 1),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift"},
}};

// `scalar` is declared as a float so that its default already has the form 2.0 that the column
// names show.
Module ta_volatility_07{"ta_volatility_07", {
    .group = "volatility",
    .func = "kc",
    .doc = kKcDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 20),
               float_("scalar", 2.0), inplace()},
    .pos = {"columns"},
    .kw = {"length", "scalar"},
}};

Module ta_volatility_08{"ta_volatility_08", {
    .group = "volatility",
    .func = "rvi",
    .doc = kRviDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 14),
               float_("scalar", 100.0), inplace()},
    // The library's first input is the close; it reads the high and the low
    // only in its other modes.  Three names are the high, the low and the
    // close, handed over by name; a single name is the close.
    .pos = {"columns"},
    .kw = {"length", "scalar"},
    .series_kw = {"high", "low", "close"},
}};

// `fast` is the length of both averages, and `slow` is the number of ratios summed, not the length
// of a slower average.
Module ta_volatility_09{"ta_volatility_09", {
    .group = "volatility",
    .func = "massi",
    .doc = kMassiDoc,
    .params = {df(), columns({"HIGH", "LOW"}), int_("fast", 9), int_("slow", 25), inplace()},
    .pos = {"columns"},
    .kw = {"fast", "slow"},
}};

// The library calls the channel multiplier `scalar`; the parameter is `scaler`.
Module ta_volatility_10{"ta_volatility_10", {
    .group = "volatility",
    .func = "hwc",
    .doc = kHwcDoc,
    .params = {df(), column("CLOSE"), opt_float("na"), opt_float("nb"), opt_float("nc"),
               opt_float("nd"), opt_float("scaler"), inplace()},
    .pos = {"column"},
    .kw = {"na", "nb", "nc", "nd", {"scalar", "scaler"}},
    .body = kOptionalBody,
}};

// The four names are taken by position, open first, unlike the three-column indicators, which
// start with the high. A list carried over from those has to be extended at the front.
Module ta_volatility_11{"ta_volatility_11", {
    .group = "volatility",
    .func = "pdist",
    .doc = kPdistDoc,
    .params = {df(), columns({"OPEN", "HIGH", "LOW", "CLOSE"}), int_("drift", 1), inplace()},
    .pos = {"columns"},
    .kw = {"drift"},
}};

// The first `drift` rows have no earlier close to compare with. With a drift of 2 the close of two
// rows before takes the place of the previous close, and the column is named TRUERANGE_2.
Module ta_volatility_12{"ta_volatility_12", {
    .group = "volatility",
    .func = "true_range",
    .doc = kTrueRangeDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("drift", 1), inplace()},
    .pos = {"columns"},
    .kw = {"drift"},
}};

// The indicator library takes the band width as two multipliers, one per
// band; `std` sets both (a keyword `std` would be ignored by it).
Module ta_volatility_13{"ta_volatility_13", {
    .group = "volatility",
    .func = "bbands",
    .doc = kBbandsDoc,
    .params = {df(), column("CLOSE"), int_("length", 5), float_("std", 2.0), inplace()},
    .pos = {"column"},
    .kw = {"length", {"lower_std", "std"}, {"upper_std", "std"}},
    .moddoc = "볼린저 밴드 지표\n\n",
}};

}  // namespace hv::ta
