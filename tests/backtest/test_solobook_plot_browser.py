"""backtest_plot_stock_daily as a reader sees it: chart files written the way
users write them (plotly.js inlined), opened in headless Chromium with the
Nanum fonts at two window sizes, every text element's box measured in the
rendered SVG.  A chart fails on two labels that overlap, a label on a bar or
marker other than its own, a label crossed by a line, a label outside the
figure, or a wide blank band at the figure's edge.  A screenshot of each
chart is kept in build/test-artifacts/chart/.

Backtests against the local stand-in: 5, 40 and 120 trade days from order
tables, one year of 005930 under a 3/8-day moving-average rule (41 trade
days), a portfolio total (the three-row chart), and a result whose largest
drawdown ends on its last day."""

import pathlib
import sys

import numpy as np
import pandas as pd
import pytest
from chart_browser import ARTIFACTS, Browser, missing_browser, screenshots_written
from test_solobook_stats import result_table

import halvik as hv

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "demo"))
import run_demo  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")  # the statistics of a portfolio total

SIZES = [(1400, 900), (1000, 700)]
START, END = "20230102", "20231228"
BLANK_EDGE_PX = 24  # the most that may stay empty between the figure's edge and what it draws


@pytest.fixture(scope="module")
def browser():
    why = missing_browser()
    if why:
        pytest.skip(f"chart check in a browser skipped: {why}")
    b = Browser()
    yield b
    b.close()


def round_trips(symbol, trades):
    """An order table of `trades` trade days spread over the year: buys and
    sells of 100 to 500 shares in turn."""
    days = hv.daily_stock(symbol, START, END)["DATE"]
    at = np.unique(np.linspace(1, len(days) - 2, trades).round().astype(int))
    assert len(at) == trades
    qty = [100 * (1 + (k // 2) % 5) * (1 if k % 2 == 0 else -1) for k in range(trades)]
    return pd.DataFrame({"DATE": days.iloc[at].dt.strftime("%Y%m%d").to_list(), "ORDER": qty})


COSTS = dict(broker_fee_percent=0.015, trade_tax_percent=0.18, slippage_tick=1, loglevel=40)


def build_case(name):
    if name == "ma-3-8":
        prices = hv.daily_stock("005930", START, END)
        rule = run_demo.moving_average_strategy(prices, fast=3, slow=8)  # the demo's rule, faster
        return hv.backtest_stock_daily("005930", rule, START, END, 100_000_000, **COSTS)
    if name.startswith("orders-"):
        trades = int(name.split("-")[1])
        symbol = "000660" if trades == 40 else "005930"
        return hv.backtest_stock_daily(symbol, round_trips(symbol, trades), START, END, 300_000_000, **COSTS)
    if name == "gain-ending-in-drawdown":
        # the largest drawdown ends on the last day, above the initial cash: the
        # final bar stands under its marker and the falling line above it
        days = pd.bdate_range("2023-01-02", periods=60).strftime("%Y-%m-%d").tolist()
        tv = [1_000_000 + 3_000 * i for i in range(50)] + [1_147_000 - 5_000 * i for i in range(10)]
        return result_table(days, PRICE=[1_000] * 60, CASH=tv, TOTAL_VALUE=tv, PROFIT=[v - 1_000_000 for v in tv])
    if name == "total-40":
        orders = pd.concat([round_trips("005930", 20).assign(SYMBOL="005930"),
                            round_trips("000660", 20).assign(SYMBOL="000660")], ignore_index=True)
        results = hv.backtest_stock_port_daily(orders, START, END, 500_000_000, **COSTS)
        return results["TOTAL"]
    raise ValueError(name)


# name, trade days in the table
CASES = [("orders-5", 5), ("orders-40", 40), ("orders-120", 120), ("ma-3-8", 41), ("total-40", None),
         ("gain-ending-in-drawdown", 0)]


@pytest.fixture(scope="module")
def charts(orbit, tmp_path_factory):
    """Each case's result table and its chart file, written once."""
    out = tmp_path_factory.mktemp("charts")
    made = {}

    def chart(name):
        if name not in made:
            df = build_case(name)
            fig = hv.backtest_plot_stock_daily(df)
            path = out / f"{name}.html"
            fig.write_html(path, include_plotlyjs=True)
            made[name] = (df, fig, path)
        return made[name]

    return chart


def shown_realised(fig):
    """The realised results whose labels the chart shows."""
    bars = next(t for t in fig.data if t.name == "실현손익")
    return [text for text, template in zip(bars.text, bars.texttemplate) if template]


@pytest.mark.parametrize("size", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
@pytest.mark.parametrize("case, trades", CASES, ids=[c for c, _ in CASES])
def test_labels_stay_apart_in_the_browser(browser, charts, case, trades, size):
    df, fig, path = charts(case)
    if trades is not None:
        assert int((df["QTY"] != 0).sum()) == trades
    with browser.open(path, *size) as page:
        report = page.measure()
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shot = ARTIFACTS / f"{case}_{size[0]}x{size[1]}.png"
        shot.write_bytes(page.screenshot(report["figure"]))
        screenshots_written.append(shot)
        requests = page.requests()

    assert report["problems"] == [], f"{len(report['problems'])} problems, screenshot {shot}"
    # self-contained: nothing fetched but the file itself
    assert requests and all(url.startswith(("file:", "data:")) for url in requests), requests

    texts = [(label["kind"], label["text"]) for label in report["labels"]]
    bar_labels = sorted(text for kind, text in texts if kind == "bar label")
    assert bar_labels == sorted(shown_realised(fig))
    marks = fig.data[-1]
    assert sorted(text for kind, text in texts if kind == "marker label") == sorted(marks.text)
    final = fig.layout.annotations[-1].text.replace("<br>", "")
    assert final in [text for kind, text in texts if kind == "annotation"]

    # margins fit: no band wider than BLANK_EDGE_PX between the figure's edges and what it draws
    fx0, fy0, fx1, fy1 = report["figure"]
    ix0, iy0, ix1, iy1 = report["ink"]
    assert max(ix0 - fx0, iy0 - fy0, fx1 - ix1, fy1 - iy1) <= BLANK_EDGE_PX, (report["figure"], report["ink"])


def test_hidden_results_show_on_hover(browser, charts):
    """A realised result without a label still shows its day and amount in
    the hover label of its bar."""
    df, fig, path = charts("ma-3-8")
    bars = next(t for t in fig.data if t.name == "실현손익")
    hidden = [(pd.Timestamp(x).strftime("%Y-%m-%d"), text, abs(y))
              for x, y, text, template in zip(bars.x, bars.y, bars.text, bars.texttemplate) if text and not template]
    hidden.sort(key=lambda h: h[2])
    sample = [hidden[0], hidden[len(hidden) // 2], hidden[-1]]  # the smallest, a middle one, the largest
    with browser.open(path, *SIZES[0]) as page:
        found = page.call("hoverRealised", [day for day, _, _ in sample])
    for (day, text, _), lines in zip(sample, found):
        assert lines is not None, f"no hover label for {day}"
        assert lines[0] == day and any(line.startswith("실현손익") and text in line for line in lines[1:]), lines
