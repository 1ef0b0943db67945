// Trend indicators: psar, adx, chop, cksp, qstick, vortex, aroon, ttm_trend,
// amat, decreasing, increasing, decay, dpo, vhf.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// Each parameter line here ends in a newline, so a docstring is built by placing such macros next
// to plain literals. The default shown must agree with the `columns({...})` entry of every module
// whose docstring includes it. Macros ignore namespaces and volatility.cpp defines this name too,
// so the two texts have to stay identical if both files are ever compiled as one unit.
#define HV_TA_HLC_LINE                                                          \
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\"].\n"
// Names no default, so the reader has to look at the module entry, where chop and vortex both fall
// back to high, low and close.
#define HV_TA_COLUMNS_BARE_LINE "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
// For indicators that read one series. Their modules use `column("CLOSE")` and pass `column`, not
// `columns`, as the positional input.
#define HV_TA_CLOSE_LINE "    :param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\".\n"

// The example: the daily table of 2022, the call on it and the line that
// shows the result.
#define HV_TA_EXAMPLE(call, show)                                               \
    HV_TA_EXAMPLE_HEAD                                                          \
    "    >>> import halvik as hv\n"                                             \
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"       \
    "    >>> " call "\n"                                                        \
    "    >>> " show "\n"                                                        \
    "    "

// The module below hands over 0.0 for each factor that the caller leaves out. The indicator
// library takes a factor that is not positive as not given and falls back to 0.02, 0.02 and 0.2,
// which is why these are the defaults stated here and the numbers in the example's column names.
// The long column holds values only while the trend is up and the short column only while it is
// down, so the gaps in one are filled by the other.
const char *const kPsarDoc =
    "\n"
    "    Parabolic SAR (Stop and Reverse)\n"
    "\n"
    "    Parabolic SAR (PSAR)는 추세의 방향과 가격의 잠재적인 반전을 판단하는 데 사용되는 기술적 지표입니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param float af0: 초기 가속 인수. 디폴트 0.02.\n"
    "    :param float af: 가속 인수. 디폴트 0.02.\n"
    "    :param float max_af: 최대 가속 인수. 디폴트 0.2.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    "\n"
    "      - PSARl: PSAR Long\n"
    "      - PSARs: PSAR Short\n"
    "      - PSARaf: PSAR af\n"
    "      - PSARr: PSAR Reversal\n"
    "\n"
    "    ##### 예제 코드\n"
    "\n"
    "    >>> import halvik as hv\n"
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"
    "    >>> df2 = hv.psar(df)\n"
    "    >>> print(df2[[\"PSARl_0.02_0.2\", \"PSARs_0.02_0.2\", \"PSARaf_0.02_0.2\", \"PSARr_0.02_0.2\"]].tail(20))\n"
    "    ";

// The numbers in the result names have two sources: ADX carries the signal length, DMP and DMN
// carry the window. With `length=10` and `lensig=14` the columns are ADX_14, DMP_10 and DMN_10, so
// the example's names hold only while both are 14.
const char *const kAdxDoc =
    "\n"
    "    ADX (Average Directional Movement)\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int length: 구간. 디폴트 14.\n"
    "    :param int lensig: 신호길이. 디폴트 14.\n"
    "    :param float scalar: 확대계수. 디폴트 100.\n"
    "    :param int drift: 차분구간. 디폴트 1\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.adx(df)", "print(df2[[\"ADX_14\", \"DMP_14\", \"DMN_14\"]])");

// The index compares the summed true range with the full span of the window on a log scale. If the
// window is 14 rows, the sum 28 and the span 7, the value is 100 * log10(4) / log10(14), about
// 52.5. A straight run, where the sum equals the span, gives log10(1) = 0, hence the remark that
// values near 0 mean a trend.
const char *const kChopDoc =
    "\n"
    "    Choppiness Index.\n"
    "\n"
    "    호주의 상품 트레이더가 만든 지표입니다.\n"
    "    값이 0에 가까울수록 가격이 추세적임을 의미합니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_COLUMNS_BARE_LINE
    "    :param int atr_length: 디폴트 14.\n"
    "    :param int drift: 디폴트 1.\n"
    "    :param float scalar: 디폴트 100.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.chop(df)", "df2[\"CHOP_14_1_100.0\"]");

