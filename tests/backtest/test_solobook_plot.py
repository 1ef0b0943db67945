"""backtest_plot_stock_daily: rows, traces, texts and the checks of the chart."""

import importlib
import math

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

from test_solobook_stats import DAYS4, result_table, traded_table


@pytest.fixture(scope="module")
def sb():
    return importlib.import_module("halvik.analysis.stock.backtest.solobook")


pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

RED, BLUE = "#DC143C", "#00008B"

# (name, kind, row) in drawing order
SINGLE_TRACES = [
    ("가격", "scatter", 1), ("매수", "scatter", 1), ("매도", "scatter", 1), ("잔고수량", "scatter", 2),
    ("잔고가치", "scatter", 3), ("실현손익", "bar", 4), ("총자산가치", "scatter", 5),
    ("최고자산가치", "scatter", 5), ("최종손익", "bar", 5), ("", "scatter", 5),
]
TOTAL_TRACES = [
    ("잔고가치", "scatter", 1), ("실현손익", "bar", 2), ("총자산가치", "scatter", 3),
    ("최고자산가치", "scatter", 3), ("최종손익", "bar", 3), ("", "scatter", 3),
]


def yaxis_of(row):
    return "y" if row == 1 else f"y{row}"


def dates(values):
    return [pd.Timestamp(v) for v in values]


def total_table():
    return result_table(
        DAYS4,
        symbol="TOTAL",
        CASHFLOW=[-500, 0, 700, 0],
        CASH=[9500, 9500, 10200, 10200],
        POSITION=[5, 5, 0, 0],
        STOCK_VALUE=[500, 400, 0, 0],
        TOTAL_VALUE=[10000, 9900, 10200, 10200],
        REAL_PROFIT=[0, 0, 1200, 0],
        PROFIT=[0, -100, 200, 200],
    )


@pytest.mark.parametrize(
    "make, traces, nrows, titles, final",
    [
        (traded_table, SINGLE_TRACES, 5, ["가격", "잔고수량", "잔고가치", "실현손익", "총자산가치"],
         "최종손실:<br>-104"),
        (total_table, TOTAL_TRACES, 3, ["잔고가치", "실현손익", "총자산가치"], "최종수익:<br>200"),
    ],
    ids=["single", "total"],
)
def test_rows_traces_and_layout(sb, make, traces, nrows, titles, final):
    df = make()
    before = df.copy()
    fig = sb.backtest_plot_stock_daily(df)
    assert isinstance(fig, go.Figure)
    assert [(t.name, t.type, t.yaxis) for t in fig.data] == [(n, k, yaxis_of(r)) for n, k, r in traces]
    assert {t.xaxis for t in fig.data} == {f"x{nrows}"}
    lay = fig.layout
    sym = "005930" if nrows == 5 else "TOTAL"
    assert lay.title.text == f"백테스트 결과: {sym}, 2023-01-02~2023-01-05"
    assert (lay.title.x, lay.title.y, lay.height, lay.width) == (0.5, 0.98, 800, None)
    # the right margin is widened for the labels at the last date (below)
    assert (lay.margin.t, lay.margin.l, lay.margin.b) == (80, 25, 25) and lay.margin.r >= 25
    assert lay.showlegend is False and lay.hovermode == "x unified"
    assert (lay.uniformtext.minsize, lay.uniformtext.mode) == (12, "show")
    # the rows' titles, then the final result's label beside its bar (below)
    assert [a.text for a in lay.annotations] == titles + [final]
    assert lay.xaxis.showticklabels is False
    bottom = lay[f"xaxis{nrows}"]
    assert (bottom.showticklabels, bottom.tickformat, bottom.hoverformat) == (True, "%Y-%m-%d", "%Y-%m-%d")
    for row in range(1, nrows + 1):
        y = lay["yaxis" if row == 1 else f"yaxis{row}"]
        assert y.tickformat == ",d"
        assert y.dtick is None  # plotly's own spacing, the position row's included (10 shares)
    pd.testing.assert_frame_equal(df, before)


