// halvik.data.stock.daily: per-day series of one stock, sector index or
// listed fund.
//
// Every query here is the same request: the code and a span of days
// (`jcode`, `sdate`, `edate`) sent to one service path, the answer shaped by
// the query's column info and, for most, sorted by DATE.  So the
// queries are data: a column table per query (the fields of the catalogue,
// fields.hpp, that its answer has, in order) and a small record per function
// saying how it picks its path; one fetch routine serves them all, and the
// help texts are written from the same tables.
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

// The text entries, made once at load and shared by every column info list
// holding them.
SharedEntries g_shared;

void make_shared_entries() { g_shared.make({kSymbol, kExEvent, kChgTypeNotAdj}); }

struct Query {
    std::span<const Col> cols;
    const char *sort_key;  // nullptr: the service's record order
};

constexpr auto kStockCols =
    columns(kDate, kSymbol, kOpenAdj, kHighAdj, kLowAdj, kCloseAdj, kVolume, kAmount, kChgAdj, kChgPctAdj,
            kChgTypeAdj, kExEvent, kOpenNotAdj, kHighNotAdj, kLowNotAdj, kCloseNotAdj, kChgNotAdj,
            kChgPctNotAdj, kChgTypeNotAdj, kMarketcap, kShares);
constexpr auto kBlockCols = columns(kDate, kSymbol, kClose, kPosthourPrice, kTotalVolume, kSessionVolumes);
constexpr auto kShortCols = columns(kDate, kSymbol, kVolume, kAmount, kShortVolume, kShortAmount, kShortBalance);
constexpr auto kLendCols = columns(kDate, kSymbol, kLending);
constexpr auto kMarginCols = columns(kDate, kSymbol, kMargin);
constexpr auto kIndexCols =
    columns(kDate, kSymbol, kIndexOpen, kIndexHigh, kIndexLow, kIndexClose, kVolume, kAmount, kIndexChg,
            kChgPct, kChgType, kMarketcap, kShares, kForeignRatio, kFloatMarketcap, kFloatShares,
            kIndexShortVolume, kIndexShortAmount);
// net buying per investor class: volumes, then values
constexpr auto kInvestorCols = columns(kDate, kSymbol, kVolumeNetBy, kAmountNetBy);
constexpr auto kFundCols = columns(kDate, kSymbol, kOpen, kHigh, kLow, kClose, kVolume, kAmount, kChg, kChgPct,
                                   kChgType, kExEvent, kMarketcap, kShares);

const Query kStockQ{kStockCols, "DATE"};
const Query kBlockQ{kBlockCols, "DATE"};
const Query kShortQ{kShortCols, "DATE"};
const Query kLendQ{kLendCols, "DATE"};
const Query kMarginQ{kMarginCols, "DATE"};
const Query kIndexQ{kIndexCols, "DATE"};
const Query kInvestorQ{kInvestorCols, nullptr};
const Query kFundQ{kFundCols, "DATE"};

// ---------------------------------------------------------------------------
// The one fetch routine
// ---------------------------------------------------------------------------

// A query made ready to send: its request fields and column info.
struct Request {
    nb::dict payload;
    nb::list column_info;
};

// Dates converted, request fields and column info built; nothing sent.
Request prepare(Call &c, const Query &q, nb::handle symbol, nb::handle start, nb::handle end) {
    Request r;
    r.payload["jcode"] = symbol;
    put_span(c, r.payload, start, end);
    r.column_info = column_info(c, q.cols, &g_shared);
    return r;
}

nb::object send(Call &c, const Query &q, nb::handle url, Request &r) {
    return query::send(c, url, r.payload, r.column_info, q.sort_key);
}

// _daily_*(url, symbol, start_date=None, end_date=None)
template <const Query &Q>
nb::object fetcher(Call &c) {
    enum { URL, SYMBOL, START, END };
    Request r = prepare(c, Q, c[SYMBOL], c[START], c[END]);
    return send(c, Q, c[URL], r);
}

// A stock query: the market of the code picks the path of its fetcher.
struct StockRoute {
    const char *fetcher;
    const char *kospi_path;
    const char *kosdaq_path;
};

const StockRoute kStockR{"_daily_stock", "/stock/m001/hist_info", "/stock/m003/hist_info"};
const StockRoute kBlockR{"_daily_block_stock", "/stock/m001/mass_hist_info", "/stock/m003/mass_hist_info"};
const StockRoute kShortR{"_daily_short_stock", "/stock/m001/short_hist_info", "/stock/m003/short_hist_info"};
const StockRoute kLendR{"_daily_lend_stock", "/stock/m001/loan_hist_info", "/stock/m003/loan_hist_info"};
const StockRoute kMarginR{"_daily_margin_stock", "/stock/m001/credit_hist_info",
                          "/stock/m003/credit_hist_info"};

