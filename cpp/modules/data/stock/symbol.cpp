// halvik.data.stock.symbol: the symbol directory.  Listings of the KOSPI and
// KOSDAQ stocks, the sector indices of both markets and the listed funds,
// each fetched once and kept for the life of the process (every public
// function is a functools.cache wrapper), the lookup of a stock's market and
// security group, and the keyword searches over the stock and index names.
#include <halvik/pyexpr.hpp>
#include <halvik/rt.hpp>

#include "helptext.hpp"

#include <string>
#include <vector>

namespace {

using namespace hv;
namespace ht = hv::helptext;

// Both market texts serve as MARKET values in the tables and as the answers of get_stock_market,
// so the two agree. The help text in kDocMarket spells them out a second time and must be changed
// along with them.
constexpr const char *kKospi = "유가증권";
constexpr const char *kKosdaq = "코스닥";

// ---------------------------------------------------------------------------
// Column specifications
// ---------------------------------------------------------------------------

// The fixed entries, made once at load and shared by every listing.
enum Shared { ISIN, SYMBOL, NAME, NAME_EN, SEC_TYPE, MARKET, kNumShared };
// Indexed by Shared. Each slot is null until make_shared_entries has run, and then owns one
// reference that nothing here gives back, so entries() can borrow from it at any later time.
PyObject *g_entry[kNumShared];

// The rows of `fixed` must stand in the order of the enum Shared, because a row's position is its
// only link to the enumerator. With i = 1 the tuple ("F16013", "SYMBOL", "string") lands in
// g_entry[SYMBOL]. A new enumerator without its row would leave null pointers here.
void make_shared_entries() {
    struct {
        const char *code, *name;
    } const fixed[kNumShared] = {
        {"F16012", "ISIN"}, {"F16013", "SYMBOL"},     {"F16002", "NAME"},
        {"F16004", "NAME_EN"}, {"F34501", "SEC_TYPE"}, {"", "MARKET"},
    };
    for (int i = 0; i < kNumShared; ++i)
        g_entry[i] = nb::make_tuple(fixed[i].code, fixed[i].name, "string").release().ptr();
}

// Builds a new list on each call around the shared tuples, which is why stock_listing may append
// to its own list without changing what the other listings ask for.
nb::list entries(std::initializer_list<Shared> which) {
    nb::list out;
    for (Shared s : which) out.append(nb::borrow(g_entry[s]));
    return out;
}

// ---------------------------------------------------------------------------
// Table helpers
// ---------------------------------------------------------------------------

void set_column(nb::handle df, const char *name, nb::handle value) { setitem(df, name, value); }

// NAME without the blank U+0020 (a literal replacement; other spaces stay).
void strip_name_blanks(nb::handle df) {
    // The keyword searches run over these shortened names: a name sent as "AB CD" is stored as
    // "ABCD", and that is the form a pattern has to match.
    nb::object names = getattr(py::item(df, "NAME"), "str");
    set_column(df, "NAME", getattr(names, "replace")(" ", "", nb::arg("regex") = false));
}

// Positions of the rows whose SYMBOL is the text `symbol`; a row without a
// SYMBOL text matches nothing.
std::vector<Py_ssize_t> symbol_rows(nb::handle df, nb::handle symbol, bool first_only) {
    nb::object values = py::tolist(py::item(df, "SYMBOL"));  // i < n, its size
    std::vector<Py_ssize_t> rows;
    Py_ssize_t n = PyList_GET_SIZE(values.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyList_GET_ITEM(values.ptr(), i);
        // A missing value comes out of tolist() as something other than text, and
        // PyUnicode_Compare would raise a TypeError for it.
        if (!PyUnicode_Check(v)) continue;
        int eq = PyUnicode_Compare(v, symbol.ptr());
        // -1 stands both for "sorts before" and for a failed comparison, so only the error
        // indicator tells them apart.
        if (eq == -1 && PyErr_Occurred()) throw_current();
        if (eq != 0) continue;
        rows.push_back(i);
        // One hit is enough to show that a code is listed, as get_stock_market needs.
        // get_stock_type passes false, since it has to see duplicates too.
        if (first_only) break;
    }
    return rows;
}

// A listing is kept for the life of the process, so an answer with a row
// that has no code (the service left the field out, or sent it empty) is
// refused instead: nothing is cached and the next call asks again.
void require_codes(nb::handle df, const char *listing, const char *path) {
    nb::object values = py::tolist(py::item(df, "SYMBOL"));  // i < n, its size
    // The scan goes through the whole table so that the message can give the full count: codes
    // "005930", None and "" make bad = 2 of n = 3. A table without rows has nothing to count and
    // passes.
    Py_ssize_t n = PyList_GET_SIZE(values.ptr()), bad = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyList_GET_ITEM(values.ptr(), i);
        if (!PyUnicode_Check(v) || PyUnicode_GET_LENGTH(v) == 0) ++bad;
    }
    if (bad)
        raise_fmt(PyExc_ValueError, "%s(%s) 응답 오류: 종목코드(SYMBOL)가 없거나 빈 행이 %zd개 있음 (전체 %zd행)",
                  listing, path, bad, n);
}

