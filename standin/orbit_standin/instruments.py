"""Reference data of the stand-in: the listed stocks, sector indices and funds,
and the fixed market events that tests may rely on.

Fixed events (all dates are trading days):

- `SPLIT_SYMBOL` splits 1:`SPLIT_RATIO` effective `SPLIT_DATE`: before that day
  every unadjusted price (…_NOTADJ) is `SPLIT_RATIO` times the adjusted one and
  the listed shares are 1/`SPLIT_RATIO` of today's; from that day on both
  series are equal. EX_EVENT is "99" on the split day.
- `LIMIT_SYMBOL` closes at the upper price limit (CHG_TYPE 1) on each day of
  `UPPER_LIMIT_DAYS` and at the lower limit (CHG_TYPE 4) on each day of
  `LOWER_LIMIT_DAYS`. No other stock, and no other day, ever closes at a limit.
- `REFERENCE_SYMBOL` ("005930") is an ordinary KOSPI stock without events.
"""

from __future__ import annotations

import datetime as _dt
from dataclasses import dataclass

D = _dt.date

HISTORY_START = D(2010, 1, 4)

REFERENCE_SYMBOL = "005930"
SPLIT_SYMBOL = "035720"
SPLIT_DATE = D(2023, 6, 12)
SPLIT_RATIO = 5
LIMIT_SYMBOL = "028300"
UPPER_LIMIT_DAYS = (D(2023, 3, 14), D(2023, 3, 15), D(2023, 8, 22), D(2024, 5, 13))
LOWER_LIMIT_DAYS = (D(2023, 3, 21), D(2023, 11, 7), D(2024, 5, 17))

KOSPI = "m001"
KOSPI_INDEX = "m002"
KOSDAQ = "m003"
KOSDAQ_INDEX = "m004"
FUND = "m008"


def isin_check_digit(body: str) -> str:
    digits = "".join(str(int(c, 36)) for c in body)
    total = 0
    for i, ch in enumerate(reversed(digits)):
        n = int(ch)
        if i % 2 == 0:
            n *= 2
            if n > 9:
                n -= 9
        total += n
    return str((10 - total % 10) % 10)


def make_isin(body: str) -> str:
    return body + isin_check_digit(body)


@dataclass(frozen=True)
class Stock:
    symbol: str
    name: str            # as the service sends it (blanks included)
    name_en: str
    sec_type: str
    admin_issue: int
    price: float         # typical price level in won (today's terms)
    shares: int          # listed shares today
    vol: float           # daily volatility of the close
    turnover: float      # typical daily volume as a fraction of the shares
    listed: _dt.date = HISTORY_START
    dividend: bool = True
    isin_body: str = ""

    @property
    def isin(self) -> str:
        return make_isin(self.isin_body or f"KR7{self.symbol}00")


@dataclass(frozen=True)
class Index:
    symbol: str
    name: str
    name_en: str
    level: float
    vol: float
    shares: int          # listed shares of the constituents
    marketcap: int       # constituents' capitalisation in won


@dataclass(frozen=True)
class Fund:
    symbol: str
    name: str
    name_en: str
    price: float
    shares: int
    vol: float

    @property
    def isin(self) -> str:
        return make_isin(f"KR5{self.symbol}")