template <const StockRoute &R>
nb::object stock_query(Call &c) {
    enum { SYMBOL, START, END };
    static PyObject *const fetcher = PyUnicode_InternFromString(R.fetcher);
    nb::handle symbol = c[SYMBOL];
    nb::object market = HV_G(c, "get_stock_market")(symbol);
    const char *path = stock_path(market, R.kospi_path, R.kosdaq_path);
    return c.g(fetcher)(path, symbol, c[START], c[END]);
}

// daily_kospi_index / daily_kosdaq_index: one fixed path.
template <const char *Path>
nb::object index_query(Call &c) {
    enum { SYMBOL, START, END };
    return HV_G(c, "_daily_index")(Path, c[SYMBOL], c[START], c[END]);
}
constexpr char kKospiIndexPath[] = "/stock/m002/hist_info";
constexpr char kKosdaqIndexPath[] = "/stock/m004/hist_info";

// The market is checked before any date is touched.
nb::object daily_index(Call &c) {
    enum { MARKET, SYMBOL, START, END };
    nb::handle market = c[MARKET];
    if (text_eq(market, kKospi)) return HV_G(c, "daily_kospi_index")(c[SYMBOL], c[START], c[END]);
    if (text_eq(market, kKosdaq)) return HV_G(c, "daily_kosdaq_index")(c[SYMBOL], c[START], c[END]);
    bad_market(market);
}

// The dates are converted and the request built before the market is checked.
nb::object daily_investor_index(Call &c) {
    enum { MARKET, SYMBOL, START, END };
    nb::handle market = c[MARKET];
    Request r = prepare(c, kInvestorQ, c[SYMBOL], c[START], c[END]);
    const char *path;
    if (text_eq(market, kKospi))
        path = "/stock/m002/invest_hist_info";
    else if (text_eq(market, kKosdaq))
        path = "/stock/m004/invest_hist_info";
    else
        bad_market(market);
    return send(c, kInvestorQ, nb::str(path), r);
}

nb::object daily_fund(Call &c) {
    enum { SYMBOL, START, END };
    Request r = prepare(c, kFundQ, c[SYMBOL], c[START], c[END]);
    return send(c, kFundQ, nb::str("/stock/m008/hist_info"), r);
}

// ---------------------------------------------------------------------------
// Help texts, written from the column tables
// ---------------------------------------------------------------------------

const std::vector<std::pair<const char *, const char *>> kChgTypes = {
    {"1", "상한"},     {"2", "상승"},     {"3", "보합"},     {"4", "하한"},     {"5", "하락"},
    {"6", "기세상한"}, {"7", "기세상승"}, {"8", "기세하한"}, {"9", "기세하락"},
};
const std::vector<std::pair<const char *, const char *>> kExEvents = {
    {"00", "해당사항없음"}, {"01", "권리락"},         {"02", "배당락"},
    {"03", "분배락"},       {"04", "권배락"},         {"05", "중간배당락"},
    {"06", "권리중간배당락"}, {"07", "권리분기배당락"}, {"99", "기타"},
};

struct PublicDoc {
    const char *summary;
    std::vector<const char *> paths;
    const char *market_line;  // nullptr: no market parameter
    const char *symbol_line;
    const char *return_line;
    const Query &q;
    const char *int_word;  // how the 64-bit integer columns are written
    bool chg_types, ex_events;
    const char *example;  // nullptr: no example section
};

std::string public_doc(const PublicDoc &d) {
    const std::string in = ht::kIndent;
    std::string s = std::string(d.summary) + "\n\n" + ht::api_urls(d.paths) + "\n";
    if (d.market_line) s += in + ":param str market: " + d.market_line + "\n";
    s += in + ":param str symbol: " + d.symbol_line + "\n";
    s += ht::span_params("조회");
    s += in + ":return pd.DataFrame: " + d.return_line + "\n";
    s += in + "    컬럼은 아래의 표 참조\n\n";
    s += ht::column_table(d.q.cols, {"datetime", "str", d.int_word, "float64", d.int_word}) + "\n";
    if (d.chg_types) s += ht::code_table("CHG_TYPE 등락구분 값의 의미", kChgTypes) + "\n";
    if (d.ex_events) s += ht::code_table("EX_EVENT 락구분 값의 의미", kExEvents) + "\n";
    if (d.example) s += ht::example({d.example});
    return s + in;
}

std::string fetcher_doc(const char *summary, const char *url_line, const char *ref) {
    return ht::fetcher_doc(summary, url_line,
                           {{"str symbol", nullptr}, {"DATE_IN start_date", nullptr}, {"DATE_IN end_date", nullptr}},
                           "pd.DataFrame", ref);
}