// Takes a text only, since %U reads its argument as a str object. Being noreturn, it can stand as
// the last statement of get_stock_market, which has no return for a code found in neither market.
[[noreturn]] void unknown_symbol(nb::handle symbol) {
    raise_fmt(PyExc_ValueError, "symbol=\"%U\" : 알 수 없는 종목코드입니다", symbol.ptr());
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

nb::object stock_listing(Call &c, const char *path, const char *market, const char *listing) {
    nb::list info = entries({ISIN, SYMBOL, NAME, NAME_EN, SEC_TYPE});
    // This entry is made per call and not kept in g_entry, because its type is the int64 of
    // whatever `np` the module's namespace holds at that moment.
    info.append(nb::make_tuple("F18070", "ADMIN_ISSUE", getattr(HV_G(c, "np"), "int64")));
    info.append(nb::borrow(g_entry[MARKET]));
    nb::object df = HV_G(c, "call_api")(path, nb::arg("column_info") = info,
                                        nb::arg("sort_key") = "ISIN");
    // Comes before the table is touched. Raising here leaves the function without a result, and
    // functools.cache stores results only.
    require_codes(df, listing, path);
    set_column(df, "MARKET", nb::str(market));
    // Assigning one text fills every row but leaves the column's type to pandas; the conversion
    // settles it as the pandas "string" type, whatever the default is.
    set_column(df, "MARKET", getattr(py::item(df, "MARKET"), "astype")("string"));
    strip_name_blanks(df);
    return df;
}

// Unlike stock_listing this passes no sort_key and adds no MARKET. For the indices, symbol_index
// fills that column in later.
nb::object plain_listing(Call &c, const char *path, const char *listing, nb::list info) {
    nb::object df = HV_G(c, "call_api")(path, nb::arg("column_info") = info);
    require_codes(df, listing, path);
    strip_name_blanks(df);
    return df;
}

nb::object symbol_kospi_stock(Call &c) {
    return stock_listing(c, "/stock/m001/code_info", kKospi, "유가증권시장 종목 목록");
}
nb::object symbol_kosdaq_stock(Call &c) {
    return stock_listing(c, "/stock/m003/code_info", kKosdaq, "코스닥시장 종목 목록");
}

nb::object symbol_kospi_index(Call &c) {
    return plain_listing(c, "/stock/m002/code_info", "유가증권시장 지수 목록", entries({SYMBOL, NAME, NAME_EN}));
}
nb::object symbol_kosdaq_index(Call &c) {
    return plain_listing(c, "/stock/m004/code_info", "코스닥시장 지수 목록", entries({SYMBOL, NAME, NAME_EN}));
}
nb::object symbol_fund(Call &c) {
    return plain_listing(c, "/stock/m008/code_info", "상장 펀드 목록", entries({ISIN, SYMBOL, NAME, NAME_EN}));
}

nb::object symbol_stock(Call &c) {
    // Both parts come through the cached wrappers, so a market that was already listed costs no
    // new request.
    nb::object kospi = HV_G(c, "symbol_kospi_stock")();
    nb::object kosdaq = HV_G(c, "symbol_kosdaq_stock")();
    nb::object df = getattr(HV_G(c, "pd"), "concat")(nb::make_tuple(kospi, kosdaq));
    // Two parts that are each in ISIN order are not so once joined, and each brings its own row
    // labels. Parts [A, C] and [B] have labels 0, 1 and 0; sorting gives A, B, C with labels 0, 0,
    // 1, and the reset below makes them 0, 1, 2.
    df = getattr(df, "sort_values")("ISIN");
    df = getattr(df, "reset_index")(nb::arg("drop") = true);
    // Names that come from stock_listing have lost their blanks already and stay as they are. The
    // step matters for a table given by a rebound listing.
    strip_name_blanks(df);
    return df;
}

// Adds MARKET to the cached index listings themselves, then combines them.
nb::object symbol_index(Call &c) {
    nb::object kospi = HV_G(c, "symbol_kospi_index")();
    set_column(kospi, "MARKET", nb::str(kKospi));
    nb::object kosdaq = HV_G(c, "symbol_kosdaq_index")();
    set_column(kosdaq, "MARKET", nb::str(kKosdaq));
    // MARKET has to be set before this point, since after the join nothing else tells which market
    // a row came from. The rows are not sorted again: KOSPI indices come first, then KOSDAQ ones.
    nb::object df = getattr(HV_G(c, "pd"), "concat")(nb::make_tuple(kospi, kosdaq));
    df = getattr(df, "reset_index")(nb::arg("drop") = true);
    // Selecting by a list gives a new table with the columns in this fixed order, and raises
    // KeyError if one of them is missing.
    return py::item(df, str_list({"SYMBOL", "NAME", "NAME_EN", "MARKET"}));
}

// ---------------------------------------------------------------------------
// Lookups and searches
// ---------------------------------------------------------------------------

// Positions in the lookups' parameter list (symbol) and in the searches'
// (*keywords); SYMBOL itself names a column here.
enum LookupParam { ARG_SYMBOL };
enum SearchParam { ARG_KEYWORDS };

nb::object get_stock_market(Call &c) {
    nb::handle symbol = c[ARG_SYMBOL];
    // KOSPI is tried first, so the KOSDAQ listing is fetched only for a code not found here, and a
    // code present in both would be answered as KOSPI.
    if (!symbol_rows(HV_G(c, "symbol_kospi_stock")(), symbol, true).empty()) return nb::str(kKospi);
    if (!symbol_rows(HV_G(c, "symbol_kosdaq_stock")(), symbol, true).empty()) return nb::str(kKosdaq);
    unknown_symbol(symbol);
}

nb::object get_stock_type(Call &c) {
    nb::handle symbol = c[ARG_SYMBOL];
    nb::object df = HV_G(c, "symbol_stock")();
    std::vector<Py_ssize_t> rows = symbol_rows(df, symbol, false);
    // Zero rows and several rows end in the same error: with a duplicated code there is no single
    // group to return.
    if (rows.size() != 1) unknown_symbol(symbol);
    nb::object iloc = getattr(py::item(df, "SEC_TYPE"), "iloc");
    // rows[0] is a position, not a label, hence iloc.
    nb::object value = py::item(iloc, nb::int_(rows[0]));
    // The function promises a str. None passes through, while another missing-value marker, such
    // as pandas.NA, is reported as a TypeError naming its type.
    if (!PyUnicode_CheckExact(value.ptr()) && !value.is_none())
        raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(value.ptr())->tp_name);
    return value;
}

