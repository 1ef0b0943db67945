// The column catalogue of the stock query modules (daily, period, intra,
// sum): every field of their column tables, written once: the service's
// field code, the column name, the type and the label that the help texts
// show.  A query's column table names the fields it holds, in its order
// (`columns`, query.hpp, puts single fields and groups together).
//
// What a field is, is the whole of the four: one field code can fill
// different columns (F15023 is AMOUNT in a day's row and AMOUNT_ACC in a
// trade tick), one column name can be a whole number in one answer and a
// float in another (OPEN of a stock, OPEN of a sector index), and one
// column can carry another label (VOLUME of a block-trade row is the day's
// total).  Each of those is a field of its own here, named after what sets
// it apart.
#pragma once

#include "query.hpp"

namespace hv::query::field {

// ---------------------------------------------------------------------------
// The row's day and instrument
// ---------------------------------------------------------------------------

inline constexpr Col kDate{"F12506", "DATE", Ty::Date, "날짜"};
inline constexpr Col kSymbol{"F16013", "SYMBOL", Ty::Str, "단축코드"};

// ---------------------------------------------------------------------------
// A day (or period) of one stock, sector index or fund
// ---------------------------------------------------------------------------

// A stock's prices adjusted for changes of its share count (수정주가) ...
inline constexpr Col kOpenAdj{"F15009", "OPEN", Ty::I64, "시가(수정주가)"};
inline constexpr Col kHighAdj{"F15010", "HIGH", Ty::I64, "고가(수정주가)"};
inline constexpr Col kLowAdj{"F15011", "LOW", Ty::I64, "저가(수정주가)"};
inline constexpr Col kCloseAdj{"F15001", "CLOSE", Ty::I64, "종가(수정주가)"};
inline constexpr Col kChgAdj{"F15472", "CHG", Ty::I64, "등락(수정주가)"};
inline constexpr Col kChgPctAdj{"F15004", "CHG_PCT", Ty::F64, "등락률(수정주가)"};
inline constexpr Col kChgTypeAdj{"F15006", "CHG_TYPE", Ty::I64, "등락구분(수정주가)"};

// ... and as traded (실제가).
inline constexpr Col kOpenNotAdj{"F30704", "OPEN_NOTADJ", Ty::I64, "시가(실제가)"};
inline constexpr Col kHighNotAdj{"F30705", "HIGH_NOTADJ", Ty::I64, "고가(실제가)"};
inline constexpr Col kLowNotAdj{"F30706", "LOW_NOTADJ", Ty::I64, "저가(실제가)"};
inline constexpr Col kCloseNotAdj{"F30700", "CLOSE_NOTADJ", Ty::I64, "종가(실제가)"};
inline constexpr Col kChgNotAdj{"F30701", "CHG_NOTADJ", Ty::I64, "등락(실제가)"};
inline constexpr Col kChgPctNotAdj{"F30702", "CHG_PCT_NOTADJ", Ty::F64, "등락률(실제가)"};
inline constexpr Col kChgTypeNotAdj{"F30703", "CHG_TYPE_NOTADJ", Ty::Str, "등락구분(실제가)"};

// A fund's prices (and the close of a stock's block-trade day).
inline constexpr Col kOpen{"F15009", "OPEN", Ty::I64, "시가"};
inline constexpr Col kHigh{"F15010", "HIGH", Ty::I64, "고가"};
inline constexpr Col kLow{"F15011", "LOW", Ty::I64, "저가"};
inline constexpr Col kClose{"F15001", "CLOSE", Ty::I64, "종가"};
inline constexpr Col kChg{"F15472", "CHG", Ty::I64, "등락"};
inline constexpr Col kChgPct{"F15004", "CHG_PCT", Ty::F64, "등락률"};  // also a sector index's
inline constexpr Col kChgType{"F15006", "CHG_TYPE", Ty::I64, "등락구분"};  // also a sector index's

// A sector index's points: floats.
inline constexpr Col kIndexOpen{"F15009", "OPEN", Ty::F64, "시가"};
inline constexpr Col kIndexHigh{"F15010", "HIGH", Ty::F64, "고가"};
inline constexpr Col kIndexLow{"F15011", "LOW", Ty::F64, "저가"};
inline constexpr Col kIndexClose{"F15001", "CLOSE", Ty::F64, "현재가"};
inline constexpr Col kIndexChg{"F15472", "CHG", Ty::F64, "등락"};

// Trading and size.
inline constexpr Col kVolume{"F15015", "VOLUME", Ty::I64, "거래량"};
inline constexpr Col kAmount{"F15023", "AMOUNT", Ty::I64, "거래대금"};
inline constexpr Col kMarketcap{"F15028", "MARKETCAP", Ty::I64, "시가총액"};
inline constexpr Col kShares{"F16143", "SHARES", Ty::I64, "상장주식수"};
inline constexpr Col kExEvent{"F16073", "EX_EVENT", Ty::Str, "락구분"};

// A sector index's own.
inline constexpr Col kForeignRatio{"F06023", "FOREIGN_RATIO", Ty::F64, "당일외국인보유율"};
inline constexpr Col kFloatMarketcap{"F30812", "FLOAT_MARKETCAP", Ty::I64, "유동시가총액"};
inline constexpr Col kFloatShares{"F18417", "FLOAT_SHARES", Ty::I64, "유동주식수"};
inline constexpr Col kIndexShortVolume{"F33094", "SHORT_VOLUME", Ty::I64, "공매도거래수량"};
inline constexpr Col kIndexShortAmount{"F33095", "SHORT_AMOUNT", Ty::I64, "공매도거래대금"};

// ---------------------------------------------------------------------------
// Block trades, short selling, lending and margin
// ---------------------------------------------------------------------------

inline constexpr Col kPosthourPrice{"F30712", "POSTHOUR_PRICE", Ty::I64, "시간외단일가"};
inline constexpr Col kTotalVolume{"F15015", "VOLUME", Ty::I64, "총거래량"};

// The volumes by session: totals, then the closing-price, single-price and
// block trades of each session.
inline constexpr Col kSessionVolumes[] = {
    {"F33371", "PREHOUR_SUM", Ty::I64, "장전 시간외 총거래량"},
    {"F33372", "REGULAR_SUM", Ty::I64, "정규장 총거래량"},
    {"F33373", "POSTHOUR_SUM", Ty::I64, "장마감 시간외 총거래량"},
    {"F30600", "PREHOUR_CLOSING", Ty::I64, "장전 시간외 종가 거래량 (08:30~08:40)"},
    {"F15292", "REGULAR", Ty::I64, "정규장 거래량 (09:00~15:30)"},
    {"F15041", "POSTHOUR_CLOSING", Ty::I64, "장마감 종가 거래량 (15:40~16:00)"},
    {"F30718", "POSTHOUR_SINGLE", Ty::I64, "장마감 단일가 거래량 (16:00~18:00)"},
    {"F30601", "PREHOUR_BLOCK", Ty::I64, "장전 시간외 대량매매 거래량 (08:00~09:00)"},
    {"F30696", "REGULAR_BLOCK", Ty::I64, "정규장 대량매매 거래량 (09:00~15:30)"},
    {"F15085", "POSTHOUR_BLOCK", Ty::I64, "장마감 시간외 대량매매 거래량 (15:40~18:00)"},
};

inline constexpr Col kShortVolume{"F33094", "SHORT_VOLUME", Ty::I64, "공매도 거래량"};
inline constexpr Col kShortAmount{"F33095", "SHORT_AMOUNT", Ty::I64, "공매도 거래대금"};
// the balance of short sales
inline constexpr Col kShortBalance[] = {
    {"F19296", "SHORT_VOLUME_ACC", Ty::I64, "공매도 잔고수량"},
    {"F19297", "SHORT_AMOUNT_ACC", Ty::I64, "공매도 잔고금액"},
    {"F19298", "SHORT_RATIO", Ty::F64, "공매도 잔고비중"},
    {"F33291", "SHORT_AVG_PRICE", Ty::I64, "공매도 단순평균단가"},
};

inline constexpr Col kLending[] = {
    {"F34929", "LEND_VOLUME_NEW", Ty::I64, "대차 금일 신규 거래량"},
    {"F34930", "LEND_VOLUME_REPAY", Ty::I64, "대차 금일 상환 거래량"},
    {"F14214", "LEND_VOLUME_CHG", Ty::I64, "대차 잔고량 전일대비"},
    {"F31813", "LEND_VOLUME_PREV", Ty::I64, "전일 대차 잔고량"},
    {"F14212", "LEND_VOLUME_ACC", Ty::I64, "대차 잔고량"},
    {"F14216", "LEND_RATIO", Ty::I64, "대차잔고비율"},  // an integer, as the service counts it
    {"F14213", "LEND_AMOUNT_ACC", Ty::I64, "대차 잔고금액"},
    {"F14215", "LEND_AMOUNT_CHG", Ty::I64, "대차 잔고금액 전일대비"},
};

// Margin loans, then margin shorts.
inline constexpr Col kMargin[] = {
    {"F34529", "MARGIN_VOLUME_NEW", Ty::I64, "전일 신용융자 신규수량"},
    {"F34530", "MARGIN_AMOUNT_NEW", Ty::I64, "전일 신용융자 신규금액"},
    {"F34531", "MARGIN_VOLUME_REPAY", Ty::I64, "전일 신용융자 상환수량"},
    {"F34532", "MARGIN_AMOUNT_REPAY", Ty::I64, "전일 신용융자 상환금액"},
    {"F14218", "MARGIN_VOLUME", Ty::I64, "신용융자 잔고수량 전일대비"},
    {"F14219", "MARGIN_AMOUNT", Ty::I64, "신용융자 잔고금액 전일대비"},
    {"F14090", "MARGIN_VOLUME_ACC", Ty::I64, "신용융자 잔고수량"},
    {"F14076", "MARGIN_AMOUNT_ACC", Ty::I64, "신용융자 잔고금액"},
    {"F34533", "MARGIN_VOLUME_RATIO", Ty::F64, "전일 신용융자 공여율"},
    {"F34534", "MARGIN_RATIO", Ty::F64, "전일 신용융자 잔고율"},
    {"F34523", "MARGIN_SHORT_VOLUME_NEW", Ty::I64, "전일 대주 신규수량"},
    {"F34524", "MARGIN_SHORT_AMOUNT_NEW", Ty::I64, "전일 대주 신규금액"},
    {"F34525", "MARGIN_SHORT_VOLUME_REPAY", Ty::I64, "전일 대주 상환수량"},
    {"F34526", "MARGIN_SHORT_AMOUNT_REPAY", Ty::I64, "전일 대주 상환금액"},
    {"F14221", "MARGIN_SHORT_VOLUME", Ty::I64, "대주 잔고수량 전일대비"},
    {"F14222", "MARGIN_SHORT_AMOUNT", Ty::I64, "대주 잔고금액 전일대비"},
    {"F14081", "MARGIN_SHORT_VOLUME_ACC", Ty::I64, "대주 잔고수량"},
    {"F14077", "MARGIN_SHORT_AMOUNT_ACC", Ty::I64, "대주 잔고금액"},
    {"F34527", "MARGIN_SHORT_VOLUME_RATIO", Ty::F64, "전일 대주 공여율"},
    {"F34528", "MARGIN_SHORT_RATIO", Ty::F64, "전일 대주 잔고율"},
};

// ---------------------------------------------------------------------------
// Investors
// ---------------------------------------------------------------------------

// One group of investor figures: the field `stem`_nn of each investor class,
// the column `name`_CLASS.  Neither order is numeric; the all-investors
// class (_12, ALL) leads the groups that have it.
#define HV_INVESTOR_ALL(stem, name, what) {stem "_12", name "_ALL", Ty::I64, what " 총합계"}
#define HV_INVESTOR_CLASSES(stem, name, what)                                            \
    {stem "_08", name "_INS", Ty::I64, what " 기관 합계"},                               \
    {stem "_10", name "_IND", Ty::I64, what " 개인 합계"},                               \
    {stem "_11", name "_FOR", Ty::I64, what " 외국인 합계"},                             \
    {stem "_09", name "_ETC", Ty::I64, what " 기타법인 합계"},                           \
    {stem "_01", name "_INS_SEC", Ty::I64, what " 기관 - 금융투자"},                     \
    {stem "_02", name "_INS_INS", Ty::I64, what " 기관 - 보험"},                         \
    {stem "_03", name "_INS_ASM", Ty::I64, what " 기관 - 투신"},                         \
    {stem "_04", name "_INS_BNK", Ty::I64, what " 기관 - 은행"},                         \
    {stem "_05", name "_INS_OTH", Ty::I64, what " 기관 - 기타금융"},                     \
    {stem "_06", name "_INS_PNS", Ty::I64, what " 기관 - 연금"},                         \
    {stem "_13", name "_INS_PEF", Ty::I64, what " 기관 - 사모펀드"},                     \
    {stem "_07", name "_INS_ETC", Ty::I64, what " 기관 - 미분류"},                       \
    {stem "_14", name "_FOR_REG", Ty::I64, what " 외인-등록"},                           \
    {stem "_15", name "_FOR_ETC", Ty::I64, what " 외인-기타"}

inline constexpr Col kVolumeBuyBy[] = {HV_INVESTOR_ALL("F06507", "VOLUME_BUY", "매수 거래량"),
                                       HV_INVESTOR_CLASSES("F06507", "VOLUME_BUY", "매수 거래량")};
inline constexpr Col kVolumeSellBy[] = {HV_INVESTOR_ALL("F06505", "VOLUME_SELL", "매도 거래량"),
                                        HV_INVESTOR_CLASSES("F06505", "VOLUME_SELL", "매도 거래량")};
inline constexpr Col kVolumeNetBy[] = {HV_INVESTOR_CLASSES("F06508", "VOLUME_NET", "순매수 거래량")};
inline constexpr Col kAmountBuyBy[] = {HV_INVESTOR_ALL("F06510", "AMOUNT_BUY", "매수 거래대금"),
                                       HV_INVESTOR_CLASSES("F06510", "AMOUNT_BUY", "매수 거래대금")};
inline constexpr Col kAmountSellBy[] = {HV_INVESTOR_ALL("F06509", "AMOUNT_SELL", "매도 거래대금"),
                                        HV_INVESTOR_CLASSES("F06509", "AMOUNT_SELL", "매도 거래대금")};
inline constexpr Col kAmountNetBy[] = {HV_INVESTOR_CLASSES("F06511", "AMOUNT_NET", "순매수 거래대금")};

#undef HV_INVESTOR_CLASSES
#undef HV_INVESTOR_ALL

// ---------------------------------------------------------------------------
// Member firms' totals over a span of days
// ---------------------------------------------------------------------------

inline constexpr Col kStartDate{"SDATE", "START_DATE", Ty::Str, "기간시작일"};
inline constexpr Col kEndDate{"EDATE", "END_DATE", Ty::Str, "기간종료일"};
inline constexpr Col kBroker{"BRKCODE", "BROKER", Ty::I64, "회원사 코드"};
inline constexpr Col kBrokerName{"KORBRKNAME", "BROKER_NAME", Ty::Str, "한글 회원사명"};
inline constexpr Col kBrokerNameEn{"BRKNAMEE", "BROKER_NAME_EN", Ty::Str, "영문 회원사약명"};
inline constexpr Col kBrokerFigures[] = {
    {"BRKBUYVOL", "BROKER_VOLUME_BUY", Ty::I64, "위탁매수 거래량"},
    {"BRKBUYAMT", "BROKER_AMOUNT_BUY", Ty::I64, "위탁매수 거래대금"},
    {"BRKSELLVOL", "BROKER_VOLUME_SELL", Ty::I64, "위탁매도 거래량"},
    {"BRKSELLAMT", "BROKER_AMOUNT_SELL", Ty::I64, "위탁매도 거래대금"},
};

// ---------------------------------------------------------------------------
// Intraday bars
// ---------------------------------------------------------------------------

// Fields `_01` carry the 10-second bars, `_02` the 1-minute ones; a sector
// index quotes its prices and CHG as floats.
#define HV_BAR_FIELDS(sfx, P)                                                    \
    {"F20004" sfx, "DATETIME", Ty::Date, "날짜와 시간"},                          \
    {"F20044" sfx, "DATE", Ty::Date, "날짜"},                                     \
    {"", "TIME", Ty::Time, "시간"},                                               \
    kSymbol,                                                                      \
    {"F20005" sfx, "OPEN", P, "시가"},                                            \
    {"F20006" sfx, "HIGH", P, "고가"},                                            \
    {"F20007" sfx, "LOW", P, "저가"},                                             \
    {"F20008" sfx, "CLOSE", P, "종가"},                                           \
    {"F20010" sfx, "VOLUME", Ty::I64, "거래량"},                                  \
    {"F20011" sfx, "AMOUNT", Ty::I64, "거래대금"},                                \
    {"F20012" sfx, "VOLUME_ACC", Ty::I64, "누적거래량"},                          \
    {"F20013" sfx, "AMOUNT_ACC", Ty::I64, "누적거래대금"},                        \
    {"F20019" sfx, "CHG", P, "전일종가대비 등락"},                                \
    {"F20041" sfx, "CHG_PCT", Ty::F64, "전일종가대비 등락률"},                    \
    {"F20046" sfx, "CHG_TYPE", Ty::I64, "전일종가대비 등락구분"}

inline constexpr Col kBars10s[] = {HV_BAR_FIELDS("_01", Ty::I64)};  // a stock's or a fund's
inline constexpr Col kBars1m[] = {HV_BAR_FIELDS("_02", Ty::I64)};
inline constexpr Col kIndexBars[] = {HV_BAR_FIELDS("_01", Ty::F64)};

#undef HV_BAR_FIELDS

// ---------------------------------------------------------------------------
// Order book and trade ticks
// ---------------------------------------------------------------------------

inline constexpr Col kIsin{"F16012", "ISIN", Ty::Str, "종목코드"};
inline constexpr Col kTickSymbol{"F16013", "SYMBOL", Ty::Str, "종목 단축코드"};

// Per level ASKn, BIDn, ASKQTYn, BIDQTYn from "F145" + n, 30 + n, 10 + n,
// 40 + n; then the totals over the ten levels.
#define HV_LEVEL(n, a, b, aq, bq)                                      \
    {"F145" a, "ASK" #n, Ty::I64, "매도호가" #n},                        \
    {"F145" b, "BID" #n, Ty::I64, "매수호가" #n},                        \
    {"F145" aq, "ASKQTY" #n, Ty::I64, "매도호가잔량" #n},                \
    {"F145" bq, "BIDQTY" #n, Ty::I64, "매수호가잔량" #n}

inline constexpr Col kBook[] = {
    HV_LEVEL(1, "01", "31", "11", "41"),
    HV_LEVEL(2, "02", "32", "12", "42"),
    HV_LEVEL(3, "03", "33", "13", "43"),
    HV_LEVEL(4, "04", "34", "14", "44"),
    HV_LEVEL(5, "05", "35", "15", "45"),
    HV_LEVEL(6, "06", "36", "16", "46"),
    HV_LEVEL(7, "07", "37", "17", "47"),
    HV_LEVEL(8, "08", "38", "18", "48"),
    HV_LEVEL(9, "09", "39", "19", "49"),
    HV_LEVEL(10, "10", "40", "20", "50"),
    {"F14565", "ASKQTY", Ty::I64, "매도10단계호가잔량합"},
    {"F14567", "BIDQTY", Ty::I64, "매수10단계호가잔량합"},
    {"F14566", "ASKQTY_CHG", Ty::I64, "매도10단계호가잔량합직전대비"},
    {"F14568", "BIDQTY_CHG", Ty::I64, "매수10단계호가잔량합직전대비"},
};

#undef HV_LEVEL

inline constexpr Col kSerial{"F16604", "SERIAL", Ty::I64, "종목별 저장 일련번호"};
inline constexpr Col kSession{"F15312", "SESSION", Ty::I64, "장구분"};
inline constexpr Col kTradeType{"F15022", "TRADE_TYPE", Ty::I64, "체결성향"};
inline constexpr Col kTickAmountAcc{"F15023", "AMOUNT_ACC", Ty::I64, "누적거래대금 (정규장만)"};

// A stock's trade.
inline constexpr Col kStockTickTime{"F30612", "TIME", Ty::I64, "체결시간"};
inline constexpr Col kStockTickPrice{"F30613", "PRICE", Ty::I64, "체결가"};
inline constexpr Col kStockTickChg{"F30615", "CHG", Ty::I64, "등락"};
inline constexpr Col kStockTickChgPct{"F30616", "CHG_PCT", Ty::F64, "등락율"};
inline constexpr Col kStockTickChgType{"F30614", "CHG_TYPE", Ty::I64, "등락구분"};
inline constexpr Col kStockTickVolume{"F30618", "VOLUME", Ty::I64, "거래량 (동시호가시에는 예상)"};
inline constexpr Col kStockTickVolumeAcc{"F30617", "VOLUME_ACC", Ty::I64, "누적거래량 (동시호가시에는 예상)"};
inline constexpr Col kBestAsk{"F14501", "ASK", Ty::I64, "최우선매도호가"};
inline constexpr Col kBestBid{"F14531", "BID", Ty::I64, "최우선매수호가"};
inline constexpr Col kBestAskQty{"F14511", "ASKQTY", Ty::I64, "최우선매도호가잔량"};
inline constexpr Col kBestBidQty{"F14541", "BIDQTY", Ty::I64, "최우선매수호가잔량"};

// A sector index's or a fund's tick.
inline constexpr Col kTickTime{"F30531", "TIME", Ty::I64, "체결시간"};
inline constexpr Col kTickPrice{"F15313", "PRICE", Ty::F64, "체결가"};
inline constexpr Col kTickChg{"F15316", "CHG", Ty::F64, "등락"};
inline constexpr Col kTickChgPct{"F15326", "CHG_PCT", Ty::F64, "등락율"};
inline constexpr Col kTickChgType{"F15317", "CHG_TYPE", Ty::I64, "등락구분"};
inline constexpr Col kTickVolume{"F15314", "VOLUME", Ty::I64, "거래량 (동시호가시에는 예상)"};
inline constexpr Col kTickVolumeAcc{"F15315", "VOLUME_ACC", Ty::I64, "누적거래량 (동시호가시에는 예상)"};
inline constexpr Col kIndexTickAmount{"F30544", "AMOUNT", Ty::I64, "거래대금"};
inline constexpr Col kIndexTickAmountAcc{"F30546", "AMOUNT_ACC", Ty::I64, "누적거래대금 (정규장만)"};
inline constexpr Col kFundTickAsk{"F14501", "ASK", Ty::I64, "매도호가1"};
inline constexpr Col kFundTickBid{"F14531", "BID", Ty::I64, "매수호가1"};

}  // namespace hv::query::field