def test_single_stock_values(sb):
    fig = sb.backtest_plot_stock_daily(traded_table())
    t = {tr.name: tr for tr in fig.data}
    buy, sell = t["매수"], t["매도"]
    assert list(buy.x) == dates(["2023-01-02"]) and list(buy.y) == [100]
    assert list(sell.x) == dates(["2023-01-04"]) and list(sell.y) == [90]
    assert (buy.marker.symbol, buy.marker.color, buy.marker.size) == ("triangle-up", RED, 12)
    assert (sell.marker.symbol, sell.marker.color, sell.marker.line.color, sell.marker.line.width) == (
        "triangle-down", BLUE, "white", 1)
    pos = t["잔고수량"]
    assert (pos.line.shape, pos.line.color, pos.fill, pos.fillcolor) == ("hv", "#000000", "tozeroy", "lightgray")

    holding = list(t["잔고가치"].y)  # broken where nothing is held
    assert holding[:2] == [1000, 1100] and all(math.isnan(v) for v in holding[2:])

    real = t["실현손익"]
    assert list(real.text) == ["", "", "-104", ""]
    assert list(real.marker.color) == [BLUE] * 4
    assert (real.width, real.textposition, real.cliponaxis) == (432000000, "outside", False)
    hwm = t["최고자산가치"]
    assert (hwm.line.dash, hwm.line.color) == ("dash", RED)

    last = t["최종손익"]  # from the initial cash up by the profit
    assert list(last.x) == dates(["2023-01-05"]) and list(last.y) == [-104] and list(last.base) == [10000]
    assert list(last.text) == ["최종손실: -104"] and list(last.marker.color) == [BLUE]
    assert last.width == 864000000

    marks = fig.data[-1]
    assert marks.mode == "markers+text"
    assert list(marks.x) == dates(["2023-01-03", "2023-01-04"])
    assert list(marks.y) == [10099, 9896]
    assert list(marks.text) == ["최고자산가치: 10,099", "MDD: -203"]
    assert list(marks.textposition) == ["top center", "bottom center"]
    assert list(marks.marker.symbol) == ["triangle-up", "triangle-down"]
    assert list(marks.marker.color) == [RED, BLUE]


def test_profit_labels_and_final_bar_colours(sb):
    df = result_table(
        DAYS4, PRICE=[1000] * 4, QTY=[0, -1, -1, 0], CASH=[2_000_000] * 4,
        TOTAL_VALUE=[2_000_000] * 4, REAL_PROFIT=[0, 1_234_567, -2500, 0],
    )
    fig = sb.backtest_plot_stock_daily(df)
    real = fig.data[5]
    assert list(real.text) == ["", "1,234,567", "-2,500", ""]
    assert list(real.marker.color) == [BLUE, RED, BLUE, BLUE]
    last = fig.data[8]  # a profit of exactly 0 is a gain in words, blue in colour
    assert list(last.text) == ["최종수익: 0"] and list(last.marker.color) == [BLUE]
    assert fig.data[-1].text[0] == "최고자산가치: 2,000,000"

    gain = df.assign(PROFIT=[0, 0, 0, 12345])
    last = sb.backtest_plot_stock_daily(gain).data[8]
    assert list(last.text) == ["최종수익: 12,345"] and list(last.marker.color) == [RED]


def test_drawdown_marker_sits_on_the_total_value_line(sb):
    # drawdown from 1000 to 700, then a new peak of 1500: the marker stays on
    # the day's total value (700), not at the later peak minus the drawdown (1200)
    tv = [1000, 700, 1200, 1500]
    df = result_table(DAYS4, PRICE=[1] * 4, CASH=tv, TOTAL_VALUE=tv, PROFIT=[0, -300, 200, 500])
    fig = sb.backtest_plot_stock_daily(df)
    marks = fig.data[-1]
    assert list(marks.x) == dates(["2023-01-05", "2023-01-03"])
    assert list(marks.y) == [1500, 700]
    assert list(marks.text) == ["최고자산가치: 1,500", "MDD: -300"]


# Whole shares on the position row: plotly's own step, which from 5 shares up
# is at least one share; below that one share, never half or fifth shares.
@pytest.mark.parametrize("positions, dtick", [
    ([0, 0, 0, 0], 1),
    ([1, 1, 0, 0], 1),
    ([2, 4, 0, 0], 1),
    ([5, 5, 0, 0], None),
    ([700, 700, 650, 0], None),
])
def test_position_row_ticks_whole_shares(sb, positions, dtick):
    df = result_table(DAYS4, PRICE=[100] * 4, POSITION=positions, CASH=[1000] * 4, TOTAL_VALUE=[1000] * 4)
    y = sb.backtest_plot_stock_daily(df).layout.yaxis2
    assert (y.tickformat, y.dtick) == (",d", dtick)


