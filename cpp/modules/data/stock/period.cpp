// halvik.data.stock.period: rows per day, week, month, quarter or year of one
// stock, sector index or listed fund, from the service's `term_hist_info`.
//
// Every query is the same request: the code, the period word and a span of
// days (`jcode`, `term`, `sdate`, `edate`) sent to one path, the answer shaped
// by the query's column info and sorted by DATE.  As in the daily module, the
// queries are data (a column table each) and the help texts are written from
// the same tables.  The stock query alone hands `call_api` a hook that makes
// VOLUME, AMOUNT and CHG whole numbers (halves to even) before the typing.
#include <halvik/pyexpr.hpp>
#include <halvik/rt.hpp>
#include <halvik/core/pynum.hpp>

#include "fields.hpp"
#include "helptext.hpp"
#include "query.hpp"

#include <span>
#include <string>
#include <vector>

namespace {

using namespace hv;
namespace ht = hv::helptext;
using hv::query::Col;
using namespace hv::query::field;

// ---------------------------------------------------------------------------
// Period codes
// ---------------------------------------------------------------------------

struct Term {
    const char *code;  // the caller's `period`
    const char *word;  // the request field `term`
    const char *label;
};

const Term kTerms[] = {
    {"D", "daily", "일"},
    {"W", "weekly", "주"},
    {"M", "monthly", "월"},
    {"Q", "quarterly", "분기"},
    {"Y", "yearly", "연도"},
};

// The `term` word of a period code: exact text equality, upper case only.
const char *term_of(nb::handle period) {
    for (const Term &t : kTerms) {
        int eq = PyUnicode_CompareWithASCIIString(period.ptr(), t.code);
        if (eq == -1 && PyErr_Occurred()) throw_current();
        if (eq == 0) return t.word;
    }
    raise(PyExc_ValueError, "period 인수 오류");
}

// ---------------------------------------------------------------------------
// Column tables
// ---------------------------------------------------------------------------

// Text entries hold no late-bound marker: made once at load and shared.
query::SharedEntries g_shared;

constexpr auto kStockCols =
    query::columns(kDate, kSymbol, kOpenAdj, kHighAdj, kLowAdj, kCloseAdj, kVolume, kAmount, kChgAdj,
                   kOpenNotAdj, kHighNotAdj, kLowNotAdj, kCloseNotAdj, kChgNotAdj, kMarketcap, kShares);
constexpr auto kIndexCols =
    query::columns(kDate, kSymbol, kIndexOpen, kIndexHigh, kIndexLow, kIndexClose, kVolume, kAmount, kIndexChg,
                   kMarketcap, kShares, kForeignRatio, kFloatMarketcap, kFloatShares, kIndexShortVolume,
                   kIndexShortAmount);
constexpr auto kFundCols = query::columns(kDate, kSymbol, kOpenAdj, kHighAdj, kLowAdj, kCloseAdj, kVolume,
                                          kAmount, kChgAdj, kMarketcap, kShares);

// The columns that the stock hook makes whole, in the order it does them.
constexpr const char *kWholeCols[] = {"VOLUME", "AMOUNT", "CHG"};

void make_shared_entries() { g_shared.make({kSymbol}); }

// ---------------------------------------------------------------------------
// The fetch path
// ---------------------------------------------------------------------------

// Dates converted, request fields and column info built; nothing sent.
struct Request {
    nb::dict payload;
    nb::list column_info;
};

Request prepare(Call &c, std::span<const Col> cols, nb::handle symbol, nb::handle term,
                nb::handle start, nb::handle end) {
    Request r;
    r.payload["jcode"] = symbol;
    r.payload["term"] = term;
    query::put_span(c, r.payload, start, end);
    // `dt` is the date-time class itself here; no time-of-day column exists
    nb::object np = HV_G(c, "np");
    nb::object marker[] = {HV_G(c, "dt"), query::string_marker(), getattr(np, "int64"),
                           getattr(np, "float64"), nb::none()};
    r.column_info = query::column_info_of(cols, marker, &g_shared);
    return r;
}

// preprocessing_1(df): VOLUME, AMOUNT and CHG, one after the other, replaced
// in `df` itself by their values made whole: each value read as a float (as
// float() reads it) and rounded to the nearest integer, halves to even (as
// round() does).  The interpreter's own errors come through: text that is no
// number and NaN raise ValueError, an infinity OverflowError, None TypeError.
nb::object whole_numbers(Call &c) {
    enum { DF };
    nb::handle df = c[DF];
    for (const char *name : kWholeCols) {
        nb::object column = py::item(df, name);
        nb::object values = py::tolist(column);  // a list of its own: float() of a cell cannot change it
        Py_ssize_t n = PyList_GET_SIZE(values.ptr());
        nb::object out = steal(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object f = steal(PyNumber_Float(PyList_GET_ITEM(values.ptr(), i)));
            double x = core::pynum::round_half_even(PyFloat_AS_DOUBLE(f.ptr()));
            PyList_SET_ITEM(out.ptr(), i, steal(PyLong_FromDouble(x)).release().ptr());
        }
        setitem(df, name, out);
    }
    return nb::borrow(df);
}

const FuncSpec kHookSpec{"preprocessing_1", 48, nullptr, {any("df", "pd.DataFrame")}, 1,
                         "pd.DataFrame", whole_numbers};
ModuleSpec *g_module = nullptr;  // set by the body; the hook is made in its namespace

// A new hook per query, as a function nested in the fetcher would be.
nb::object make_hook(Call &c) {
    Body nested{*g_module, g_module->module, c.globals};
    nb::object fn = nested.make(kHookSpec);
    check(PyObject_SetAttrString(fn.ptr(), "__qualname__",
                                 nb::str("_period_stock.<locals>.preprocessing_1").ptr()));
    return fn;
}

// _period_stock(url, symbol, term, start_date=None, end_date=None)
nb::object fetch_stock(Call &c) {
    enum { URL, SYMBOL, TERM, START, END };
    Request r = prepare(c, kStockCols, c[SYMBOL], c[TERM], c[START], c[END]);
    nb::object hook = make_hook(c);
    return HV_G(c, "call_api")(c[URL], r.payload, nb::arg("column_info") = r.column_info,
                               nb::arg("sort_key") = "DATE", nb::arg("preprocessing_1") = hook);
}

// _period_index(url, symbol, term, start_date=None, end_date=None)
nb::object fetch_index(Call &c) {
    enum { URL, SYMBOL, TERM, START, END };
    Request r = prepare(c, kIndexCols, c[SYMBOL], c[TERM], c[START], c[END]);
    return query::send(c, c[URL], r.payload, r.column_info, "DATE");
}

// period_stock(symbol, period, start_date=None, end_date=None): the period is
// checked before the market lookup, so a bad one sends nothing at all.
nb::object period_stock(Call &c) {
    enum { SYMBOL, PERIOD, START, END };
    nb::handle symbol = c[SYMBOL];
    nb::str term(term_of(c[PERIOD]));
    nb::object market = HV_G(c, "get_stock_market")(symbol);
    const char *path = query::stock_path(market, "/stock/m001/term_hist_info",
                                         "/stock/m003/term_hist_info");
    return HV_G(c, "_period_stock")(path, symbol, term, c[START], c[END]);
}

// period_index(market, symbol, period, start_date=None, end_date=None): the
// period before the market, both before any date is touched.
nb::object period_index(Call &c) {
    enum { MARKET, SYMBOL, PERIOD, START, END };
    nb::handle market = c[MARKET];
    nb::str term(term_of(c[PERIOD]));
    const char *path;
    if (query::text_eq(market, query::kKospi))
        path = "/stock/m002/term_hist_info";
    else if (query::text_eq(market, query::kKosdaq))
        path = "/stock/m004/term_hist_info";
    else
        query::bad_market(market);
    return HV_G(c, "_period_index")(path, c[SYMBOL], term, c[START], c[END]);
}

// period_fund(symbol, period, start_date=None, end_date=None)
nb::object period_fund(Call &c) {
    enum { SYMBOL, PERIOD, START, END };
    nb::str term(term_of(c[PERIOD]));
    Request r = prepare(c, kFundCols, c[SYMBOL], term, c[START], c[END]);
    return query::send(c, nb::str("/stock/m008/term_hist_info"), r.payload, r.column_info, "DATE");
}

// ---------------------------------------------------------------------------
// Help texts, written from the column tables
// ---------------------------------------------------------------------------

std::string period_lines() {
    const std::string in = ht::kIndent;
    std::string s = in + ":param str period: 주기 구분 문자열.\n";
    s += in + "    \"D\"(일), \"W\"(주), \"M\"(월), \"Q\"(분기), \"Y\"(연도) 중 하나.\n";
    return s;
}

std::string term_table() {
    std::vector<std::vector<std::string>> rows;
    for (const Term &t : kTerms) rows.push_back({std::string("\"") + t.code + "\"", t.label, t.word});
    return std::string(ht::kIndent) + "- period 주기 구분 값의 의미\n\n" +
           ht::table({"값", "주기", "term"}, rows);
}

struct PublicDoc {
    const char *summary;
    std::vector<const char *> paths;
    const char *market_line;  // nullptr: no market parameter
    const char *symbol_line;
    const char *return_line;
    std::span<const Col> cols;
    const char *note;  // nullptr: none
    const char *example;
};

std::string public_doc(const PublicDoc &d) {
    const std::string in = ht::kIndent;
    std::string s = std::string(d.summary) + "\n\n" + ht::api_urls(d.paths) + "\n";
    if (d.market_line) s += in + ":param str market: " + d.market_line + "\n";
    s += in + ":param str symbol: " + d.symbol_line + "\n";
    s += period_lines() + ht::span_params("조회");
    s += in + ":return pd.DataFrame: " + d.return_line + "\n";
    s += in + "    컬럼은 아래의 표 참조\n\n";
    s += ht::column_table(d.cols, {"datetime", "str", "int64", "float64", "int64"}) + "\n";
    if (d.note) s += in + d.note + "\n\n";
    s += term_table() + "\n";
    s += ht::example({d.example});
    return s + in;
}

std::string fetcher_doc(const char *summary, const char *url_line, const char *ref) {
    return ht::fetcher_doc(summary, url_line,
                           {{"str symbol", nullptr},
                            {"str term", "API 에 전달하는 주기 문자열 (\"daily\", \"weekly\", \"monthly\", "
                                         "\"quarterly\", \"yearly\")"},
                            {"DATE_IN start_date", nullptr},
                            {"DATE_IN end_date", nullptr}},
                           "pd.DataFrame", ref);
}

const std::string kDocStockF =
    fetcher_doc("주식 종목의 주/월/분기/연도별 주기 정보를 반환하는 함수", "소속시장에 따른 API 호출 URL",
                "period_stock()");
const std::string kDocStock = public_doc(
    {"주식 종목의 주/월/분기/연도별 주기 정보를 반환하는 함수",
     {"/stock/m001/term_hist_info", "/stock/m003/term_hist_info"}, nullptr,
     "주식 종목의 단축 종목코드", "주식 종목의 주기 정보.", kStockCols,
     "- VOLUME, AMOUNT, CHG 는 가장 가까운 정수로 반올림 (0.5 는 짝수 쪽으로)",
     "hv.period_stock(\"005930\", \"W\", \"2023-01-01\", \"2023-12-31\")"});
const std::string kDocIndexF =
    fetcher_doc("업종지수의 주/월/분기/연도별 주기 정보를 반환하는 함수", "시장에 따른 API 호출 URL",
                "period_index()");
const std::string kDocIndex = public_doc(
    {"업종지수의 주/월/분기/연도별 주기 정보를 반환하는 함수",
     {"/stock/m002/term_hist_info", "/stock/m004/term_hist_info"},
     "업종/지수의 시장 구문 문자열 (\"유가증권\" 또는 \"코스닥\")", "업종의 코드",
     "업종 주기 정보.", kIndexCols, nullptr,
     "hv.period_index(\"유가증권\", \"1\", \"W\", \"2023-01-01\", \"2023-12-31\")"});
const std::string kDocFund = public_doc(
    {"상장 펀드 종목의 주/월/분기/연도별 주기 정보를 반환하는 함수", {"/stock/m008/term_hist_info"},
     nullptr, "상장 펀드 종목의 단축 종목코드", "상장 펀드 종목의 주기 정보.", kFundCols, nullptr,
     "hv.period_fund(\"74401777\", \"M\", \"2023-01-01\", \"2023-12-31\")"});

// ---------------------------------------------------------------------------
// Functions, in the order the module defines them
// ---------------------------------------------------------------------------

using hv::query::two_nones;

Param start_p() { return any("start_date", "DATE_IN"); }
Param end_p() { return any("end_date", "DATE_IN"); }

const FuncSpec kFunctions[] = {
    {"_period_stock", 17, kDocStockF.c_str(),
     {str_("url"), str_("symbol"), str_("term"), start_p(), end_p()}, 3, "pd.DataFrame",
     fetch_stock, two_nones},
    {"period_stock", 68, kDocStock.c_str(),
     {str_("symbol"), str_("period"), start_p(), end_p()}, 2, "pd.DataFrame", period_stock,
     two_nones},
    {"_period_index", 142, kDocIndexF.c_str(),
     {str_("url"), str_("symbol"), str_("term"), start_p(), end_p()}, 3, "pd.DataFrame",
     fetch_index, two_nones},
    {"period_index", 183, kDocIndex.c_str(),
     {str_("market"), str_("symbol"), str_("period"), start_p(), end_p()}, 3, "pd.DataFrame",
     period_index, two_nones},
    {"period_fund", 256, kDocFund.c_str(),
     {str_("symbol"), str_("period"), start_p(), end_p()}, 2, "pd.DataFrame", period_fund,
     two_nones},
};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   _period_stock, _period_index, period_fund
//                   _date2dt_startend, np, dt (the date-time class), call_api
//   period_stock    get_stock_market, _period_stock
//   period_index    _period_index
void body(Body &b) {
    g_module = &b.spec;
    make_shared_entries();
    b.at(3).set("__module_order__", nb::int_(6));
    b.at(4).set("__all__", str_list({"period_stock", "period_index", "period_fund"}));
    b.at(6).from_import("datetime", {"datetime as dt"});
    b.at(8).import_as("numpy", "np");
    b.at(9).import_as("pandas", "pd");
    b.at(11).from_import("halvik._utils", {"_date2dt_startend"});
    b.at(12).from_import("halvik.data._core_", {"call_api"});
    b.at(13).from_import("halvik.data.stock.symbol", {"get_stock_market"});
    b.at(14).from_import("halvik.types", {"DATE_IN"});
    for (const FuncSpec &fs : kFunctions) b.at(fs.line).def(fs);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return functions_of(kFunctions); }

ModuleSpec kModule{"period", "halvik.data.stock.period", "halvik/data/stock/period",
                   "halvik.data.stock.period 모듈은 주식 및 지수의 주/월/분기/연도별 주기 정보를 제공합니다.",
                   body, functions};

}  // namespace

HV_MODULE(period, kModule)