// NAME.str.match(pattern).  Where pandas holds the texts in pyarrow, it hands
// the pattern to pyarrow, whose error for an invalid one is pyarrow's own: the
// host's regular-expression error is raised instead, as for texts held as
// Python objects.
nb::object name_matches(nb::handle df, nb::handle pattern) {
    try {
        return getattr(getattr(py::item(df, "NAME"), "str"), "match")(pattern);
    } catch (nb::python_error &e) {
        nb::object re = import("re");
        // Compiling the pattern with `re` serves only to raise: an invalid pattern such as ".*(.*"
        // throws re.error from here in place of the first error. If `re` accepts the pattern, the
        // pattern was not the cause and the original error goes on unchanged.
        if (!e.matches(getattr(re, "error"))) getattr(re, "compile")(pattern);
        throw;
    }
}

// Every keyword is the caller's own regular expression: a row stays when its
// NAME holds a match of each of them.
nb::object search(Call &c, const char *listing) {
    nb::handle keywords = c[ARG_KEYWORDS];
    // This is the cached table itself. The loop never writes to it, as each round puts a new,
    // filtered table in `df`; with no keywords the loop does not run and the cached table is what
    // the caller gets.
    nb::object df = c.g(listing)();
    nb::object empty = nb::str("");
    Py_ssize_t n = PyTuple_GET_SIZE(keywords.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The items of a *args tuple are not type-tested during binding, so a keyword may be any
        // object. It is turned into text here because %U below accepts nothing else.
        nb::object text = steal(PyObject_Format(PyTuple_GET_ITEM(keywords.ptr(), i), empty.ptr()));
        // str.match anchors at the start of the name, so the leading ".*" is what lets a keyword
        // match further in: "금융" becomes ".*금융.*" and finds "한국금융지주".
        nb::object pattern = steal(PyUnicode_FromFormat(".*%U.*", text.ptr()));
        nb::object mask = name_matches(df, pattern);
        // Each round filters what the previous one left. For "한국" and then "금융", the names 한국금융지주,
        // 한국전력, 하나금융지주 shrink to the first two and then to the first. The mask is computed from
        // the current `df`, so its labels fit.
        df = py::item(df, mask);
        df = getattr(df, "reset_index")(nb::arg("drop") = true);
    }
    return df;
}