# The final result's text would stand on the bar's end, where the value line
# ends: it stands beside the bar instead, right of the plotting area at the
# bar's end, in two lines reaching back along the bar, and the right margin
# holds it whole.  At 12 pixels a Hangul syllable is about 12 pixels wide and
# a digit about 7.
def text_width(line):
    return sum(12 if "\uac00" <= ch <= "\ud7a3" else 7.3 for ch in line)


@pytest.mark.parametrize("profit", [0, -104, -5_428_611, 12_345_678_901])
def test_final_result_stands_beside_its_bar(sb, profit):
    init = 100_000_000_000
    swing = abs(profit) + 1_000_000  # the peak and the largest drawdown before the last date
    tv = [init, init + swing, init - swing, init + profit]
    df = result_table(DAYS4, PRICE=[1] * 4, CASH=tv, TOTAL_VALUE=tv, PROFIT=[v - init for v in tv])
    for table, yref in ((df, "y5"), (df.assign(SYMBOL="TOTAL"), "y3")):
        fig = sb.backtest_plot_stock_daily(table)
        last, note = fig.data[-2], fig.layout.annotations[-1]
        head = "최종수익:" if profit >= 0 else "최종손실:"
        assert list(last.text) == [f"{head} {profit:,}"] and last.textposition == "none"
        assert note.text == f"{head}<br>{profit:,}"
        assert (note.xref, note.x, note.xanchor, note.showarrow) == ("paper", 1, "left", False)
        assert (note.yref, note.y) == (yref, init + profit)
        assert note.yanchor == ("top" if profit >= 0 else "bottom")  # from the bar's end towards its base
        widest = max(text_width(head), text_width(f"{profit:,}"))
        assert widest + note.xshift <= fig.layout.margin.r < widest + 40


def days_from(start, n):
    return pd.bdate_range(start, periods=n).strftime("%Y-%m-%d").tolist()


def test_realised_labels_that_fit_and_every_value_kept(sb):
    # -500,000 and -200,000 four days apart: the larger's bar stands within the
    # smaller's label; 300,000 is on the other side of 0; -1,000 stands alone
    real = [0] * 10 + [-500_000, 0, 0, 0, -200_000, 0, 300_000] + [0] * 13 + [-1_000] + [0] * 9
    df = result_table(days_from("2023-01-02", 40), PRICE=[1000] * 40, CASH=[10_000_000] * 40,
                      TOTAL_VALUE=[10_000_000] * 40, REAL_PROFIT=real)
    bars = sb.backtest_plot_stock_daily(df).data[5]
    shown = {t: bool(tt) for t, tt in zip(bars.text, bars.texttemplate) if t}
    assert shown == {"-500,000": True, "-200,000": False, "300,000": True, "-1,000": True}
    assert all(tt == "" for t, tt in zip(bars.text, bars.texttemplate) if not t)
    # every value stays in the trace for its hover label; only the drawn text is chosen
    assert list(bars.y) == real and list(bars.text) == ["" if v == 0 else f"{v:,}" for v in real]
    assert bars.hovertext is None and bars.hovertemplate is None and bars.hoverinfo is None
    assert (bars.textposition, bars.constraintext) == ("outside", "none")


def test_a_wider_figure_shows_more_realised_labels(sb):
    real = [0] * 60
    for k, i in enumerate(range(2, 58, 3)):
        real[i] = (1 if k % 3 else -1) * 10_000 * (1 + (k * 7) % 11)
    df = result_table(days_from("2023-01-02", 60), PRICE=[1000] * 60, CASH=[10_000_000] * 60,
                      TOTAL_VALUE=[10_000_000] * 60, REAL_PROFIT=real)
    counts = [sum(map(bool, sb.backtest_plot_stock_daily(df, width=w).data[5].texttemplate))
              for w in (700, None, 4000)]  # None: plotly's width, taken as 960
    assert counts[0] <= counts[1] <= counts[2] and counts[0] < counts[2]


