// Candle indicators: ha.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// Describes one candle indicator purely as data; the shared frame builds the function and runs the
// library call from it.
const char *const kHaDoc =
    "\n"
    "    Heikin Ashi Candles (HA)\n"
    "\n"
    "    The Heikin-Ashi technique averages price data to create a Japanese\n"
    "\n"
    HV_TA_DF_LINE
    "    :param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.\n"
    HV_TA_INPLACE_LINES
    HV_TA_RETURN_LINE
    HV_TA_EXAMPLE_HEAD
    HV_TA_EXAMPLE_DAILY_IMPORTS
    "    ";

}  // namespace

// With the default columns, four series go positionally in open, high, low, close order.
Module ta_candle_01{"ta_candle_01", {
    .group = "candle",
    .func = "ha",
    .doc = kHaDoc,
    .params = {df(), columns({"OPEN", "HIGH", "LOW", "CLOSE"}), inplace()},
    .pos = {"columns"},
}};

}  // namespace hv::ta
