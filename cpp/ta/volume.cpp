// Volume indicators: kvo, mfi, adosc, eom, nvi, pvi, efi, vp, cmf, ad, pvr,
// pvt, pvol and obv.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// The trailing `\n` matters: the doc constants are built by joining adjacent string literals, so a
// line without it would run into the parameter that follows. It names no default columns; the docs
// of the functions that also take OPEN spell the line out with their five.
#define HV_TA_VOLUME_COLUMNS_LINE "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
// `call` must be a string literal, not an expression, because it is joined to the literals on
// either side: "hv.mfi(df)" becomes `    >>> df2 = hv.mfi(df)`. The macro stops after that line,
// so each doc adds its own line showing the result column, then the closing indentation.
#define HV_TA_VOLUME_EXAMPLE(call)                                             \
    HV_TA_EXAMPLE_HEAD                                                         \
    "    >>> import halvik as hv\n"                                            \
    "    >>> df = hv.daily_stock(\"005930\", \"20220101\", \"20221231\")\n"    \
    "    >>> df2 = " call "\n"

// The defaults 34, 55 and 13 stand here twice, in the parameter lines and inside the result names
// KVO_34_55_13 and KVOs_34_55_13. Nothing ties them to the `int_` defaults of ta_volume_01, so a
// changed default has to be changed in all three places. The slow window is documented as `long`,
// the name a Python caller uses.
const char *const kKvoDoc =
    "\n"
    "    클린저 거래량 오실레이터 (Klinger Volume Oscillator)\n"
    "\n"
    "    거래량과 가격을 비교하는 지표로, 시장의 가격 반전을 미리 포착하도록 고안되었습니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int fast: fast 인수. 디폴트 34.\n"
    "    :param int long: long 인수. 디폴트 55.\n"
    "    :param int length_sig: 시그널 인수. 디폴트 13.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.kvo(df)")
    "    >>> print(df2[[\"KVO_34_55_13\", \"KVOs_34_55_13\"]])\n"
    "    ";

// The result name MFI_14 holds the length but not the drift, so only a new default length would
// change the example.
const char *const kMfiDoc =
    "\n"
    "    자금 흐름 지수 (Money Flow Index)\n"
    "\n"
    "    가격과 거래량을 함께 사용하여 매수 압력과 매도 압력을 측정하는 오실레이터.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int length: 기간. 디폴트 14.\n"
    "    :param int drift: 차분 구간. 디폴트 1.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.mfi(df)")
    "    >>> df2.MFI_14\n"
    "    ";

// Both windows are part of the result name: fast 12 and slow 26 give ADOSC_12_26. The columns line
// is written out because the order of the five names is what a caller has to follow.
const char *const kAdoscDoc =
    "\n"
    "    매집/분산 오실레이터 (Accumulation/Distribution Oscillator) 또는 Chaikin 오실레이터\n"
    "\n"
    "    매집/분산 (Accumulation/Distribution) 지표를 바탕으로 만든 오실레이터.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\", \"VOLUME\", \"OPEN\"].\n"
    "    :param int fast: 단기 구간. 디폴트 12.\n"
    "    :param int slow: 장기 구간. 디폴트 26.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.adosc(df)")
    "    >>> df2.ADOSC_12_26\n"
    "    ";

// The divisor is part of the result name along with the length, hence EOM_14_100000000; a caller
// who passes another divisor should not look for the column under the name shown.
const char *const kEomDoc =
    "\n"
    "    Ease of Movement 지표\n"
    "\n"
    "    가격과 거래량의 관계를 측정하는 지표로, 적은 거래량으로 가격이 얼마나 쉽게\n"
    "    움직이는지를 보여줍니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int length: 구간. 디폴트 14.\n"
    "    :param int divisor: 거래량을 나누는 수. 디폴트 100000000.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.eom(df)")
    "    >>> df2.EOM_14_100000000\n"
    "    ";

// The result name NVI_13 carries the length only; the starting value of 1000 does not show in it.
const char *const kNviDoc =
    "\n"
    "    음수 거래량 지수 (Negative Volume Index)\n"
    "\n"
    "    거래량의 감소로부터 가격의 움직임을 포착하는 기술적 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int length: 구간. 디폴트 13.\n"
    "    :param int initial: 초기값. 디폴트 1000.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.nvi(df)")
    "    >>> df2.NVI_13\n"
    "    ";