// The cache around this is keyed by the arguments in their order: the same two keywords swapped
// are searched again and kept separately, and an unhashable keyword raises TypeError before this
// body runs.
nb::object symbol_search_stock(Call &c) { return search(c, "symbol_stock"); }
nb::object symbol_search_index(Call &c) { return search(c, "symbol_index"); }

// ---------------------------------------------------------------------------
// Help texts
// ---------------------------------------------------------------------------

using Rows = std::vector<std::vector<std::string>>;

const std::vector<std::pair<const char *, const char *>> kSecTypes = {
    {"ST", "주권(주식)"},
    {"EF", "상장지수펀드 (ETF: Exchange Traded Fund)"},
    {"EN", "상장지수증권 (ETN: Exchange Traded Note)"},
    {"FS", "외국주권"},
    {"DR", "주식예탁증서 (DR: Depository Receipt)"},
    {"RT", "부동산투자회사"},
    {"IF", "사회간접자본투융자회사"},
    {"MF", "증권투자회사"},
    {"SC", "선박투자회사"},
};

// The codes are texts here because they are only printed in the help, while the column itself
// holds int64. Nothing compares the received data with this table.
const std::vector<std::pair<const char *, const char *>> kAdminIssues = {
    {"0", "정상"},       {"10", "시초가산출"}, {"20", "투자주의"},   {"21", "투자경고"},
    {"22", "투자위험"},   {"30", "불성실공시"}, {"40", "투자유의"},   {"50", "관리지정"},
    {"60", "거래정지"},   {"61", "거래중단"},   {"70", "정리매매"},   {"80", "단기과열"},
    {"89", "공매도금지"}, {"91", "기타"},
};

// Constants at namespace scope in one source file are initialised from top to bottom. The two
// tables must therefore stay below the lists they format and above the kDoc texts, whose builders
// read them.
const std::string kSecTypeTable = ht::code_table("SEC_TYPE 증권그룹 값의 의미", kSecTypes);
const std::string kAdminIssueTable = ht::code_table("ADMIN_ISSUE 주식통합시장조치 값의 의미", kAdminIssues);

// Written by hand to mirror the columns and their order in stock_listing; a column added there
// needs its row here, or the help text falls behind.
const Rows kStockColumns = {
    {"ISIN", "ISIN 종목코드", "str"},     {"SYMBOL", "단축 종목코드", "str"},
    {"NAME", "한글 종목명", "str"},       {"NAME_EN", "영문 종목명", "str"},
    {"SEC_TYPE", "증권그룹", "str"},      {"ADMIN_ISSUE", "주식통합시장조치", "int64"},
    {"MARKET", "시장유형", "str"},
};
const Rows kIndexColumns = {
    {"SYMBOL", "지수코드", "str"}, {"NAME", "한글 지수명", "str"}, {"NAME_EN", "영문 지수명", "str"}};
// Mirrors the column selection at the end of symbol_index.
const Rows kIndexColumnsWithMarket = {{"SYMBOL", "지수코드", "str"},
                                      {"NAME", "한글 지수명", "str"},
                                      {"NAME_EN", "영문 지수명", "str"},
                                      {"MARKET", "시장유형", "str"}};
const Rows kFundColumns = {{"ISIN", "ISIN 종목코드", "str"},
                           {"SYMBOL", "단축 종목코드", "str"},
                           {"NAME", "한글 종목명", "str"},
                           {"NAME_EN", "영문 종목명", "str"}};

// `stocks` switches on three parts together: the note on ISIN order and the two code tables, which
// explain columns that only the stock listings have.
std::string listing_doc(const char *summary, bool stocks, std::vector<const char *> paths,
                        const char *ret, const Rows &columns, const char *call) {
    std::string d = std::string(summary) + "\n\n";
    if (stocks) d += std::string(ht::kIndent) + "- ISIN 종목코드순으로 정렬.\n";
    d += ht::api_urls(paths) + "\n";
    d += std::string(ht::kIndent) + ":return pd.DataFrame: " + ret + "\n\n";
    d += ht::table({"필드명", "의미", "타입"}, columns) + "\n";
    if (stocks) d += kSecTypeTable + "\n" + kAdminIssueTable + "\n";
    d += ht::example({call}) + ht::kIndent;
    return d;
}

