// halvik.data.stock.sum: market-wide period totals for every stock (or member
// firm) of KOSPI, KOSDAQ or both.
//
// The five queries share one shape: convert the dates, fill the request
// fields, build the column info, then pick the path(s) by market and send one
// request per market, KOSPI first.  They differ only in data (paths, request
// fields, columns, sort key) and in how two markets are put together: the
// member-firm totals are joined firm by firm and added up, the others are
// stacked.  So each query is a record below, and one routine runs them all;
// the help texts are written from the same column tables.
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
// Shared constants, made once at load and never changed
// ---------------------------------------------------------------------------

SharedEntries g_shared;  // the text entries
PyObject *g_market_error_args;  // ("market 인수는 ...",)
PyObject *g_period_error_args;  // ("기간 1년 이하만 조회가능",)
PyObject *g_three_nones;
PyObject *g_one_none;

constexpr auto kBrokerCols = columns(kBroker, kStartDate, kEndDate, kBrokerName, kBrokerNameEn, kBrokerFigures);
constexpr auto kBlockCols = columns(kSymbol, kStartDate, kEndDate, kSessionVolumes);
constexpr auto kShortCols = columns(kSymbol, kStartDate, kEndDate, kVolume, kAmount, kShortVolume, kShortAmount);

// The 88 investor columns: six groups of the fifteen investor classes, the
// two net groups without the all-investors class.
constexpr auto kInvCols =
    columns(kVolumeBuyBy, kVolumeSellBy, kVolumeNetBy, kAmountBuyBy, kAmountSellBy, kAmountNetBy);

// The column entries an investor query puts ahead of the 88 investor entries.
constexpr auto kTodayLead = columns(kSymbol);
constexpr auto kPeriodLead = columns(kSymbol, kStartDate, kEndDate);

// ---------------------------------------------------------------------------
// Queries as data
// ---------------------------------------------------------------------------

enum class Both : std::uint8_t { Stack, JoinFirms };

struct Query {
    const char *kospi_path;
    const char *kosdaq_path;
    const char *criteria_code;
    bool sort_code;   // the investor queries also send sort_code "0"
    bool dated;       // sdate / edate from the two date arguments
    bool year_limit;  // at most 365 days between start and end
    std::span<const Col> cols;
    bool investors;   // the 88 investor columns follow `cols`
    const char *sort_key;
    Both both;
};

const Query kBrokerQ{"/stock/m001/member_date", "/stock/m003/member_date", "BRKBUYVOL", false, true,
                     false, kBrokerCols, false, "BROKER", Both::JoinFirms};
const Query kBlockQ{"/stock/m001/rank_mass_date", "/stock/m003/rank_mass_date", "F33368", false, true,
                    true, kBlockCols, false, "SYMBOL", Both::Stack};
const Query kShortQ{"/stock/m001/rank_short_date", "/stock/m003/rank_short_date", "F33094", false, true,
                    false, kShortCols, false, "SYMBOL", Both::Stack};
const Query kTodayQ{"/stock/m001/rank_invest", "/stock/m003/rank_invest", "F06508_08", true, false,
                    false, kTodayLead, true, "SYMBOL", Both::Stack};
const Query kPeriodQ{"/stock/m001/rank_invest_date", "/stock/m003/rank_invest_date", "F06508_08", true,
                     true, false, kPeriodLead, true, "SYMBOL", Both::Stack};

void make_constants() {
    if (g_market_error_args) return;  // a body run again after a failed load
    g_shared.make({kSymbol, kStartDate, kEndDate, kBrokerName, kBrokerNameEn});
    g_market_error_args =
        nb::make_tuple("market 인수는 '유가증권', '코스닥' 또는 None 값이어야 함").release().ptr();
    g_period_error_args = nb::make_tuple("기간 1년 이하만 조회가능").release().ptr();
    g_three_nones = nb::make_tuple(nb::none(), nb::none(), nb::none()).release().ptr();
    g_one_none = nb::make_tuple(nb::none()).release().ptr();
}

constexpr int kYearLimitDays = 365;

// (end - start).days > 365
bool longer_than_a_year(nb::handle start, nb::handle end) {
    nb::object span = steal(PyNumber_Subtract(end.ptr(), start.ptr()));
    nb::object days = getattr(span, "days");
    int r = PyObject_RichCompareBool(days.ptr(), nb::int_(kYearLimitDays).ptr(), Py_GT);
    if (r < 0) throw_current();
    return r == 1;
}