S = Stock
KOSPI_STOCKS = (
    S("005930", " 삼성전자", "SamsungElectronics", "ST", 0, 65000, 5_969_782_550, 0.016, 0.0025),
    S("005935", "삼성전자우 ", "SamsungElectronics(1P)", "ST", 0, 53000, 822_886_700, 0.014, 0.0015),
    S("000660", "SK하이닉스", "SK hynix", "ST", 0, 110000, 728_002_365, 0.024, 0.004),
    S("005380", "현대차", "HyundaiMotor", "ST", 0, 190000, 211_531_506, 0.019, 0.003),
    S("000270", "기아", "Kia", "ST", 0, 80000, 402_044_203, 0.020, 0.004),
    S("035420", "NAVER", "NAVER", "ST", 0, 200000, 158_437_008, 0.022, 0.003),
    S(SPLIT_SYMBOL, "카카오", "Kakao", "ST", 0, 52000, 445_000_000, 0.024, 0.004),
    S("051910", "LG화학", "LG Chem", "ST", 0, 520000, 70_592_343, 0.024, 0.004),
    S("006400", "삼성SDI", "SamsungSDI", "ST", 0, 560000, 68_764_530, 0.024, 0.004),
    S("207940", "삼성바이오로직스", "SAMSUNG BIOLOGICS", "ST", 0, 800000, 71_174_000, 0.019, 0.001,
      listed=D(2016, 11, 10)),
    S("068270", "셀트리온", "Celltrion", "ST", 0, 170000, 217_021_190, 0.022, 0.004),
    S("005490", "POSCO홀딩스", "POSCO Holdings", "ST", 0, 380000, 84_571_230, 0.022, 0.004),
    S("105560", "KB금융", "KB Financial Group", "ST", 0, 55000, 403_511_072, 0.017, 0.003),
    S("055550", "신한지주", "Shinhan Financial Group", "ST", 0, 39000, 509_702_897, 0.016, 0.003),
    S("086790", "하나금융지주", "Hana Financial Group", "ST", 0, 45000, 292_356_598, 0.017, 0.003),
    S("316140", "우리금융지주", "Woori Financial Group", "ST", 0, 12500, 742_591_501, 0.015, 0.003,
      listed=D(2019, 2, 13)),
    S("071050", "한국금융지주", "Korea Investment Holdings", "ST", 0, 60000, 55_725_992, 0.018, 0.003),
    S("015760", "한국전력", "KEPCO", "ST", 0, 20000, 641_964_077, 0.018, 0.003),
    S("036460", "한국가스공사", "KOGAS", "ST", 0, 28000, 92_313_000, 0.020, 0.005),
    S("012330", "현대모비스", "HYUNDAI MOBIS", "ST", 0, 220000, 93_345_528, 0.017, 0.002),
    S("028260", "삼성물산", "SAMSUNG C&T", "ST", 0, 110000, 185_887_750, 0.016, 0.002),
    S("066570", "LG전자", "LG Electronics", "ST", 0, 100000, 163_647_814, 0.021, 0.004),
    S("003550", "LG", "LG Corp.", "ST", 0, 80000, 157_300_993, 0.016, 0.002),
    S("017670", "SK텔레콤", "SK Telecom", "ST", 0, 50000, 218_833_144, 0.012, 0.002),
    S("030200", "KT", "KT Corporation", "ST", 0, 34000, 257_860_760, 0.013, 0.003),
    S("032830", "삼성생명", "Samsung Life", "ST", 0, 75000, 200_000_000, 0.016, 0.001),
    S("010130", "고려아연", "KOREA ZINC", "ST", 0, 480000, 20_703_283, 0.020, 0.003),
    S("009150", "삼성전기", "SAMSUNG ELECTRO-MECHANICS", "ST", 0, 140000, 74_693_696, 0.021, 0.004),
    S("088980", "맥쿼리인프라", "MacquarieKoreaInfra", "IF", 0, 12500, 402_048_235, 0.008, 0.002),
    S("330590", "롯데리츠", "LOTTE REIT", "RT", 0, 4200, 242_223_881, 0.010, 0.002,
      listed=D(2019, 10, 30)),
    S("069500", "KODEX 200", "KODEX 200", "EF", 0, 33000, 180_450_000, 0.011, 0.03, dividend=False),
    S("102110", "TIGER 200", "TIGER 200", "EF", 0, 33000, 90_200_000, 0.011, 0.02, dividend=False),
    S("229200", "KODEX 코스닥150", "KODEX KOSDAQ150", "EF", 0, 12000, 120_900_000, 0.015, 0.04,
      dividend=False, listed=D(2015, 10, 1)),
    S("530036", "삼성 인버스 2X WTI원유 선물 ETN", "SAMSUNG Inverse 2X WTI Crude Oil Futures ETN",
      "EN", 0, 9000, 40_000_000, 0.030, 0.05, dividend=False, listed=D(2018, 6, 26)),
    S("900140", "엘브이엠씨홀딩스", "LVMC Holdings", "FS", 0, 3000, 171_270_934, 0.025, 0.005,
      dividend=False, isin_body="KYG5307W101"),
)