// The stops are built in two stages. The first takes the highest high of its window less the
// scaled ATR for the long side, and the lowest low plus it for the short side: a high of 110 with
// an ATR of 4 and a scalar of 1.0 gives 106. The second stage then takes the highest long stop and
// the lowest short stop over its own window.
const char *const kCkspDoc =
    "\n"
    "    Chande Kroll Stop\n"
    "\n"
    "    책에서 제안된 추세추종 지표입니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param int p: 1차 stop 구간. 디폴트 10.\n"
    "    :param float x: ATR scalar. 디폴트 1.0.\n"
    "    :param int q: 2차 stop 구간. 디폴트 9.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.cksp(df)", "print(df2[[\"CKSPl_10_1.0_9\", \"CKSPs_10_1.0_9\"]])");

// The value is the average of close minus open. Over a window of 3 with differences +2, -1 and +2
// the simple average is 1.0, so a positive result means that rows closed above their open on
// balance.
const char *const kQstickDoc =
    "\n"
    "    Q Stick 지표\n"
    "\n"
    "    추세를 정량화하기 위해 개발된 지표입니다.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"OPEN\", \"CLOSE\"].\n"
    "    :param int length: 구간 인수. 디폴트 10.\n"
    "    :param Literal[\"sma\", \"dema\", \"ema\", \"hma\", \"rma\"] ma: 평균계산방법. 디폴트 \"sma\".\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.qstick(df)", "df2.QS_10");

// Each line is a sum of movements divided by the summed true range. The plus side adds |high -
// previous low| and the minus side |low - previous high|: a high of 12 after a low of 8 adds 4, a
// low of 9 after a high of 11 adds 2.
const char *const kVortexDoc =
    "\n"
    "    Vortex 추세 지표\n"
    "\n"
    "    상승 추세와 하락 추세, 두 가지의 추세에 대한 오실레이터 지표\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_COLUMNS_BARE_LINE
    "    :param int length: 구간 인수. 디폴트 14.\n"
    "    :param int drift: 차분구간 인수. 디폴트 1.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.vortex(df)", "print(df2[[\"VTXP_14\", \"VTXM_14\"]])");

const char *const kAroonDoc =
    "\n"
    "    Aroon 오실레이터 (Aroon Oscillator)\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\"].\n"
    "    :param int length: length 인수. 디폴트 14.\n"
    "    :param int scalar: scalar 인수. 디폴트 100.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.aroon(df)", "print(df2[[\"AROOND_10\", \"AROONU_10\", \"AROONOSC_10\"]])");

// The default of 6 and the five earlier bars in the text agree: the average of (high + low) / 2
// covers the current row and the five before it. The result is 1 where the close is above that
// average and -1 otherwise, never 0.
const char *const kTtmTrendDoc =
    "\n"
    "    TTM 추세\n"
    "\n"
    "    트레이딩 서적에서 가져온 지표로,\n"
    "    가격이 이전 5개 일봉의 평균 가격보다 높거나 낮은지 확인합니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_HLC_LINE
    "    :param length int: 구간 길이. 디폴트 6.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.ttm_trend(df)", "df2.TTM_TRND_6");

// The `e` in AMATe is the first letter of the averaging method, ema, which is the library's
// default. No parameter here changes the method, so the prefix stays fixed and only the three
// numbers follow the arguments.
const char *const kAmatDoc =
    "\n"
    "    AMAT (Archer Moving Averages Trends)\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_CLOSE_LINE
    "    :param int fast: fast 인수. 디폴트 8.\n"
    "    :param int slow: slow 인수. 디폴트 21.\n"
    "    :param int lookback: lookback 인수. 디폴트 2.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.amat(df)", "print(df2[[\"AMATe_LR_8_21_2\", \"AMATe_SR_8_21_2\"]])");

// Shared text of the two tests below. All four arguments must be string literals, since they are
// joined to their neighbours at compile time; a `const char *` would not compile. The difference
// strict makes shows from length 2 on: for closes 10, 8, 9 the last row is below the value two
// rows earlier, so a plain decrease holds, but the step from 8 to 9 breaks a strict one.
#define HV_TA_RISE_FALL_DOC(title, word, func, show)                            \
    "\n"                                                                        \
    "    " title "\n"                                                           \
    "\n"                                                                        \
    "    일정 기간에 걸쳐 값이 " word " 경우 True를 반환하고, 그렇지 않으면 False를 반환합니다.\n" \
    "    kwarg 'strict'가 True인 경우, 기간 동안 지속적으로 " word " 경우 True를 반환합니다.\n" \
    "    kwarg 'asint'를 사용하는 경우 True이면 1을, False이면 0을 반환합니다.\n"  \
    "\n"                                                                        \
    HV_TA_DF_LINE                                                               \
    HV_TA_CLOSE_LINE                                                            \
    "    :param int length: 구간 길이. 디폴트 1.\n"                              \
    "    :param bool strict: 단조적 변화. 디폴트 False.\n"                        \
    "    :param bool asint: 정수 반환. 디폴트 True.\n"                            \
    HV_TA_INPLACE_LINES                                                         \
    HV_TA_RETURN_LINE                                                           \
    HV_TA_EXAMPLE("df2 = hv." func "(df)", show)