// end - 365 days: a defaulted start one year before an end whose year back
// holds a 29 February would span 366 days and fail the limit.
nb::object a_year_limit_before(nb::handle end) {
    nb::object span = getattr(import("datetime"), "timedelta")(nb::arg("days") = kYearLimitDays);
    return steal(PyNumber_Subtract(end.ptr(), span.ptr()));
}

// The whole road of one query.  `start`/`end` are ignored by an undated one.
nb::object run(Call &c, const Query &q, nb::handle start, nb::handle end, nb::handle market) {
    nb::object sdate, edate;
    if (q.dated) {
        std::vector<nb::object> span = unpack(HV_G(c, "_date2dt_startend")(start, end), 2);
        if (q.year_limit && longer_than_a_year(span[0], span[1])) {
            if (!start.is_none()) raise_args(PyExc_ValueError, g_period_error_args);
            span[0] = a_year_limit_before(span[1]);
        }
        sdate = span[0];
        edate = span[1];
    }

    nb::dict payload;
    payload["criteria_code"] = q.criteria_code;
    if (q.sort_code) payload["sort_code"] = "0";
    if (q.dated) {
        payload["sdate"] = getattr(sdate, "strftime")("%Y%m%d");
        payload["edate"] = getattr(edate, "strftime")("%Y%m%d");
    }

    nb::list column_info;
    {
        // only text and 64-bit integer columns here; the module binds no `dt`
        nb::object int64 = getattr(HV_G(c, "np"), "int64");
        const nb::object marker[] = {nb::none(), string_marker(), int64, nb::none(), nb::none()};
        column_info = column_info_of(q.cols, marker, &g_shared);
        if (q.investors)
            for (const Col &col : kInvCols) column_info.append(nb::make_tuple(col.code, col.name, int64));
    }

    auto send = [&](const char *path) {
        return HV_G(c, "call_api")(path, payload, nb::arg("column_info") = column_info,
                                   nb::arg("sort_key") = q.sort_key);
    };

    if (!market.is_none()) {
        if (text_eq(market, kKospi)) return send(q.kospi_path);
        if (text_eq(market, kKosdaq)) return send(q.kosdaq_path);
        raise_args(PyExc_ValueError, g_market_error_args);
    }

    nb::object kospi = send(q.kospi_path);
    nb::object kosdaq = send(q.kosdaq_path);
    nb::object pd = HV_G(c, "pd");
    nb::object df;
    if (q.both == Both::Stack) {
        nb::list parts;
        parts.append(kospi);
        parts.append(kosdaq);
        df = pd.attr("concat")(parts);
    } else {
        // Firm by firm: the outer join on BROKER, the names and dates of the
        // KOSPI side where it lists the firm, the figures added up.
        // The figures go into the join as nullable integers: a firm that one
        // market does not list leaves gaps, and plain integer columns would
        // turn into floats there, rounding figures beyond 2**53.
        nb::dict exact;
        for (const Col &figure : kBrokerFigures) exact[figure.name] = "Int64";
        df = pd.attr("merge")(kospi.attr("astype")(exact), kosdaq.attr("astype")(exact),
                              nb::arg("on") = "BROKER", nb::arg("how") = "outer",
                              nb::arg("suffixes") = nb::make_tuple("_KOSPI", "_KOSDAQ"));
        nb::object isna = pd.attr("isna");
        for (const char *name : {"START_DATE", "END_DATE", "BROKER_NAME", "BROKER_NAME_EN"}) {
            std::string n = name;
            nb::list a = nb::list(df[nb::str((n + "_KOSPI").c_str())].attr("tolist")());
            nb::list b = nb::list(df[nb::str((n + "_KOSDAQ").c_str())].attr("tolist")());
            nb::list values;
            // a and b: two columns of the one table the merge made, of its rows each
            for (size_t i = 0; i < nb::len(a); ++i)
                values.append(nb::cast<bool>(isna(a[i])) ? b[i] : a[i]);
            setitem(df, name,
                    pd.attr("Series")(values, nb::arg("index") = df.attr("index"), nb::arg("dtype") = "object"));
        }
        nb::object int_type = nb::borrow((PyObject *) &PyLong_Type);
        for (const Col &figure : kBrokerFigures) {
            const char *name = figure.name;
            std::string n = name;
            nb::object a = df[nb::str((n + "_KOSPI").c_str())].attr("fillna")(0).attr("astype")(int_type);
            nb::object b = df[nb::str((n + "_KOSDAQ").c_str())].attr("fillna")(0).attr("astype")(int_type);
            setitem(df, name, steal(PyNumber_Add(a.ptr(), b.ptr())));
        }
        nb::list keep;
        for (const Col &col : q.cols) keep.append(col.name);
        df = df[keep];
    }
    return df.attr("sort_values")(q.sort_key).attr("reset_index")(nb::arg("drop") = true);
}

