// halvik.data.stock.intra: intraday data of stocks, sector indices and listed
// funds: bars, trade ticks and a stock's order book.
//
// As in the daily module, the queries are data: a column table per kind of
// answer (fields of the catalogue, fields.hpp) and the code that picks a
// path and sends one request through `call_api`.  Two answers are
// reshaped here: the order book's single record becomes a series, and the
// 1-minute index bars are resampled from the 10-second bars.
#include <halvik/pyexpr.hpp>
#include <halvik/rt.hpp>

#include "fields.hpp"
#include "helptext.hpp"
#include "query.hpp"

#include <span>
#include <string>
#include <vector>

namespace {

using namespace hv;
using namespace hv::query;
using namespace hv::query::field;
namespace ht = hv::helptext;

// ---------------------------------------------------------------------------
// Column tables
// ---------------------------------------------------------------------------

// The SYMBOL entry, under either label, is the same tuple in every table:
// made once at load.
SharedEntries g_shared;

// `body` calls this before it defines a function, so `g_shared` is filled by the time a query
// hands it to `column_info`.
void make_shared_entries() { g_shared.make({kSymbol}); }

// The bars' tables are the catalogue's own: kBars10s (a stock's, and a
// fund's), kBars1m and kIndexBars.

constexpr auto kQuote = columns(kIsin, kTickSymbol, kBook);
// Read twice: `trade_fetch` builds its column info from this table and `kDocTrade` prints it, so a
// field added here reaches both the answer and the help. SERIAL must stay in it, as that is the
// fetcher's sort key.
constexpr auto kStockTick =
    columns(kTickSymbol, kSerial, kSession, kStockTickTime, kStockTickPrice, kStockTickChg, kStockTickChgPct,
            kStockTickChgType, kStockTickVolume, kStockTickVolumeAcc, kTickAmountAcc, kTradeType, kBestAsk,
            kBestBid, kBestAskQty, kBestBidQty, kMarketcap);
// Index ticks carry no SERIAL, trade type or bid and ask columns, which is why `trade_index` sorts
// by TIME where the stock query sorts by SERIAL.
constexpr auto kIndexTick =
    columns(kTickSymbol, kSession, kTickTime, kTickPrice, kTickChg, kTickChgPct, kTickChgType, kTickVolume,
            kIndexTickAmount, kTickVolumeAcc, kIndexTickAmountAcc, kMarketcap);
constexpr auto kFundTick =
    columns(kTickSymbol, kSerial, kSession, kTickTime, kTickPrice, kTickChg, kTickChgPct, kTickChgType,
            kTickVolume, kTickVolumeAcc, kTickAmountAcc, kTradeType, kFundTickAsk, kFundTickBid, kMarketcap);

// Runs anew on every call, because the type markers come from whatever `dt` and `np` are bound to
// in the module at that moment. Only the text entry held in `g_shared` is reused.
nb::list info(Call &c, std::span<const Col> cols) { return column_info(c, cols, &g_shared); }

// The symbol goes into the request as the caller's own object, with no check or conversion. Each
// call makes a fresh dict, so no request can alter another's.
nb::dict jcode(nb::handle symbol) {
    nb::dict payload;
    payload["jcode"] = symbol;
    return payload;
}

// ---------------------------------------------------------------------------
// Order book
// ---------------------------------------------------------------------------

constexpr char kErrInterval[] = "interval 인수는 \"10S\", \"1M\" 두 가지만 가능.";
constexpr char kErrPast10s[] = "과거일자는 10초 데이터를 제공하지 않음";

// _quote_stock(url, symbol): one record comes back as a series named 0
nb::object quote_fetch(Call &c) {
    enum { URL, SYMBOL };
    // No sort key: a single record has no order to establish.
    nb::object df = send(c, c[URL], jcode(c[SYMBOL]), info(c, kQuote), nullptr);
    // squeeze() only drops axes of length one. The 1-row frame becomes a series indexed by column
    // name and named after the row's label; a frame with no rows, or with several, would come back
    // as a frame.
    return getattr(df, "squeeze")();
}

nb::object quote_stock(Call &c) {
    enum { SYMBOL };
    nb::handle symbol = c[SYMBOL];
    nb::object market = HV_G(c, "get_stock_market")(symbol);
    const char *path = stock_path(market, "/stock/m001/hoga_info", "/stock/m003/hoga_info");
    // Goes through the module's name instead of calling `quote_fetch` directly, which is what lets
    // a rebound `_quote_stock` take effect. The other public stock queries reach their fetchers
    // the same way.
    return HV_G(c, "_quote_stock")(path, symbol);
}

// ---------------------------------------------------------------------------
// Stock ticks
// ---------------------------------------------------------------------------

// _trade_stock(url, symbol, count, order)
nb::object trade_fetch(Call &c) {
    enum { URL, SYMBOL, COUNT, ORDER };
    nb::dict payload;
    payload["jcode"] = c[SYMBOL];
    payload["dcnt"] = c[COUNT];
    payload["order"] = c[ORDER];
    // SERIAL is the sort key for both directions, so `order` tells the service which ticks to pick
    // and does not set the order of the rows in the frame.
    return send(c, c[URL], payload, info(c, kStockTick), "SERIAL");
}

// Both `count` and `loc` are checked before the market lookup, so a bad argument ends in
// ValueError with nothing sent.
nb::object trade_stock(Call &c) {
    enum { SYMBOL, COUNT, LOC };
    nb::handle symbol = c[SYMBOL], count = c[COUNT], loc = c[LOC];
    nb::object zero = nb::int_(0);
    // The comparison is Python's own, `count <= 0`, not a conversion to a C integer: 0 and -1 are
    // refused, 1 passes, and so does 2.5, which is forwarded as it is. A result of -1 means the
    // comparison itself raised, as it does for the text "10", and that TypeError is passed on.
    int le = PyObject_RichCompareBool(count.ptr(), zero.ptr(), Py_LE);
    if (le < 0) throw_current();
    if (le) raise(PyExc_ValueError, "count는 양의 정수");
    bool last = text_eq(loc, "last");
    if (!last && !text_eq(loc, "open")) raise(PyExc_ValueError, "loc는 문자열 open 또는 last");
    // "last" counts back from the newest tick and "open" forward from the first. With the default
    // `loc`, `trade_stock("005930", 10)` sends `dcnt` 10 and `order` "DESC".
    const char *order = last ? "DESC" : "ASC";
    nb::object market = HV_G(c, "get_stock_market")(symbol);
    const char *path = stock_path(market, "/stock/m001/tick_info", "/stock/m003/tick_info");
    return HV_G(c, "_trade_stock")(path, symbol, count, order);
}

// ---------------------------------------------------------------------------
// Stock bars
// ---------------------------------------------------------------------------

// _intra_stock_10s(url, symbol): the service answers the current day
nb::object bars_10s(Call &c) {
    enum { URL, SYMBOL };
    return send(c, c[URL], jcode(c[SYMBOL]), info(c, kBars10s), "DATETIME");
}

// _intra_stock_1m(url, symbol, date): the day in `edate` alone
nb::object bars_1m(Call &c) {
    enum { URL, SYMBOL, DATE };
    // `intra_stock` passes its `date` on untouched, None included, so which day None means is left
    // to `_date2dt`. The result must have strftime().
    nb::object day = HV_G(c, "_date2dt")(c[DATE]);
    nb::dict payload;
    payload["jcode"] = c[SYMBOL];
    // Eight digits without separators: 2 January 2023 is sent as "20230102".
    payload["edate"] = getattr(day, "strftime")("%Y%m%d");
    return send(c, c[URL], payload, info(c, kBars1m), "DATETIME");
}

// The market lookup comes first, so its error wins over those for the date and the interval. After
// that the date is compared with today, and the interval chooses the fetcher.
nb::object intra_stock(Call &c) {
    enum { SYMBOL, DATE, INTERVAL };
    nb::handle symbol = c[SYMBOL], date = c[DATE], interval = c[INTERVAL];
    nb::object market = HV_G(c, "get_stock_market")(symbol);
    // 10-second bars exist for the current day only
    bool today = true;
    // Without a date `today` stays true, so "10S" works by default. A given date is converted for
    // "1M" as well, where `today` is not used, so an error from `_date2dt` comes up before the
    // interval is looked at.
    if (!date.is_none()) {
        nb::object day = HV_G(c, "_date2dt")(date);
        // `dt` is the datetime module here, hence dt.date.today(), the current day by the local
        // clock. It is looked up on each call, so a rebound `dt` can set the day.
        nb::object now = getattr(getattr(HV_G(c, "dt"), "date"), "today")();
        // Python never holds a datetime equal to a plain date, even at midnight of the same day.
        // `_date2dt` therefore has to return a plain date for `today` to come out true.
        nb::object eq = steal(PyObject_RichCompare(day.ptr(), now.ptr(), Py_EQ));
        int t = PyObject_IsTrue(eq.ptr());
        if (t < 0) throw_current();
        today = t == 1;
    }
    if (text_eq(interval, "10S")) {
        // Only equality with today was tested, so a later day is refused just like an earlier one.
        // This happens before a path is chosen or bars are requested.
        if (!today) raise(PyExc_ValueError, kErrPast10s);
        const char *path = stock_path(market, "/stock/m001/intra_info", "/stock/m003/intra_info");
        return HV_G(c, "_intra_stock_10s")(path, symbol);
    }
    if (text_eq(interval, "1M")) {
        const char *path = stock_path(market, "/stock/m001/intra_date", "/stock/m003/intra_date");
        // Hands over the caller's `date`, not the `day` converted above: `bars_1m` does its own
        // conversion, since it can also be called directly.
        return HV_G(c, "_intra_stock_1m")(path, symbol, date);
    }
    // Reached for any other interval, such as "5M". `raise` throws, so no return value is needed
    // after it.
    raise(PyExc_ValueError, kErrInterval);
}

// ---------------------------------------------------------------------------
// Index and fund bars
// ---------------------------------------------------------------------------

// How each column of a 1-minute bin is made from its 10-second rows; the
// order is the order of the resulting columns (DATETIME goes in front).
const std::pair<const char *, const char *> kMinuteAgg[] = {
    {"DATE", "last"},        {"TIME", "first"},       {"SYMBOL", "last"},  {"OPEN", "first"},
    {"HIGH", "max"},         {"LOW", "min"},          {"CLOSE", "last"},   {"VOLUME", "sum"},
    {"AMOUNT", "sum"},       {"VOLUME_ACC", "last"},  {"AMOUNT_ACC", "last"},
    {"CHG", "last"},         {"CHG_PCT", "last"},     {"CHG_TYPE", "last"},
};

// _intra_index(url, symbol, interval="1M")
nb::object index_fetch(Call &c) {
    enum { URL, SYMBOL, INTERVAL };
    nb::handle interval = c[INTERVAL];
    // The 10-second bars are fetched whichever interval was asked for; the 1-minute bars are
    // worked out below from the same answer.
    nb::object df = send(c, c[URL], jcode(c[SYMBOL]), info(c, kIndexBars), "DATETIME");
    // Taken before the interval is tested, so a frame without rows raises IndexError here for
    // "10S" too. It is the earliest time only because the rows are sorted by DATETIME.
    nb::object first = getattr(py::item(df, "DATETIME"), "iloc")[nb::int_(0)];
    if (!text_eq(interval, "1M")) return df;

    // Bins (m, m + 1 minute], labelled m, from the bin of the first row to
    // that of the last; a minute without rows still gets its bin.
    nb::dict agg;
    // A Python dict keeps insertion order, which carries the order of `kMinuteAgg` into the
    // result. A column that is not listed there is dropped from the 1-minute bars, and a listed
    // one that the frame lacks makes agg() fail, so the list has to follow `kIndexBars`.
    for (const auto &[name, how] : kMinuteAgg) agg[name] = how;
    // Closing on the right puts a row stamped 09:01:00 in the bin labelled 09:00, together with
    // 09:00:10 to 09:00:50. With rows from 09:00:10 to 09:03:00 the bins are 09:00, 09:01 and
    // 09:02. The label is the left edge by pandas' default for minutes.
    nb::object bins = getattr(getattr(df, "set_index")("DATETIME"), "resample")(
        "1min", nb::arg("closed") = "right");
    // In a bin without rows the summed VOLUME and AMOUNT are 0 and the other columns hold missing
    // values, for which pandas turns an integer column into float. reset_index() makes DATETIME a
    // column again, in front, and numbers the rows from 0.
    nb::object m = getattr(getattr(bins, "agg")(agg), "reset_index")();
    // The "first" TIME of a bin would be that of its first row, 09:00:10 in the bin labelled
    // 09:00; it is replaced by the label's own time, 09:00:00. The TIME entry in `kMinuteAgg`
    // still matters, as it fixes the column's place.
    setitem(m, "TIME", getattr(getattr(py::item(m, "DATETIME"), "dt"), "time"));
    // The first bin starts before the first row: it is dropped, and the rows
    // keep their numbers (from 1).
    nb::object keep = steal(PyObject_RichCompare(py::item(m, "DATETIME").ptr(), first.ptr(), Py_GE));
    // With a first row at 09:00:10 the label 09:00 fails the test and 09:01 passes. With a first
    // row at exactly 09:00:00 the first label is 08:59 and fails as well. A boolean mask leaves
    // the row labels alone, so what remains starts at 1.
    return py::item(m, keep);
}

// One instance per market gives `kFunctions` a plain function pointer for each. The path has to be
// a named array with static storage, because a string literal cannot be a template argument.
template <const char *Path>
nb::object index_market(Call &c) {
    enum { SYMBOL, INTERVAL };
    // `interval` goes by keyword, so a function bound in place of `_intra_index` must accept that
    // name.
    return HV_G(c, "_intra_index")(Path, c[SYMBOL], nb::arg("interval") = c[INTERVAL]);
}
// Used as the template argument and again in the help texts, so the documented path and the
// requested one cannot drift apart.
constexpr char kKospiBars[] = "/stock/m002/intra_info";
constexpr char kKosdaqBars[] = "/stock/m004/intra_info";

// Only routes: the path and the fetch belong to the two market functions, which are looked up by
// name and get `interval` by position. `bad_market` must not return, as nothing follows it.
nb::object intra_index(Call &c) {
    enum { MARKET, SYMBOL, INTERVAL };
    nb::handle market = c[MARKET];
    if (text_eq(market, kKospi)) return HV_G(c, "intra_kospi_index")(c[SYMBOL], c[INTERVAL]);
    if (text_eq(market, kKosdaq)) return HV_G(c, "intra_kosdaq_index")(c[SYMBOL], c[INTERVAL]);
    bad_market(market);
}

nb::object intra_fund(Call &c) {
    enum { SYMBOL };
    // No market lookup: listed funds have one fixed path. The columns are those of the stock's
    // 10-second bars, but the sort key is TIME, not DATETIME.
    return send(c, nb::str("/stock/m008/intra_info"), jcode(c[SYMBOL]), info(c, kBars10s), "TIME");
}

// ---------------------------------------------------------------------------
// Index and fund ticks
// ---------------------------------------------------------------------------

// The request is built before the market is checked.
nb::object trade_index(Call &c) {
    enum { MARKET, SYMBOL };
    nb::handle market = c[MARKET];
    nb::dict payload = jcode(c[SYMBOL]);
    nb::list ci = info(c, kIndexTick);
    // Left unset on purpose of the branches below: two assign it and the third calls `bad_market`,
    // which must throw, so `send` is reached only with a path chosen.
    const char *path;
    if (text_eq(market, kKospi))
        path = "/stock/m002/tick_info";
    else if (text_eq(market, kKosdaq))
        path = "/stock/m004/tick_info";
    else
        bad_market(market);
    return send(c, nb::str(path), payload, ci, "TIME");
}

nb::object trade_fund(Call &c) {
    enum { SYMBOL };
    // Sorted by TIME like the index ticks, although this table, like that of the stock ticks, also
    // has SERIAL.
    return send(c, nb::str("/stock/m008/tick_info"), jcode(c[SYMBOL]), info(c, kFundTick), "TIME");
}

// ---------------------------------------------------------------------------
// Help texts, written from the column tables
// ---------------------------------------------------------------------------

using Codes = std::vector<std::pair<const char *, const char *>>;

// The code tables serve the help texts alone; no query reads them. They are built at load in the
// order written, and `public_doc` reads them during that same load, so they must stay above the
// `kDoc...` strings.
const Codes kChgTypes = {
    {"1", "상한"},     {"2", "상승"},     {"3", "보합"},     {"4", "하한"},     {"5", "하락"},
    {"6", "기세상한"}, {"7", "기세상승"}, {"8", "기세하한"}, {"9", "기세하락"},
};
const Codes kSessions = {
    {"0", "장전"}, {"1", "동시호가(예상체결가)"}, {"2", "접속"}, {"3", "시간외단일가 동시"},
    {"4", "시간외단일 접속"}, {"5", "BuyIn동시"}, {"6", "BuyIn접속"},
};
const Codes kStockTimes = {
    {"8300000 ~", "장중"}, {"~ 17000000", "장중"}, {"31000000", "장마감"}, {"41000000", "시간외마감"},
};
// Shared by index and fund ticks. Stock ticks have their own table, with a later end of trading
// and an additional mark for the after-hours close.
const Codes kDayTimes = {{"8400000 ~", "장중"}, {"~ 15300000", "장중"}, {"31000000", "장마감"}};
const Codes kTradeTypes = {
    {"1", "B"},  {"2", "BB"},     {"3", "동시"},     {"4", "S"},      {"5", "SS"},
    {"9", "대량"}, {"10", "바스켓"}, {"11", "신고대량"}, {"27", "경매매"},
};

// How a table of columns writes each type.
constexpr ht::TypeWords kBarWords{"datetime", "str", "int64", "float64", "time"};
// The words are matched by position, in the order `kBarWords` shows: date-time, text, integer,
// float, time of day. Swapping two compiles and merely mislabels the help, so keep the order. They
// have no effect on the types of the data.
constexpr ht::TypeWords kTickWords{"", "string", "np.int64", "np.float64", ""};
constexpr ht::TypeWords kQuoteWords{"", "str", "numpy.int64", "numpy.float64", ""};
constexpr ht::TypeWords kMarkerWords{"", "string", "numpy.int64", "numpy.float64", ""};

constexpr const char *kGapNote =
    "<주의> 일중 시장정보의 경우 거래소 상황에 따라 원 데이터 자체가 일부 누락될 수 있습니다.";

// Filled by position with brace lists, so reordering or inserting members shifts every initialiser
// below. The struct owns its vectors but only borrows the texts, column tables and code tables
// they refer to; these have static storage and outlive it.
struct Doc {
    std::vector<const char *> head;   // summary lines
    std::vector<const char *> paths;
    bool gap_note;
    std::vector<std::string> params;  // ":param ..." lines, continuation lines indented
    const char *ret;                  // ":return ..." text
    std::span<const Col> cols;
    ht::TypeWords words;
    std::vector<std::pair<const char *, const Codes *>> codes;
    std::vector<const char *> examples;
    // Last and defaulted, so that a help text can leave it out; `kDocIntraStock` is the one that
    // sets it. It moves the note and has no effect unless `gap_note` is true.
    bool note_first = false;          // the gap note ahead of the service paths
};

std::string public_doc(const Doc &d) {
    const std::string in = ht::kIndent;
    std::string s;
    // The first summary line goes without indent and later ones get it, as in a Python docstring
    // whose text starts right after the quotes. `kDocTradeIndex` is the case with two lines.
    for (const char *line : d.head) s += (s.empty() ? std::string() : in) + line + "\n";
    s += "\n";
    if (d.gap_note && d.note_first) s += in + kGapNote + "\n\n";
    s += ht::api_urls(d.paths) + "\n";
    if (d.gap_note && !d.note_first) s += in + kGapNote + "\n\n";
    // Only the start of each entry is indented here, so an entry of several lines must carry the
    // indent of its later lines itself, as `kIntervalLines` does.
    for (const std::string &p : d.params) s += in + p + "\n";
    s += in + d.ret + "\n";
    s += in + "    컬럼은 아래의 표 참조\n\n";
    s += ht::column_table(d.cols, d.words) + "\n";
    for (const auto &[title, codes] : d.codes) s += ht::code_table(title, *codes) + "\n";
    // Asked for no calls of its own; the loop below adds them, one `>>> ` line each, so a help
    // text can show several.
    std::string ex = ht::example({});
    for (const char *call : d.examples) ex += in + ">>> " + call + "\n";
    return s + ex + in;
}

constexpr const char *kStockSymbolLine = ":param str symbol: 주식 종목의 단축 종목코드";
constexpr const char *kMarketUrl = "소속시장에 따른 API 호출 URL";
const std::string kIntervalLines =
    ":param Literal['10S', '1M'] interval: 시간간격.\n" + std::string(ht::kIndent) +
    "    \"10S\": 10초 단위, \"1M\": 1분 단위. 기본값은 \"1M\"";

// `kFunctions` keeps the c_str() of this and the other help strings. They must therefore be
// defined above it, since load runs in order of definition, and must never be changed afterwards.
const std::string kDocQuoteF = ht::fetcher_doc("주식 종목의 호가 정보 출력", kMarketUrl, {{"str symbol", nullptr}},
                                           "pd.Series", "quote_stock()");
const std::string kDocQuote = public_doc(
    {{"주식 종목의 호가 정보를 반환하는 함수"},
     {"/stock/m001/hoga_info", "/stock/m003/hoga_info"},
     false,
     {kStockSymbolLine},
     ":return pd.Series: 주식 종목의 호가 정보",
     kQuote,
     kQuoteWords,
     {},
     {"hv.quote_stock(\"005930\")"}});

const std::string kDocTradeF = ht::fetcher_doc(
    "예상 체결가를 포함한 주식 종목의 체결 틱데이터 정보 출력", kMarketUrl,
    {{"str symbol", nullptr}, {"int count", nullptr}, {"str order", "정렬 방향 문자열 (\"ASC\" 또는 \"DESC\")"}},
    "pd.DataFrame", "trade_stock()");
const std::string kDocTrade = public_doc(
    {{"예상 체결가를 포함한 주식 종목의 체결 틱데이터 정보를 반환하는 함수"},
     {"/stock/m001/tick_info", "/stock/m003/tick_info"},
     false,
     {kStockSymbolLine, ":param int count: 체결 데이터 개수",
      ":param str loc: 데이터 위치를 나타내는 문자열.\n" + std::string(ht::kIndent) +
          "    \"open\": 장 시작 시점부터 count 개의 데이터\n" + std::string(ht::kIndent) +
          "    \"last\": 현재 시점부터 과거로 count 개의 데이터"},
     ":return pd.DataFrame: 주식 종목의 체결 틱데이터",
     kStockTick,
     kTickWords,
     {{"SESSION 장구분 값의 의미", &kSessions},
      {"TIME 체결시간 값의 의미", &kStockTimes},
      {"TRADE_TYPE 체결성향 값의 의미", &kTradeTypes},
      {"CHG_TYPE 등락구분 값의 의미", &kChgTypes}},
     {"hv.trade_stock(\"005930\", 10)", "hv.trade_stock(\"005930\", 10, \"open\")"}});

const std::string kDoc10sF = ht::fetcher_doc("주식 종목의 당일 일중(intraday) 10초 시장정보 출력", kMarketUrl,
                                         {{"str symbol", nullptr}}, "pd.DataFrame", "intra_stock()");
const std::string kDoc1mF =
    ht::fetcher_doc("주식 종목의 과거 일중(intraday) 1분 시장정보 출력", kMarketUrl,
                {{"str symbol", nullptr}, {"DATE_IN date", "날짜 정보"}}, "pd.DataFrame", "intra_stock()");
const std::string kDocIntraStock = public_doc(
    {{"주식 종목의 당일 일중(intraday) 시장정보를 반환하는 함수"},
     {"/stock/m001/intra_info", "/stock/m003/intra_info", "/stock/m001/intra_date", "/stock/m003/intra_date"},
     true,
     {kStockSymbolLine, ":param DATE_IN date: 날짜 정보", kIntervalLines + " (10초는 당일만 가능)"},
     ":return pd.DataFrame: 주식 일중 시장정보",
     kBars10s,
     kBarWords,
     {{"CHG_TYPE 등락구분 값의 의미", &kChgTypes}},
     {"hv.intra_stock(\"005930\")", "hv.intra_stock(\"005930\", interval=\"10S\")",
      "hv.intra_stock(\"005930\", \"2023-01-02\")"},
     true});

const std::string kDocIndexF =
    ht::fetcher_doc("업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", "시장에 따른 API 호출 URL",
                {{"str symbol", nullptr}, {"Literal['10S', '1M'] interval", nullptr}}, "pd.DataFrame",
                "intra_index()");

// Common text of the three index bar functions. Only `intra_index` has a market parameter, and its
// line goes first to match the signature. `note_first` keeps its default, so the note follows the
// paths.
Doc index_doc(const char *summary, std::vector<const char *> paths, bool with_market, const char *symbol_line,
              std::vector<const char *> examples) {
    std::vector<std::string> params;
    if (with_market) params.push_back(":param str market: 업종/지수의 시장 구문 문자열 (\"유가증권\" 또는 \"코스닥\")");
    params.push_back(std::string(":param str symbol: ") + symbol_line);
    params.push_back(kIntervalLines);
    return {{summary}, std::move(paths), true, std::move(params), ":return pd.DataFrame: 업종 일중 시장정보",
            kIndexBars, kBarWords, {{"CHG_TYPE 등락구분 값의 의미", &kChgTypes}}, std::move(examples)};
}

const std::string kDocKospiIndex = public_doc(index_doc(
    "거래소 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", {kKospiBars}, false, "거래소 업종의 코드",
    {"hv.intra_kospi_index(\"1\")", "hv.intra_kospi_index(\"1\", \"10S\")"}));
const std::string kDocKosdaqIndex = public_doc(index_doc(
    "코스닥 업종 지수의 당일 일중(intraday) 시장정보를 반환하는 함수", {kKosdaqBars}, false, "코스닥 업종의 코드",
    {"hv.intra_kosdaq_index(\"1\")", "hv.intra_kosdaq_index(\"1\", \"10S\")"}));
const std::string kDocIndex = public_doc(index_doc(
    "업종 지수의 당일 일중(intraday) 10초/1분 단위 시장정보를 반환하는 함수", {kKospiBars, kKosdaqBars}, true,
    "업종의 코드", {"hv.intra_index(\"유가증권\", \"1\")", "hv.intra_index(\"유가증권\", \"1\", \"10S\")"}));

const std::string kDocTradeIndex = public_doc(
    {{"예상지수를 포함한 업종 지수의 당일 일중(intraday) 틱데이터를 반환하는 함수",
      "주기는 지수에 따라 1초, 2초, 또는 10초로 다름"},
     {"/stock/m002/tick_info", "/stock/m004/tick_info"},
     true,
     {":param str market: 업종/지수의 시장 구문 문자열 (\"유가증권\" 또는 \"코스닥\")",
      ":param str symbol: 업종의 코드"},
     ":return pd.DataFrame: 업종 일중 틱데이터",
     kIndexTick,
     kMarkerWords,
     {{"SESSION 장구분 값의 의미", &kSessions},
      {"TIME 체결시간 값의 의미", &kDayTimes},
      {"CHG_TYPE 등락구분 값의 의미", &kChgTypes}},
     {"hv.trade_index(\"유가증권\", \"1\")"}});
const std::string kDocTradeFund = public_doc(
    {{"상장 펀드의 당일 일중(intraday) 틱데이터를 반환하는 함수"},
     {"/stock/m008/tick_info"},
     true,
     {":param str symbol: 상장 펀드의 코드"},
     ":return pd.DataFrame: 상장 펀드 일중 틱데이터",
     kFundTick,
     kMarkerWords,
     {{"SESSION 장구분 값의 의미", &kSessions},
      {"TIME 체결시간 값의 의미", &kDayTimes},
      {"CHG_TYPE 등락구분 값의 의미", &kChgTypes}},
     {"hv.trade_fund(\"74401777\")"}});
const std::string kDocFund = public_doc(
    {{"상장 펀드 종목의 당일 일중(intraday) 시장정보를 반환하는 함수"},
     {"/stock/m008/intra_info"},
     true,
     {":param str symbol: 상장 펀드 종목의 단축 종목코드"},
     ":return pd.DataFrame: 상장 펀드 일중 시장정보",
     kBars10s,
     kBarWords,
     {{"CHG_TYPE 등락구분 값의 의미", &kChgTypes}},
     {"hv.intra_fund(\"74401777\")"}});

// ---------------------------------------------------------------------------
// Functions, in the order the module defines them
// ---------------------------------------------------------------------------

constexpr const char *kInterval = "Literal['10S', '1M']";

// Defaults for the trailing parameters, as in Python's __defaults__: the length of the tuple plus
// the required count in `kFunctions` must equal the number of parameters. `intra_stock` has 1
// required and the 2 of `none_one_m`, for 3 in all.
nb::tuple one_m(Body &) { return nb::make_tuple("1M"); }
nb::tuple last_loc(Body &) { return nb::make_tuple("last"); }
nb::tuple none_one_m(Body &) { return nb::make_tuple(nb::none(), "1M"); }

// The order of the parameters in each row must match the enum at the top of its function, because
// arguments are read by position: in `trade_stock`, `loc` is c[2]. The count after the parameters
// says how many are required. The number after the name is the one `body` passes to `at`, and the
// rows ascend by it.
const FuncSpec kFunctions[] = {
    {"_quote_stock", 24, kDocQuoteF.c_str(), {str_("url"), str_("symbol")}, 2, "pd.Series", quote_fetch},
    {"quote_stock", 45, kDocQuote.c_str(), {str_("symbol")}, 1, "pd.Series", quote_stock},
    {"_trade_stock", 135, kDocTradeF.c_str(), {str_("url"), str_("symbol"), int_("count"), str_("order")}, 4,
     "pd.DataFrame", trade_fetch},
    {"trade_stock", 181, kDocTrade.c_str(), {str_("symbol"), int_("count"), str_("loc")}, 2, "pd.DataFrame",
     trade_stock, last_loc},
    {"_intra_stock_10s", 288, kDoc10sF.c_str(), {str_("url"), str_("symbol")}, 2, "pd.DataFrame", bars_10s},
    {"_intra_stock_1m", 327, kDoc1mF.c_str(), {str_("url"), str_("symbol"), any("date", "DATE_IN")}, 3,
     "pd.DataFrame", bars_1m},
    {"intra_stock", 370, kDocIntraStock.c_str(),
     {str_("symbol"), any("date", "DATE_IN"), any("interval", kInterval)}, 1, "pd.DataFrame", intra_stock,
     none_one_m},
    {"_intra_index", 450, kDocIndexF.c_str(), {str_("url"), str_("symbol"), any("interval", kInterval)}, 2,
     "pd.DataFrame", index_fetch, one_m},
    {"intra_kospi_index", 520, kDocKospiIndex.c_str(), {str_("symbol"), any("interval", kInterval)}, 1,
     "pd.DataFrame", index_market<kKospiBars>, one_m},
    {"intra_kosdaq_index", 580, kDocKosdaqIndex.c_str(), {str_("symbol"), any("interval", kInterval)}, 1,
     "pd.DataFrame", index_market<kKosdaqBars>, one_m},
    {"intra_index", 640, kDocIndex.c_str(), {str_("market"), str_("symbol"), any("interval", kInterval)}, 2,
     "pd.DataFrame", intra_index, one_m},
    {"trade_index", 708, kDocTradeIndex.c_str(), {str_("market"), str_("symbol")}, 2, "pd.DataFrame",
     trade_index},
    {"trade_fund", 790, kDocTradeFund.c_str(), {str_("symbol")}, 1, "pd.DataFrame", trade_fund},
    {"intra_fund", 868, kDocFund.c_str(), {str_("symbol")}, 1, "pd.DataFrame", intra_fund},
};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   the fetchers (_quote_stock, _trade_stock, _intra_stock_10s,
//   _intra_stock_1m, _intra_index), trade_index, trade_fund, intra_fund
//                        dt, np, call_api; _intra_stock_1m also _date2dt
//   quote_stock          get_stock_market, _quote_stock
//   trade_stock          get_stock_market, _trade_stock
//   intra_stock          get_stock_market, _date2dt, dt, _intra_stock_10s,
//                        _intra_stock_1m
//   intra_kospi_index, intra_kosdaq_index
//                        _intra_index
//   intra_index          intra_kospi_index, intra_kosdaq_index
void body(Body &b) {
    make_shared_entries();
    b.at(1).set("__module_order__", nb::int_(4));
    // Lists the nine public functions. The five fetchers with a leading underscore are left out,
    // so a star import skips them, but they are still defined in the module, where the public ones
    // look them up.
    b.at(2).set("__all__", str_list({"intra_stock", "quote_stock", "trade_stock", "intra_index",
                                     "intra_kospi_index", "intra_kosdaq_index", "trade_index", "trade_fund",
                                     "intra_fund"}));
    // Binds the module, whereas the period module binds the class under the same name.
    // `intra_stock` needs the module for dt.date.today().
    b.at(12).import_as("datetime", "dt");
    b.at(13).from_import("typing", {"Literal"});
    b.at(15).import_as("numpy", "np");
    b.at(16).import_as("pandas", "pd");
    // The functions find `_date2dt` by name when they run. Without this import the module would
    // still load, and the failure would show only at a call that needs a date.
    b.at(18).from_import("halvik._utils", {"DATE_IN", "_date2dt"});
    b.at(19).from_import("halvik.data._core_", {"call_api"});
    b.at(20).from_import("halvik.data.stock.symbol", {"get_stock_market"});
    for (const FuncSpec &fs : kFunctions) b.at(fs.line).def(fs);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return functions_of(kFunctions); }

ModuleSpec kModule{"intra", "halvik.data.stock.intra", "halvik/data/stock/intra",
                   "halvik.data.stock.intra 모듈은 주식 및 지수의 종목별 일중(intraday) 정보를 제공합니다.\n\n",
                   body, functions};

}  // namespace

HV_MODULE(intra, kModule)