KOSDAQ_STOCKS = (
    S("000250", "삼천당제약", "SCD", "ST", 0, 60000, 23_456_000, 0.030, 0.01),
    S("247540", "에코프로비엠", "ECOPRO BM", "ST", 0, 250000, 97_801_344, 0.032, 0.01,
      listed=D(2019, 3, 5)),
    S("086520", "에코프로", "ECOPRO", "ST", 0, 120000, 133_138_340, 0.034, 0.01),
    S(LIMIT_SYMBOL, " HLB ", "HLB", "ST", 0, 60000, 131_218_250, 0.035, 0.012),
    S("293490", "카카오게임즈", "KAKAO GAMES", "ST", 0, 30000, 82_540_000, 0.028, 0.01,
      listed=D(2020, 9, 10), dividend=False),
    S("035900", "JYP Ent.", "JYP Ent.", "ST", 0, 90000, 35_580_000, 0.028, 0.01),
    S("041510", "에스엠", "S.M.ENTERTAINMENT", "ST", 0, 85000, 23_850_000, 0.027, 0.01),
    S("263750", "펄어비스", "PearlAbyss", "ST", 0, 40000, 64_450_000, 0.030, 0.008,
      listed=D(2017, 9, 14), dividend=False),
    S("196170", "알테오젠", "ALTEOGEN", "ST", 0, 180000, 53_130_000, 0.036, 0.012,
      listed=D(2014, 12, 12), dividend=False),
    S("066970", "엘앤에프", "L&F", "ST", 0, 150000, 36_250_000, 0.033, 0.012),
    S("058470", "리노공업", "LEENO", "ST", 0, 180000, 15_242_370, 0.024, 0.005),
    S("039030", "이오테크닉스", "EO Technics", "ST", 0, 150000, 12_309_000, 0.028, 0.006),
    S("112040", "위메이드", "WEMADE", "ST", 0, 45000, 33_950_000, 0.035, 0.015, dividend=False),
    S("357780", "솔브레인", "Soulbrain", "ST", 0, 230000, 7_779_000, 0.026, 0.005,
      listed=D(2020, 7, 30)),
    S("145020", "휴젤", "Hugel", "ST", 20, 170000, 12_230_000, 0.025, 0.005,
      listed=D(2015, 12, 24)),
    S("214150", "클래시스", "CLASSYS", "ST", 0, 35000, 65_480_000, 0.026, 0.006,
      listed=D(2016, 12, 27)),
    S("078600", "대주전자재료", "DAEJOO", "ST", 80, 90000, 16_440_000, 0.032, 0.012),
    S("022100", "포스코DX", "POSCO DX", "ST", 0, 40000, 152_034_729, 0.032, 0.01),
    S("033500", "동성화인텍", "DONGSUNG FINETEC", "ST", 50, 12000, 29_950_000, 0.028, 0.01),
    S("900270", "헝셩그룹", "Hengsheng Group", "FS", 0, 600, 59_100_000, 0.030, 0.01,
      dividend=False, isin_body="HK000019994"),
    S("950130", "엑세스바이오", "Access Bio", "DR", 0, 8000, 38_870_000, 0.035, 0.01,
      dividend=False, isin_body="KR839207000"),
)
del S

KOSPI_INDICES = (
    Index("1", "코스피", "KOSPI", 2500.0, 0.010, 100_000_000_000, 2_000_000_000_000_000),
    Index("2", "코스피 대형주", "KOSPI Large Cap", 2400.0, 0.011, 40_000_000_000, 1_700_000_000_000_000),
    Index("3", "코스피 중형주", "KOSPI Middle Cap", 2900.0, 0.010, 20_000_000_000, 220_000_000_000_000),
    Index("4", "코스피 소형주", "KOSPI Small Cap", 2200.0, 0.009, 30_000_000_000, 80_000_000_000_000),
    Index("5", "음식료품", "Food & Beverage", 3600.0, 0.009, 2_000_000_000, 40_000_000_000_000),
    Index("13", "전기전자", "Electrical & Electronic Equipment", 20000.0, 0.014, 11_000_000_000,
          700_000_000_000_000),
    Index("21", "금융업", "Finance", 450.0, 0.011, 9_000_000_000, 180_000_000_000_000),
    Index("28", "코스피 200", "KOSPI 200", 330.0, 0.011, 40_000_000_000, 1_700_000_000_000_000),
    Index("167", "코스피 200 동일가중", "KOSPI 200 Equal Weight", 1600.0, 0.010, 40_000_000_000,
          1_700_000_000_000_000),
)

KOSDAQ_INDICES = (
    Index("1", "코스닥", "KOSDAQ", 820.0, 0.013, 55_000_000_000, 400_000_000_000_000),
    Index("2", "코스닥 100", "KOSDAQ 100", 1900.0, 0.015, 7_000_000_000, 200_000_000_000_000),
    Index("3", "코스닥 MID 300", "KOSDAQ MID 300", 1000.0, 0.013, 12_000_000_000,
          110_000_000_000_000),
    Index("203", "코스닥 150", "KOSDAQ 150", 1350.0, 0.016, 9_000_000_000, 210_000_000_000_000),
    Index("231", "코스닥 150 동일가중", "KOSDAQ 150 Equal Weight", 1100.0, 0.014, 9_000_000_000,
          210_000_000_000_000),
)

FUNDS = (
    Fund("74401777", " 맥쿼리 인프라 부동산 1호 ", "Macquarie Infra Real Estate 1", 5200, 48_000_000, 0.006),
    Fund("72301108", "하나 글로벌 부동산 공모 2호", "Hana Global Real Estate 2", 4800, 31_200_000, 0.007),
    Fund("73601331", "미래 아시아 인프라 공모 1호", "Mirae Asia Infra 1", 9800, 12_500_000, 0.006),
    Fund("75200412", "한국 선박 투자 3호", "Korea Ship Investment 3", 3150, 8_300_000, 0.009),
)

STOCKS = {s.symbol: s for s in KOSPI_STOCKS + KOSDAQ_STOCKS}
STOCK_MARKET = {**{s.symbol: KOSPI for s in KOSPI_STOCKS}, **{s.symbol: KOSDAQ for s in KOSDAQ_STOCKS}}
INDICES = {KOSPI_INDEX: {i.symbol: i for i in KOSPI_INDICES},
           KOSDAQ_INDEX: {i.symbol: i for i in KOSDAQ_INDICES}}
FUND_BY_CODE = {f.symbol: f for f in FUNDS}