// The 1 in DEC_1 is the length. A strict call gets an `S` in front, as in SDEC_1, so code that
// reads the result by name has to follow both arguments.
const char *const kDecreasingDoc = HV_TA_RISE_FALL_DOC("감소 확인", "감소하는", "decreasing", "df2.DEC_1");
const char *const kIncreasingDoc = HV_TA_RISE_FALL_DOC("증가 확인", "증가하는", "increasing", "df2.INC_1");

// In linear mode the previous value loses 1/length per row, and the result is the largest of the
// current value, that reduced value and 0. With length 5 a signal of 1 followed by 0 gives 0.8 on
// the second row. The mode also picks the name: LDECAY for linear, EXPDECAY for exponential.
const char *const kDecayDoc =
    "\n"
    "    Decay\n"
    "\n"
    "    지수함수적 혹은 선형적 감쇄(decay) 신호\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_CLOSE_LINE
    "    :param int length: length 인수. 디폴트 5.\n"
    "    :param Literal[\"exp\", \"lin\"] mode: 지수(\"exp\") 혹은 선형(\"lin\") 모드. 디폴트 \"lin\"\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.decay(df)", "df2.LDECAY_5");

const char *const kDpoDoc =
    "\n"
    "    추세제거 가격 오실레이터 (Detrend Price Oscillator)\n"
    "\n"
    "    가격에서 추세를 제거하고 주기를 더 쉽게 식별할 수 있도록 설계된 지표입니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_CLOSE_LINE
    "    :param length int: length 인수. 디폴트 1.\n"
    "    :param centered bool: centered 인수. 디폴트 True.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.dpo(df, length=5)", "df2.DPO_5");

// The filter divides the span between the highest and lowest close by the summed absolute
// row-to-row changes. A span of 10 over a path of 25 gives 0.4; a window that moves only one way
// gives 1, the upper limit.
const char *const kVhfDoc =
    "\n"
    "    Vertical Horizontal 필터\n"
    "\n"
    "    Vertical Horizontal 필터는 추세확인용 지표입니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_CLOSE_LINE
    "    :param int length: 구간 인수. 디폴트 28.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE("df2 = hv.vhf(df)", "df2.VHF_28");

// For modules whose parameter annotation mentions `Literal`: the annotation is given as text, so
// the name has to be brought in by the body. Must stay above the modules, because namespace-scope
// objects of one source file are initialized in order of definition and qstick and decay read this
// vector while they are built.
const std::vector<Stmt> kLiteralBody = {Op::All, {Op::Typing, "Literal"}, Op::Pandas, Op::PandasTa};

}  // namespace

// The three factors always reach the library, 0.0 included.
Module ta_trend_01{"ta_trend_01", {
    .group = "trend",
    .func = "psar",
    .doc = kPsarDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), float_("af0", 0.0), float_("af", 0.0),
               float_("max_af", 0.0), inplace()},
    .pos = {"columns"},
    .kw = {"af0", "af", "max_af"},
}};

// `lensig` reaches the library as its `signal_length`.
Module ta_trend_02{"ta_trend_02", {
    .group = "trend",
    .func = "adx",
    .doc = kAdxDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 14), int_("lensig", 14),
               float_("scalar", 100.0), int_("drift", 1), inplace()},
    .pos = {"columns"},
    .kw = {"length", {"signal_length", "lensig"}, "scalar", "drift"},
}};

// Only the ATR length, the drift and the scalar are passed on. The window of the index itself has
// no parameter, so the library's own default applies to it.
Module ta_trend_03{"ta_trend_03", {
    .group = "trend",
    .func = "chop",
    .doc = kChopDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("atr_length", 14), int_("drift", 1),
               float_("scalar", 100.0), inplace()},
    .pos = {"columns"},
    .kw = {"atr_length", "scalar", "drift"},
}};

// The indicator library reads `q` only when it is a float and uses 20 in
// place of any integer; `q` (an exact integer) reaches it as a float so that
// the caller's value, 9 by default, is the one used.
Module ta_trend_04{"ta_trend_04", {
    .group = "trend",
    .func = "cksp",
    .doc = kCkspDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("p", 10), float_("x", 1.0),
               int_("q", 9), inplace()},
    .pos = {"columns"},
    .kw = {"p", "x", as_float("q")},
}};