// Serves the searches as well as the lookups. `param` and `ret` are complete help lines, with
// their ":param" or ":return" already in them.
std::string lookup_doc(const char *summary, const char *param, const char *ret, bool sec_types,
                       std::initializer_list<const char *> calls) {
    std::string d = std::string(summary) + "\n\n";
    d += std::string(ht::kIndent) + param + "\n";
    d += std::string(ht::kIndent) + ret + "\n\n";
    if (sec_types) d += kSecTypeTable + "\n";
    d += ht::example(calls) + ht::kIndent;
    return d;
}

const std::string kDocKospiStock =
    listing_doc("유가증권시장 종목 목록을 반환하는 함수", true, {"/stock/m001/code_info"},
                "유가증권시장 종목 목록 데이터프레임", kStockColumns, "hv.symbol_kospi_stock()");
const std::string kDocKosdaqStock =
    listing_doc("코스닥시장 종목 목록을 반환하는 함수", true, {"/stock/m003/code_info"},
                "코스닥시장 종목 목록 데이터프레임", kStockColumns, "hv.symbol_kosdaq_stock()");
const std::string kDocStock =
    listing_doc("한국거래소(유가증권시장 및 코스닥시장) 종목 목록을 반환하는 함수", true,
                {"/stock/m001/code_info", "/stock/m003/code_info"}, "한국거래소 종목 목록 데이터프레임",
                kStockColumns, "hv.symbol_stock()");
const std::string kDocKospiIndex =
    listing_doc("유가증권시장 지수 목록을 반환하는 함수", false, {"/stock/m002/code_info"},
                "유가증권시장 지수 목록 데이터프레임", kIndexColumns, "hv.symbol_kospi_index()");
const std::string kDocKosdaqIndex =
    listing_doc("코스닥시장 지수 목록을 반환하는 함수", false, {"/stock/m004/code_info"},
                "코스닥시장 지수 목록 데이터프레임", kIndexColumns, "hv.symbol_kosdaq_index()");
const std::string kDocIndex =
    listing_doc("한국거래소(유가증권시장 및 코스닥시장) 지수 목록을 반환하는 함수", false,
                {"/stock/m002/code_info", "/stock/m004/code_info"}, "한국거래소 지수 목록 데이터프레임",
                kIndexColumnsWithMarket, "hv.symbol_index()");
const std::string kDocFund =
    listing_doc("상장 펀드 목록을 반환하는 함수", false, {"/stock/m008/code_info"},
                "상장 펀드 목록 데이터프레임", kFundColumns, "hv.symbol_fund()");

const std::string kDocMarket = lookup_doc(
    "주식 종목의 해당 시장을 나타내는 문자열을 반환하는 함수",
    ":param str symbol: 조회할 종목의 단축 종목코드",
    ":return str: \"유가증권\", \"코스닥\" 문자열 또는 에러", false,
    {"hv.get_stock_market(\"005930\")", "hv.get_stock_market(\"000250\")"});
const std::string kDocType = lookup_doc(
    "주식 종목의 상품 증권그룹(유형 코드)를 반환하는 함수",
    ":param str symbol: 조회할 종목의 단축 종목코드", ":return str: 주식 종목의 상품 유형 코드", true,
    {"hv.get_stock_type(\"005930\")", "hv.get_stock_type(\"000250\")"});
const std::string kDocSearchStock = lookup_doc(
    "주식 종목코드를 검색하는 함수",
    ":param str: 주식 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색",
    ":return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 주식 종목코드 데이터프레임", false,
    {"hv.symbol_search_stock(\"한국\")", "hv.symbol_search_stock(\"한국\", \"금융\")"});
const std::string kDocSearchIndex = lookup_doc(
    "지수 종목코드를 검색하는 함수",
    ":param str: 지수 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색",
    ":return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 지수 종목코드 데이터프레임", false,
    {"hv.symbol_search_index(\"동일가중\")"});

// ---------------------------------------------------------------------------
// Functions, in the order the module defines them
// ---------------------------------------------------------------------------