// The counterpart of kNviDoc: this index is described as following prices on rising volume, that
// one on falling volume. Their parameters and defaults are the same, so an edit to one text
// usually belongs in both.
const char *const kPviDoc =
    "\n"
    "    양수 거래량 지수 (Positive Volume Index)\n"
    "\n"
    "    거래량의 증가로부터 가격의 움직임을 포착하는 기술적 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int length: 구간. 디폴트 13.\n"
    "    :param int initial: 초기값. 디폴트 1000.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.pvi(df)")
    "    >>> df2.PVI_13\n"
    "    ";

// Only the length, 13, appears in the result name EFI_13; the drift does not.
const char *const kEfiDoc =
    "\n"
    "    엘더 포스 지수 (Elder's Force Index)\n"
    "\n"
    "    가격과 거래량으로 가격을 움직이는 힘을 측정하는 지수로, 잠재적인 반전과\n"
    "    가격 조정을 찾는 데 쓰입니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int length: 구간. 디폴트 13.\n"
    "    :param int drift: 차분 구간. 디폴트 1.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.efi(df)")
    "    >>> df2.EFI_13\n"
    "    ";

// The only doc here whose example prints five result columns. Their names are built on the input
// names CLOSE and VOLUME, so they match the example only with the default columns.
const char *const kVpDoc =
    "\n"
    "    거래량 분포 (Volume Profile)\n"
    "\n"
    "    가격 구간별로 가격이 오른 날의 거래량과 내린 날의 거래량을 합산하는 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    "    :param int width: 가격 구간의 단위. 디폴트 10.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.vp(df)")
    "    >>> print(df2[[\"mean_CLOSE\", \"high_CLOSE\", \"pos_VOLUME\", \"neg_VOLUME\", \"total_VOLUME\"]])\n"
    "    ";

const char *const kCmfDoc =
    "\n"
    "    Chaikin 자금흐름 (Money Flow) 지표\n"
    "\n"
    "    주어진 기간 동안의 자금 흐름의 양을 측정하는 지표.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\", \"VOLUME\", \"OPEN\"].\n"
    "    :param int length: 기간. 디폴트 20.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.cmf(df)")
    "    >>> df2.CMF_20\n"
    "    ";

// The example reads `ADo`, not `AD`, with the five default columns that end in OPEN.
const char *const kAdDoc =
    "\n"
    "    매집/분산 지표 (Accumulation/Distribution)\n"
    "\n"
    "    종가를 고가 및 저가와 비교한 값을 거래량으로 누적하는 거래량 기반 지표로,\n"
    "    투자 자금의 누적 유입과 유출을 반영합니다.\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 디폴트 [\"HIGH\", \"LOW\", \"CLOSE\", \"VOLUME\", \"OPEN\"].\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.ad(df)")
    "    >>> df2.ADo\n"
    "    ";

// The limit belongs to the sell side: a value below 2.5 reads as buy, and exactly 2.5 already
// reads as sell.
const char *const kPvrDoc =
    "\n"
    "    가격 거래량 순위 (Price Volume Rank) 지표\n"
    "\n"
    "    1994년에 소개된 지표로, 값이 2.5 미만이면 매수, 2.5 이상이면 매도로 봅니다.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.pvr(df)")
    "    >>> df2.PVR\n"
    "    ";

const char *const kPvtDoc =
    "\n"
    "    가격-거래량 추세 (Price-Volume Trend) 지표\n"
    "\n"
    "    가격 변화율에 거래량을 곱한 값과 그 누적합으로 자금의 흐름을 계산하는 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    HV_TA_EXAMPLE_DAILY_IMPORTS
    "    ";

// Described as a plain product of price and volume for the row, with no running sum, unlike the
// pvt and obv texts.
const char *const kPvolDoc =
    "\n"
    "    가격-거래량 곱 지표 (Price-Volume)\n"
    "\n"
    "    가격과 거래량을 곱한 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.pvol(df)")
    "    >>> df2.PVOL\n"
    "    ";

const char *const kObvDoc =
    "\n"
    "    잔고 거래량 (On Balance Volume: OBV) 지표\n"
    "\n"
    "    거래량으로 매수 압력과 매도 압력을 측정하는 누적 지표.\n"
    "\n"
    HV_TA_DF_LINE
    HV_TA_VOLUME_COLUMNS_LINE
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_VOLUME_EXAMPLE("hv.obv(df)")
    "    >>> df2.OBV\n"
    "    ";

}  // namespace