constexpr const char *kStockSymbolLine = "주식 종목의 단축 종목코드";
constexpr const char *kMarketUrl = "소속시장에 따른 API 호출 URL";

const std::string kDocDailyStockF = fetcher_doc("주식 종목의 일간정보 출력", kMarketUrl, "daily_stock()");
const std::string kDocDailyStock = public_doc(
    {"주식 종목의 일간정보를 반환하는 함수", {kStockR.kospi_path, kStockR.kosdaq_path}, nullptr,
     kStockSymbolLine, "주식 종목의 일간정보.", kStockQ, "int64", true, true,
     "hv.daily_stock(\"005930\", \"20220101\", \"20221231\")"});
const std::string kDocBlockF =
    fetcher_doc("주식 종목의 일간 대량매매 정보 출력", kMarketUrl, "daily_block_stock()");
const std::string kDocBlock = public_doc(
    {"주식 종목의 일자별 대량매매 정보를 반환하는 함수", {kBlockR.kospi_path, kBlockR.kosdaq_path},
     nullptr, kStockSymbolLine, "주식 종목의 일자별 대량매매 정보.", kBlockQ, "int64", false, false,
     "hv.daily_block_stock(\"005930\", \"2023-01-01\", \"2023-01-31\")"});
const std::string kDocShortF =
    fetcher_doc("주식 종목의 일간 공매도 정보 출력", kMarketUrl, "daily_short_stock()");
const std::string kDocShort = public_doc(
    {"주식 종목의 일자별 공매도 정보를 반환하는 함수", {kShortR.kospi_path, kShortR.kosdaq_path},
     nullptr, kStockSymbolLine, "주식 종목의 공매도 정보.", kShortQ, "int64", false, false,
     "hv.daily_short_stock(\"005930\", \"2023-01-01\", \"2023-01-31\")"});
const std::string kDocLendF =
    fetcher_doc("주식 종목의 일간 대차잔고 정보 출력", kMarketUrl, "daily_lend_stock()");
const std::string kDocLend = public_doc(
    {"주식 종목의 일자별 대차잔고 정보를 반환하는 함수", {kLendR.kospi_path, kLendR.kosdaq_path},
     nullptr, kStockSymbolLine, "주식 종목의 대차잔고 정보.", kLendQ, "int64", false, false,
     "hv.daily_lend_stock(\"005930\", \"2023-01-01\", \"2023-01-31\")"});
const std::string kDocMarginF =
    fetcher_doc("주식 종목의 일간 신용잔고 및 대주  정보 출력", kMarketUrl, "daily_margin_stock()");
const std::string kDocMargin = public_doc(
    {"주식 종목의 일자별 신용잔고 및 대주 정보를 반환하는 함수",
     {kMarginR.kospi_path, kMarginR.kosdaq_path}, nullptr, kStockSymbolLine,
     "주식 종목의 신용잔고 및 대주 정보.", kMarginQ, "int64", false, false,
     "hv.daily_margin_stock(\"005930\", \"2023-01-01\", \"2023-01-31\")"});
const std::string kDocIndexF = fetcher_doc("업종지수의 일간정보 출력", "시장에 따른 API 호출 URL", "daily_index()");
const std::string kDocKospiIndex = public_doc(
    {"거래소 업종의 일간정보를 반환하는 함수", {kKospiIndexPath}, nullptr, "거래소 업종의 코드",
     "업종 일간정보.", kIndexQ, "int64", true, false,
     "hv.daily_kospi_index(\"1\", \"20220101\", \"20221231\")"});
const std::string kDocKosdaqIndex = public_doc(
    {"코스닥 업종의 일간정보를 반환하는 함수", {kKosdaqIndexPath}, nullptr, "코스닥 업종의 코드",
     "업종 일간정보.", kIndexQ, "int64", true, false,
     "hv.daily_kosdaq_index(\"1\", \"20220101\", \"20221231\")"});
const std::string kDocIndex = public_doc(
    {"업종의 일간정보를 반환하는 함수", {kKospiIndexPath, kKosdaqIndexPath},
     "업종/지수의 시장 구문 문자열 (\"유가증권\" 또는 \"코스닥\")", "업종의 코드", "업종 일간정보.",
     kIndexQ, "int64", true, false, "hv.daily_index(\"유가증권\", \"1\", \"20220101\", \"20221231\")"});
const std::string kDocInvestor = public_doc(
    {"특정 업종지수의 과거 일간 투자자 정보를 반환하는 함수",
     {"/stock/m002/invest_hist_info", "/stock/m004/invest_hist_info"},
     "시장구분 문자열. \"유가증권\", \"코스닥\".", "업종의 코드", "과거 일간 투자자 정보 데이터프레임.",
     kInvestorQ, "np.int64", false, false, nullptr});