FuncSpec listing(const char *name, int line, const std::string &doc, Impl impl) {
    // Only the pointer from c_str() is kept, so `doc` must live as long as the module, as the kDoc
    // constants do. A temporary string would leave the help text dangling. `line` is the def line
    // that tracebacks report for the module's source path, not a line of this C++ source.
    return {name, line, doc.c_str(), {}, 0, "pd.DataFrame", impl};
}
FuncSpec lookup(const char *name, int line, const std::string &doc, Impl impl) {
    // The exact str test during binding is what lets the lookups hand `symbol` to
    // PyUnicode_Compare and %U without checking it again.
    return {name, line, doc.c_str(), {str_("symbol", "str")}, 1, "str", impl};
}
FuncSpec searcher(const char *name, int line, const std::string &doc, Impl impl) {
    // No parameter is required, yet the single slot is filled on every call: search() finds a
    // tuple there, empty when no keyword was given.
    return {name, line, doc.c_str(), {varargs("keyword_list", "str")}, 0, "pd.DataFrame", impl};
}

// The body defines the functions in this order and functions() reports them in it, so a new
// function needs only its entry here, plus its name in __all__ if it is to be exported.
const FuncSpec kFunctions[] = {
    listing("symbol_kospi_stock", 27, kDocKospiStock, symbol_kospi_stock),
    listing("symbol_kosdaq_stock", 89, kDocKosdaqStock, symbol_kosdaq_stock),
    listing("symbol_stock", 151, kDocStock, symbol_stock),
    listing("symbol_kospi_index", 206, kDocKospiIndex, symbol_kospi_index),
    listing("symbol_kosdaq_index", 234, kDocKosdaqIndex, symbol_kosdaq_index),
    listing("symbol_index", 262, kDocIndex, symbol_index),
    lookup("get_stock_market", 295, kDocMarket, get_stock_market),
    lookup("get_stock_type", 319, kDocType, get_stock_type),
    searcher("symbol_search_stock", 358, kDocSearchStock, symbol_search_stock),
    searcher("symbol_search_index", 380, kDocSearchIndex, symbol_search_index),
    listing("symbol_fund", 402, kDocFund, symbol_fund),
};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do (the listings found there are the cached wrappers):
//   symbol_kospi_stock, symbol_kosdaq_stock   call_api, np
//   symbol_kospi_index, symbol_kosdaq_index,
//   symbol_fund                               call_api
//   symbol_stock                              symbol_kospi_stock,
//                                             symbol_kosdaq_stock, pd
//   symbol_index                              symbol_kospi_index,
//                                             symbol_kosdaq_index, pd
//   get_stock_market                          symbol_kospi_stock,
//                                             symbol_kosdaq_stock
//   get_stock_type                            symbol_stock
//   symbol_search_stock / _index              symbol_stock / symbol_index
void body(Body &b) {
    // Runs before any function is bound, since the listings borrow from g_entry without checking
    // for null.
    make_shared_entries();
    b.at(3).set("__module_order__", nb::int_(1));
    b.at(4).set("__all__", str_list({"symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock",
                                     "get_stock_market", "get_stock_type", "symbol_search_stock",
                                     "symbol_index", "symbol_kospi_index", "symbol_kosdaq_index",
                                     "symbol_search_index", "symbol_fund"}));
    b.at(18).from_import("functools", {"cache"});
    b.at(20).import_as("numpy", "np");
    b.at(21).import_as("pandas", "pd");
    b.at(23).from_import("halvik.data._core_", {"call_api"});
    for (const FuncSpec &fs : kFunctions) {
        b.at(fs.line);
        nb::object fn = b.make(fs);
        // make() does not bind the plain function; only the wrapper gets the name. Callers
        // therefore share one result object, and a change made in place to a returned table shows
        // up in later calls. `cache` is read from the namespace here, so its import has to come
        // first, and rebinding it later has no effect on these functions.
        b.set(fs.name, b.get("cache")(fn));
    }
}

// Points into the static table, so the functions can be listed without running the body.
std::vector<const FuncSpec *> functions(const ModuleSpec &) { return functions_of(kFunctions); }

// Not const, because the runtime fills in the remaining fields when it creates the module.
ModuleSpec kModule{"symbol", "halvik.data.stock.symbol", "halvik/data/stock/symbol",
                   "halvik.data.stock.symbol 모듈은 주식 및 지수의 심볼(코드) 정보를 제공합니다.\n\n",
                   body, functions};

}  // namespace

// The first argument becomes part of PyInit_symbol, the entry that the interpreter looks for by
// the last part of the import path, so the two must stay equal.
HV_MODULE(symbol, kModule)