// Positions in the parameter list that the four public functions share
// (period_spec: start_date, end_date, market), and in the day's investor
// totals' own (market).
enum PeriodParam { START, END, MARKET };
enum TodayParam { TODAY_MARKET };

nb::object sum_broker_stocks(Call &c) { return run(c, kBrokerQ, c[START], c[END], c[MARKET]); }
nb::object sum_block_stocks(Call &c) { return run(c, kBlockQ, c[START], c[END], c[MARKET]); }
nb::object sum_short_stocks(Call &c) { return run(c, kShortQ, c[START], c[END], c[MARKET]); }
nb::object sum_investor_stocks_today(Call &c) {
    return run(c, kTodayQ, nb::none(), nb::none(), c[TODAY_MARKET]);
}

nb::object sum_investor_stocks(Call &c) {
    if (c[START].is_none() && c[END].is_none())
        return HV_G(c, "_sum_investor_stocks_today")(nb::arg("market") = c[MARKET]);
    return run(c, kPeriodQ, c[START], c[END], c[MARKET]);
}

// ---------------------------------------------------------------------------
// Help texts, written from the column tables
// ---------------------------------------------------------------------------

struct Doc {
    const char *summary;
    std::vector<const char *> notes;  // lines between the summary and the URL list
    const Query &q;
    bool dated;
    const char *return_line;
    const char *str_word;  // type word of the text columns
    const char *int_word;  // type word of the integer columns
    int str_rows;          // leading rows shown as text (BROKER is shown as "str")
    const char *example_fn;  // nullptr: no examples
};

std::string make_doc(const Doc &d) {
    const std::string in = ht::kIndent;
    std::string s = std::string(d.summary) + "\n\n";
    for (const char *note : d.notes) s += in + note + "\n";
    if (!d.notes.empty()) s += "\n";
    s += ht::api_urls({d.q.kospi_path, d.q.kosdaq_path}) + "\n";
    if (d.dated) s += ht::span_params("집계");
    s += in + ":param str | None market: 시장구분 문자열. \"유가증권\", \"코스닥\".\n";
    s += in + "    생략하면(None) 두 시장의 합계. 디폴트는 None\n";
    s += in + ":return pd.DataFrame: " + d.return_line + "\n";
    s += in + "    컬럼은 아래의 표 참조\n\n";
    std::vector<std::vector<std::string>> rows;
    int i = 0;
    for (const Col &col : d.q.cols) {
        bool text = col.ty == Ty::Str || i < d.str_rows;
        rows.push_back({col.name, col.label, text ? d.str_word : d.int_word});
        ++i;
    }
    if (d.q.investors)
        for (const Col &col : kInvCols) rows.push_back({col.name, col.label, d.int_word});
    s += ht::table({"필드명", "의미", "타입"}, rows);
    if (d.example_fn) {
        std::string fn = std::string("hv.") + d.example_fn + "(\"2024-01-02\", \"2024-01-05\"";
        std::string a = fn + ", \"유가증권\")", b = fn + ", \"코스닥\")", c = fn + ")";
        s += "\n";
        s += ht::example({a.c_str(), b.c_str(), c.c_str()});
    }
    return s + in;
}

const std::string kDocBroker = make_doc({"회원사별 매매집계 기간합산 정보를 반환하는 함수", {}, kBrokerQ, true,
                                         "주식 회원사 매매집계 정보 데이터프레임.", "str", "int64", 5,
                                         "sum_broker_stocks"});
const std::string kDocBlock = make_doc({"종목별 대량매매 기간합산 정보를 반환하는 함수",
                                        {"대량매매가 존재하는 종목만 출력.", "기간 1년 이하만 조회가능."},
                                        kBlockQ, true, "주식 대량매매 정보 데이터프레임.", "str", "int64", 3,
                                        "sum_block_stocks"});