// The library knows the slow and signal windows as `slow` and `signal`; the
// function's own names for them would be swallowed by its catch-all keywords
// and leave the library's defaults in force, so they go out under the
// library's names.
Module ta_volume_01{"ta_volume_01", {
    .group = "volume",
    .func = "kvo",
    .doc = kKvoDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), int_("fast", 34),
               int_("long", 55), int_("length_sig", 13), inplace()},
    .pos = {"columns"},
    .kw = {"fast", {"slow", "long"}, {"signal", "length_sig"}},
}};

// The series go out by position, so the order of the column list gives them their meaning: a
// caller's own list must also run high, low, close, volume. Both keywords keep their names, so
// plain strings do here where kvo needs pairs. The object has external linkage, so its name must
// be unique in the whole program.
Module ta_volume_02{"ta_volume_02", {
    .group = "volume",
    .func = "mfi",
    .doc = kMfiDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), int_("length", 14),
               int_("drift", 1), inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift"},
}};

// OPEN is the fifth series: the library takes it after the volume.
Module ta_volume_03{"ta_volume_03", {
    .group = "volume",
    .func = "adosc",
    .doc = kAdoscDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"}), int_("fast", 12),
               int_("slow", 26), inplace()},
    .pos = {"columns"},
    .kw = {"fast", "slow"},
}};

// The default divisor of 100000000 fits a 32-bit int, whose largest value is 2147483647.
Module ta_volume_04{"ta_volume_04", {
    .group = "volume",
    .func = "eom",
    .doc = kEomDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME"}), int_("length", 14),
               int_("divisor", 100000000), inplace()},
    .pos = {"columns"},
    .kw = {"length", "divisor"},
}};

// Only two series are taken, close first and volume second; a list in the four-column order of mfi
// would put the high where the close belongs.
Module ta_volume_05{"ta_volume_05", {
    .group = "volume",
    .func = "nvi",
    .doc = kNviDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), int_("length", 13), int_("initial", 1000),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "initial"},
}};

Module ta_volume_06{"ta_volume_06", {
    .group = "volume",
    .func = "pvi",
    .doc = kPviDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), int_("length", 13), int_("initial", 1000),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "initial"},
}};

Module ta_volume_07{"ta_volume_07", {
    .group = "volume",
    .func = "efi",
    .doc = kEfiDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), int_("length", 13), int_("drift", 1),
               inplace()},
    .pos = {"columns"},
    .kw = {"length", "drift"},
}};

// The profile has rows of its own; the concatenation joins them by row label.
Module ta_volume_08{"ta_volume_08", {
    .group = "volume",
    .func = "vp",
    .doc = kVpDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), int_("width", 10), inplace()},
    .pos = {"columns"},
    .kw = {"width"},
}};

// OPEN comes last here too, after the volume, as for adosc.
Module ta_volume_09{"ta_volume_09", {
    .group = "volume",
    .func = "cmf",
    .doc = kCmfDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"}), int_("length", 20),
               inplace()},
    .pos = {"columns"},
    .kw = {"length"},
}};

// With no numeric parameters there is nothing to pass by keyword, so `.kw` is left out and keeps
// its default. `inplace` is declared in `.params` but stands in neither `.pos` nor `.kw`, as in
// every module here. The designated initializers must stay in the order in which the struct
// declares its fields.
Module ta_volume_10{"ta_volume_10", {
    .group = "volume",
    .func = "ad",
    .doc = kAdDoc,
    .params = {df(), columns({"HIGH", "LOW", "CLOSE", "VOLUME", "OPEN"}), inplace()},
    .pos = {"columns"},
}};

Module ta_volume_11{"ta_volume_11", {
    .group = "volume",
    .func = "pvr",
    .doc = kPvrDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), inplace()},
    .pos = {"columns"},
}};

// Close and volume are the only inputs a caller can choose; a new option would need an entry in
// `.params` and, to reach the library, one in `.kw`, besides its line in kPvtDoc.
Module ta_volume_12{"ta_volume_12", {
    .group = "volume",
    .func = "pvt",
    .doc = kPvtDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), inplace()},
    .pos = {"columns"},
}};

Module ta_volume_13{"ta_volume_13", {
    .group = "volume",
    .func = "pvol",
    .doc = kPvolDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), inplace()},
    .pos = {"columns"},
}};

// `.func` is the name that the doc's example calls, hv.obv, so renaming it means editing kObvDoc
// as well.
Module ta_volume_14{"ta_volume_14", {
    .group = "volume",
    .func = "obv",
    .doc = kObvDoc,
    .params = {df(), columns({"CLOSE", "VOLUME"}), inplace()},
    .pos = {"columns"},
}};

}  // namespace hv::ta