// The library names the averaging method `mamode` (a keyword `ma` would be
// ignored by it).
Module ta_trend_05{"ta_trend_05", {
    .group = "trend",
    .func = "qstick",
    .doc = kQstickDoc,
    .params = {df(), columns({"OPEN", "CLOSE"}), int_("length", 10),
               any("ma", "Literal['sma', 'dema', 'ema', 'hma', 'rma']", val("sma")), inplace()},
    .pos = {"columns"},
    .kw = {"length", {"mamode", "ma"}},
    .body = kLiteralBody,
}};

// The names in `columns` are matched by position, not by meaning: a caller's list must give high,
// low and close in this order, or the lines are computed from swapped inputs without an error.
Module ta_trend_06{"ta_trend_06", {
    .group = "trend",
    .func = "vortex",
    .doc = kVortexDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 14), int_("drift", 1),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift"},
}};

// Both lines measure how long ago the extreme of the window was. With length 10 and scalar 100 a
// high two rows back gives 100 * (1 - 2/10) = 80, a low seven rows back gives 30, and the
// oscillator is their difference, 50.
Module ta_trend_07{"ta_trend_07", {
    .group = "trend",
    .func = "aroon",
    .doc = kAroonDoc,
    .params = {df(), columns({"HIGH", "LOW"}), int_("length", 10), int_("scalar", 100), inplace()},
    .pos = {"columns"},
    .kw = {"length", "scalar"},
}};

Module ta_trend_08{"ta_trend_08", {
    .group = "trend",
    .func = "ttm_trend",
    .doc = kTtmTrendDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE"}), int_("length", 6), inplace()},
    .pos = {"columns"},
    .kw = {"length"},
}};

Module ta_trend_09{"ta_trend_09", {
    .group = "trend",
    .func = "amat",
    .doc = kAmatDoc,
    .params = {df(), column("CLOSE"), int_("fast", 8), int_("slow", 21), int_("lookback", 2),
               inplace()},
    .pos = {"column"},
    .kw = {"fast", "slow", "lookback"},
}};

// With `asint` left true the column holds 1 and 0. It must be passed as false where the result
// serves as a boolean row mask, since pandas reads a list of integers as labels instead.
Module ta_trend_10{"ta_trend_10", {
    .group = "trend",
    .func = "decreasing",
    .doc = kDecreasingDoc,
    .params = {df(), column("CLOSE"), int_("length", 1), flag("strict", false), flag("asint", true),
               inplace()},
    .pos = {"column"},
    .kw = {"length", "strict", "asint"},
}};

// Takes the same parameters with the same defaults as decreasing; the shared docstring macro
// describes both, so a change to one list has to be made in the other as well.
Module ta_trend_11{"ta_trend_11", {
    .group = "trend",
    .func = "increasing",
    .doc = kIncreasingDoc,
    .params = {df(), column("CLOSE"), int_("length", 1), flag("strict", false), flag("asint", true),
               inplace()},
    .pos = {"column"},
    .kw = {"length", "strict", "asint"},
}};

// `mode` is passed on untested: the library knows its own modes.
Module ta_trend_12{"ta_trend_12", {
    .group = "trend",
    .func = "decay",
    .doc = kDecayDoc,
    .params = {df(), column("CLOSE"), int_("length", 5), any("mode", "Literal['exp', 'lin']", val("lin")),
               inplace()},
    .pos = {"column"},
    .kw = {"length", "mode"},
    .body = kLiteralBody,
}};

// While `centered` is true each row is compared with an average taken from later rows. The shift
// is length / 2 + 1, so length 20 looks 11 rows ahead and the last 11 rows stay empty. Such values
// are not known on the day they are dated; pass false for anything that simulates decisions in
// time.
Module ta_trend_13{"ta_trend_13", {
    .group = "trend",
    .func = "dpo",
    .doc = kDpoDoc,
    .params = {df(), column("CLOSE"), int_("length", 20), flag("centered", true), inplace()},
    .pos = {"column"},
    .kw = {"length", "centered"},
}};

Module ta_trend_14{"ta_trend_14", {
    .group = "trend",
    .func = "vhf",
    .doc = kVhfDoc,
    .params = {df(), column("CLOSE"), int_("length", 28), inplace()},
    .pos = {"column"},
    .kw = {"length"},
}};

}  // namespace hv::ta