const std::string kDocShort = make_doc({"종목별 공매도 기간합산 정보를 반환하는 함수", {}, kShortQ, true,
                                        "주식 공매도 정보 데이터프레임.", "str", "int64", 3,
                                        "sum_short_stocks"});
const std::string kDocToday = make_doc({"전종목 당일 투자자 정보를 반환하는 함수",
                                        {"하루 두 번 (15:30 이후, 18:00 이후) 업데이트"}, kTodayQ, false,
                                        "당일 투자자 정보 데이터프레임.", "str", "np.int64", 1, nullptr});
const std::string kDocInvestor = make_doc({"전종목의 투자자 기간합산 정보를 반환하는 함수",
                                           {"기간을 설정하지 않으면 당일 투자자 정보 출력",
                                            "당일 투자자 정보는 하루 두 번 (15:30 이후, 18:00 이후) 업데이트"},
                                           kPeriodQ, true, "주식 투자자 정보 데이터프레임.", "str", "np.int64", 3,
                                           "sum_investor_stocks"});

// ---------------------------------------------------------------------------
// Functions, in the order the module defines them
// ---------------------------------------------------------------------------

nb::tuple three_nones(Body &b) {
    if (b.describing) return nb::make_tuple(nb::none(), nb::none(), nb::none());
    return nb::borrow<nb::tuple>(g_three_nones);
}
nb::tuple one_none(Body &b) {
    if (b.describing) return nb::make_tuple(nb::none());
    return nb::borrow<nb::tuple>(g_one_none);
}

FuncSpec period_spec(const char *name, int line, const std::string &doc, Impl impl) {
    return {name, line, doc.c_str(),
            {any("start_date", "DATE_IN"), any("end_date", "DATE_IN"), any("market", "str | None")},
            0, "pd.DataFrame", impl, three_nones};
}

const FuncSpec kBroker = period_spec("sum_broker_stocks", 30, kDocBroker, sum_broker_stocks);
const FuncSpec kBlock = period_spec("sum_block_stocks", 170, kDocBlock, sum_block_stocks);
const FuncSpec kShort = period_spec("sum_short_stocks", 308, kDocShort, sum_short_stocks);
const FuncSpec kToday{"_sum_investor_stocks_today", 400, kDocToday.c_str(), {any("market", "str | None")},
                      0, "pd.DataFrame", sum_investor_stocks_today, one_none};
const FuncSpec kInvestor = period_spec("sum_investor_stocks", 649, kDocInvestor, sum_investor_stocks);

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return {&kBroker, &kBlock, &kShort, &kToday, &kInvestor}; }

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   every query          _date2dt_startend (all but the day's investor
//                        totals), np, call_api, and pd when both markets are
//                        put together
//   sum_investor_stocks  _sum_investor_stocks_today when no day is given
void body(Body &b) {
    make_constants();
    b.at(5).set("__module_order__", nb::int_(7));
    b.at(7).set("__all__", str_list({"sum_broker_stocks", "sum_block_stocks", "sum_short_stocks",
                                     "sum_investor_stocks"}));
    b.at(15).import_as("numpy", "np");
    b.at(16).import_as("pandas", "pd");
    b.at(17).from_import("halvik._utils", {"_date2dt_startend"});
    b.at(18).from_import("halvik.data._core_", {"call_api"});
    b.at(19).from_import("halvik.types", {"DATE_IN"});
    {
        b.at(21);
        nb::dict order;
        b.at(22);
        order["VOLUME"] = "F15015";
        order["AMOUNT"] = "F15023";
        order["MARKETCAP"] = "F15028";
        order["CHG_PCT"] = "F15004";
        order["CLOSE"] = "F15001";
        b.at(21).set("dict_order_key", order);
    }
    for (const FuncSpec *fs : functions(b.spec)) b.at(fs->line).def(*fs);
    nb::dict tests;
    for (const FuncSpec *fs : {&kBroker, &kBlock, &kShort, &kInvestor})
        tests[nb::str((std::string(fs->name) + " (line " + std::to_string(fs->line) + ")").c_str())] = fs->doc;
    b.at(1).set("__test__", tests);
}

ModuleSpec kModule{"sum", "halvik.data.stock.sum", "halvik/data/stock/sum",
                   "halvik.data.stock.sum 모듈은 주식 전종목의 공매도/대량매매/회원사/투자자 등의 "
                   "기간집계 정보를 제공합니다.\n\n",
                   body, functions};

}  // namespace

HV_MODULE(sum, kModule)