# The peak's and the drawdown's labels keep to the plotting area and off the
# lines and the final bar: beside their markers at the ends of the period, and
# past the last day (the date axis lengthened) where a gain ends in its
# largest drawdown, with the final bar under the marker and the falling line
# above it.
@pytest.mark.parametrize("values, places, lengthened", [
    ([1_000_000 + 1000 * i for i in range(60)], ["top left", "bottom center"], False),
    ([1_000_000 - 1000 * i for i in range(60)], ["top right", "bottom center"], False),
    ([1_000_000 + 3000 * i for i in range(50)] + [1_147_000 - 5000 * i for i in range(10)],
     ["top center", "top right"], True),
], ids=["peak-last", "peak-first", "gain-ending-in-drawdown"])
def test_marker_labels_beside_their_markers(sb, values, places, lengthened):
    days = days_from("2023-01-02", 60)
    df = result_table(days, PRICE=[1] * 60, CASH=values, TOTAL_VALUE=values,
                      PROFIT=[v - 1_000_000 for v in values])
    fig = sb.backtest_plot_stock_daily(df)
    assert list(fig.data[-1].textposition) == places
    end = fig.layout.xaxis5.range[1]
    plain = (pd.Timestamp(days[-1]) + pd.Timedelta(days=5)).value / 1e6  # the final bar's right edge, in ms
    assert (end > plain + 0.05 * (plain - fig.layout.xaxis5.range[0])) == lengthened
    low, high = fig.layout.yaxis5.range
    assert low < min(values) and max(values) < high
    assert fig.layout.yaxis5.ticklabeloverflow == "hide past domain"


def test_one_row_title_and_given_titles(sb):
    df = result_table(["2023-01-02"], PRICE=[100], CASH=[1000], TOTAL_VALUE=[1000])
    fig = sb.backtest_plot_stock_daily(df)
    assert fig.layout.title.text == "백테스트 결과: 005930, 2023-01-02~2023-01-02"
    assert sb.backtest_plot_stock_daily(df, "제목").layout.title.text == "제목"
    assert sb.backtest_plot_stock_daily(df, title="").layout.title.text == ""
    fig = sb.backtest_plot_stock_daily(df, height=None, width=500)
    assert (fig.layout.height, fig.layout.width) == (None, 500)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"height": 0}, ValueError, "height: 양수가 아님"),
        ({"height": -1, "width": 0}, ValueError, "height: 양수가 아님"),
        ({"width": 0}, ValueError, "width: 양수가 아님"),
        ({"height": True}, TypeError, "Argument 'height' has incorrect type (expected int, got bool)"),
        ({"height": np.int64(800)}, TypeError,
         "Argument 'height' has incorrect type (expected int, got numpy.int64)"),
        ({"width": 1.5}, TypeError, "Argument 'width' has incorrect type (expected int, got float)"),
        ({"title": 5}, TypeError, "Argument 'title' has incorrect type (expected str, got int)"),
    ],
)
def test_argument_checks(sb, kwargs, error, message):
    with pytest.raises(error) as e:
        sb.backtest_plot_stock_daily(traded_table(), **kwargs)
    assert str(e.value) == message


def test_empty_table_fails_on_row_0_before_the_size_checks(sb):
    with pytest.raises(KeyError):
        sb.backtest_plot_stock_daily(result_table([]), height=0)


def test_late_bound_statistics_and_finishing(sb, monkeypatch):
    calls = []
    real_stats = sb.backtest_stats_stock_daily

    def stats(*args, **kwargs):
        calls.append((args, kwargs))
        return real_stats(*args, **kwargs)

    sentinel = object()
    finished = []
    monkeypatch.setattr(sb, "backtest_stats_stock_daily", stats)
    monkeypatch.setattr(sb, "_modify_fig_config", lambda fig: finished.append(fig) or sentinel)
    df = traded_table()
    assert sb.backtest_plot_stock_daily(df) is sentinel
    assert len(calls) == 1 and calls[0][0][0] is df and len(calls[0][0]) == 1 and not calls[0][1]
    assert isinstance(finished[0], go.Figure) and len(finished[0].data) == 10


def test_signature_and_help(sb):
    f = sb.backtest_plot_stock_daily
    assert f.__defaults__ == (None, 800, None)
    assert f.__annotations__ == {"df_result": "pd.DataFrame", "title": "Optional[str]", "height": "Optional[int]",
                                 "width": "Optional[int]", "return": "go.Figure"}
    assert f.__doc__.startswith("백테스트 결과를 챠트로 시각화하는 함수")
    assert "디폴트는 to 800" in f.__doc__ and "go.Figure: 차트 객체" in f.__doc__