const std::string kDocFund = public_doc(
    {"상장 펀드 종목의 일간정보를 반환하는 함수", {"/stock/m008/hist_info"}, nullptr,
     "상장 펀드 종목의 단축 종목코드", "상장 펀드 종목의 일간정보.", kFundQ, "int64", true, true,
     "hv.daily_fund(\"74401777\", \"20230101\", \"20230131\")"});

// ---------------------------------------------------------------------------
// Functions, in the order the module defines them
// ---------------------------------------------------------------------------

FuncSpec fetcher_spec(const char *name, int line, const std::string &doc, Impl impl) {
    return {name, line, doc.c_str(),
            {str_("url"), str_("symbol"), any("start_date", "DATE_IN"), any("end_date", "DATE_IN")},
            2, "pd.DataFrame", impl, two_nones};
}
FuncSpec public_spec(const char *name, int line, const std::string &doc, Impl impl) {
    return {name, line, doc.c_str(),
            {str_("symbol"), any("start_date", "DATE_IN"), any("end_date", "DATE_IN")},
            1, "pd.DataFrame", impl, two_nones};
}
FuncSpec market_spec(const char *name, int line, const std::string &doc, Impl impl) {
    return {name, line, doc.c_str(),
            {str_("market"), str_("symbol"), any("start_date", "DATE_IN"), any("end_date", "DATE_IN")},
            2, "pd.DataFrame", impl, two_nones};
}

const FuncSpec kFunctions[] = {
    fetcher_spec("_daily_stock", 30, kDocDailyStockF, fetcher<kStockQ>),
    public_spec("daily_stock", 75, kDocDailyStock, stock_query<kStockR>),
    fetcher_spec("_daily_block_stock", 156, kDocBlockF, fetcher<kBlockQ>),
    public_spec("daily_block_stock", 193, kDocBlock, stock_query<kBlockR>),
    fetcher_spec("_daily_short_stock", 243, kDocShortF, fetcher<kShortQ>),
    public_spec("daily_short_stock", 275, kDocShort, stock_query<kShortR>),
    fetcher_spec("_daily_lend_stock", 320, kDocLendF, fetcher<kLendQ>),
    public_spec("daily_lend_stock", 352, kDocLend, stock_query<kLendR>),
    fetcher_spec("_daily_margin_stock", 397, kDocMarginF, fetcher<kMarginQ>),
    public_spec("daily_margin_stock", 441, kDocMargin, stock_query<kMarginR>),
    fetcher_spec("_daily_index", 498, kDocIndexF, fetcher<kIndexQ>),
    public_spec("daily_kospi_index", 538, kDocKospiIndex, index_query<kKospiIndexPath>),
    public_spec("daily_kosdaq_index", 595, kDocKosdaqIndex, index_query<kKosdaqIndexPath>),
    market_spec("daily_index", 652, kDocIndex, daily_index),
    market_spec("daily_investor_index", 716, kDocInvestor, daily_investor_index),
    public_spec("daily_fund", 803, kDocFund, daily_fund),
};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   the fetchers (_daily_*), daily_investor_index, daily_fund
//                        _date2dt_startend, dt, np, call_api
//   daily_stock, daily_block_stock, daily_short_stock, daily_lend_stock,
//   daily_margin_stock   get_stock_market, then their own fetcher
//                        (_daily_stock, _daily_block_stock, ...)
//   daily_kospi_index, daily_kosdaq_index
//                        _daily_index
//   daily_index          daily_kospi_index, daily_kosdaq_index
void body(Body &b) {
    make_shared_entries();
    b.at(1).set("__module_order__", nb::int_(5));
    b.at(2).set("__all__", str_list({"daily_stock", "daily_block_stock", "daily_short_stock",
                                     "daily_lend_stock", "daily_margin_stock", "daily_index",
                                     "daily_kospi_index", "daily_kosdaq_index", "daily_investor_index",
                                     "daily_fund"}));
    b.at(15).import_as("datetime", "dt");
    b.at(17).import_as("numpy", "np");
    b.at(18).import_as("pandas", "pd");
    b.at(20).from_import("halvik._utils", {"_date2dt_startend"});
    b.at(21).from_import("halvik.data._core_", {"call_api"});
    b.at(22).from_import("halvik.data.stock.symbol", {"get_stock_market"});
    b.at(23).from_import("halvik.types", {"DATE_IN"});
    for (const FuncSpec &fs : kFunctions) b.at(fs.line).def(fs);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return functions_of(kFunctions); }

ModuleSpec kModule{"daily", "halvik.data.stock.daily", "halvik/data/stock/daily", nullptr, body, functions};

}  // namespace

HV_MODULE(daily, kModule)
