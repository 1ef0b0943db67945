// backtest_plot_stock_daily: the interactive chart of a backtest result
// table, five rows for a single stock (price with trades, position, holding
// value, realised profit and loss, total value) and three for a portfolio
// total (the last three), built with plotly and finished by
// _modify_fig_config.  Which of its labels are shown, where they stand and
// the room they take: solobook_plot_labels.cpp.
#include "solobook.hpp"
#include "solobook_plot.hpp"

#include <halvik/pyexpr.hpp>

#include <initializer_list>
#include <string>

namespace hv::solobook {

namespace {

using plot::Chart, plot::kMargin, plot::kTopMargin;

const char *const kPlotDoc =
    "백테스트 결과를 챠트로 시각화하는 함수\n"
    "\n"
    "    :param pd.DataFrame df_result: 백테스트 결과 데이터프레임(단일 종목 결과 또는 포트폴리오 합계)\n"
    "    :param Optional[str] title: 차트 제목, 디폴트는 None(\"백테스트 결과: 종목코드, 시작일~종료일\")\n"
    "    :param Optional[int] height: 차트 높이, 디폴트는 to 800\n"
    "    :param Optional[int] width: 차트 폭, 디폴트는 None(자동)\n"
    "    :return go.Figure: 차트 객체\n"
    "    ";

constexpr const char *kRed = "#DC143C";
constexpr const char *kBlue = "#00008B";
constexpr const char *kBlack = "#000000";

nb::dict mapping(std::initializer_list<std::pair<const char *, nb::object>> items) {
    nb::dict d;
    for (auto &kv : items) d[kv.first] = kv.second;
    return d;
}

nb::list float_list(std::initializer_list<double> xs) {
    nb::list l;
    for (double x : xs) l.append(nb::float_(x));
    return l;
}

nb::list list_of(std::initializer_list<nb::handle> items) {
    nb::list l;
    for (nb::handle h : items) l.append(h);
    return l;
}

// head + str(text)
nb::object concat(const char *head, nb::handle text) { return nb::str(head) + nb::str(text); }

// The go.Scatter keywords of a stepped line of `y` over the dates `x`.
nb::dict step_line(nb::handle x, nb::handle y, const char *name, const char *color, const char *dash = nullptr) {
    nb::dict line;
    line["x"] = x;
    line["y"] = y;
    line["name"] = name;
    line["mode"] = "lines";
    line["line"] = dash ? mapping({{"shape", nb::str("hv")}, {"dash", nb::str(dash)}})
                        : mapping({{"shape", nb::str("hv")}});
    line["line_color"] = color;
    return line;
}

nb::dict marker_outline() { return mapping({{"color", nb::str("white")}, {"width", nb::int_(1)}}); }

// Labels and colours of the realised profit bars: "" for 0, otherwise the
// amount with thousands separators; red above 0, blue otherwise.
void profit_labels(nb::handle real_profit, nb::list &texts, nb::list &colors) {
    nb::object values = getattr(real_profit, "tolist")();
    nb::object zero = nb::int_(0);
    for (nb::handle v : values) {
        texts.append(py::test(v, zero, Py_EQ) ? nb::str("") : nb::str(py::format(v, ",")));
        colors.append(nb::str(py::test(v, zero, Py_GT) ? kRed : kBlue));
    }
}

// The y of the drawdown marker: the total value on the day of the largest
// drawdown, so that the marker sits on the total-value line.  The peak's
// value plus the drawdown would put it above the line whenever the peak of
// the whole period came after the drawdown.  Only when that day cannot be
// found is the marker placed by the two statistics.
nb::object drawdown_low(nb::handle df, nb::handle max_value, nb::handle maxdrawdown) {
    try {
        nb::object total_value = py::item(df, "TOTAL_VALUE");
        nb::object drawdown = py::item(df, "HIGHWATERMARK") - total_value;
        return py::loc(df, getattr(drawdown, "idxmax")(), "TOTAL_VALUE");
    } catch (nb::python_error &) {
        return nb::borrow(max_value) + nb::borrow(maxdrawdown);
    }
}

// The position row's y axis: whole shares with thousands separators, at the
// spacing plotly picks.  Plotly aims at no more than 10 ticks on a y axis,
// in steps of 1, 2 or 5 times a power of ten, so from 5 shares up its step is
// at least one share; below that it would step by half or fifth shares, and
// there the step is one share.  (A step of one share for any position, as
// "L1" gives, piles the labels of a few hundred shares into a block.)
constexpr int kMaxSharesStepOne = 4;

nb::dict position_axis(nb::handle df) {
    nb::dict axis;
    axis["tickformat"] = ",d";
    nb::object most = getattr(getattr(df, "POSITION"), "max")();
    if (py::test(most, nb::int_(kMaxSharesStepOne), Py_LE)) axis["dtick"] = 1;
    return axis;
}

// The title given, or "백테스트 결과: <code>, <first day>~<last day>".
nb::object chart_title(nb::handle symbol, nb::handle date, nb::handle title) {
    nb::object dates = getattr(getattr(getattr(date, "dt"), "strftime")("%Y-%m-%d"), "values");
    nb::object start_date = py::item(dates, nb::int_(0));
    nb::object end_date = py::item(dates, nb::int_(-1));
    if (!title.is_none()) return nb::borrow(title);
    return nb::str("백테스트 결과: ") + nb::borrow(symbol) + nb::str(", ") + nb::str(start_date) + nb::str("~") +
           nb::str(end_date);
}

// The figure's rows: five for a single stock, the last three for a
// portfolio total.
nb::object make_figure(nb::handle make_subplots, bool total) {
    nb::dict grid;
    grid["rows"] = total ? 3 : 5;
    grid["cols"] = 1;
    grid["shared_xaxes"] = true;
    grid["vertical_spacing"] = 0.05;
    if (total) {
        grid["row_heights"] = float_list({0.3, 0.3, 0.4});
        grid["subplot_titles"] = str_list({"잔고가치", "실현손익", "총자산가치"});
    } else {
        grid["row_heights"] = float_list({0.2, 0.1, 0.2, 0.2, 0.3});
        grid["subplot_titles"] = str_list({"가격", "잔고수량", "잔고가치", "실현손익", "총자산가치"});
    }
    return py::call_kw(make_subplots, grid);
}

// Title, size, margins, hover and the axes' formats; the dates are shown
// under the last row only.
nb::object chart_layout(nb::handle go, nb::handle df, nb::handle title, nb::handle height, nb::handle width,
                        bool total) {
    auto comma_int = [] { return mapping({{"tickformat", nb::str(",d")}}); };
    nb::dict lay;
    lay["title"] = title;
    lay["height"] = height;
    lay["width"] = width;
    lay["title_x"] = 0.5;
    lay["title_y"] = 0.98;
    lay["margin"] = mapping({{"t", nb::int_(kTopMargin)}, {"l", nb::int_(kMargin)}, {"r", nb::int_(kMargin)}, {"b", nb::int_(kMargin)}});
    lay["showlegend"] = false;
    lay["hovermode"] = "x unified";
    lay["uniformtext_minsize"] = 12;
    lay["uniformtext_mode"] = "show";
    lay["xaxis1"] = mapping({{"showticklabels", nb::bool_(false)}});
    lay[total ? "xaxis3" : "xaxis5"] =
        mapping({{"showticklabels", nb::bool_(true)},
                 {"tickformat", nb::str("%Y-%m-%d")},
                 {"hoverformat", nb::str("%Y-%m-%d")}});
    lay["yaxis"] = comma_int();
    lay["yaxis2"] = total ? comma_int() : position_axis(df);
    lay["yaxis3"] = comma_int();
    if (!total) {
        lay["yaxis4"] = comma_int();
        lay["yaxis5"] = comma_int();
    }
    return py::call_kw(getattr(go, "Layout"), lay);
}

// Rows 1 and 2 of a single stock: the price with its buys and sells, and the
// position.
void add_trade_rows(const Chart &ch) {
    nb::handle df = ch.df, date = ch.date;
    nb::dict price;
    price["x"] = date;
    price["y"] = getattr(df, "PRICE");
    price["name"] = "가격";
    price["mode"] = "lines";
    price["marker_color"] = kBlack;
    ch.add(py::call_kw(ch.scatter, price), 1);

    nb::object qty = getattr(df, "QTY");
    nb::object trade_price = getattr(df, "TRADE_PRICE");
    // buys and sells: triangles at the trade price
    auto trades = [&](int op, const char *name, const char *symbol, const char *color) {
        nb::object idx = py::cmp(qty, nb::int_(0), op);
        nb::dict marks;
        marks["x"] = py::item(date, idx);
        marks["y"] = py::item(trade_price, idx);
        marks["name"] = name;
        marks["mode"] = "markers";
        marks["marker_symbol"] = symbol;
        marks["marker_color"] = color;
        marks["marker_size"] = 12;
        marks["marker_line"] = marker_outline();
        ch.add(py::call_kw(ch.scatter, marks), 1);
    };
    trades(Py_GT, "매수", "triangle-up", kRed);
    trades(Py_LT, "매도", "triangle-down", kBlue);

    nb::dict position = step_line(date, getattr(df, "POSITION"), "잔고수량", kBlack);
    position["fill"] = "tozeroy";
    position["fillcolor"] = "lightgray";
    ch.add(py::call_kw(ch.scatter, position), 2);
}

// The holding value, the realised profit and loss, and the total value with
// its high-water mark.  Returns the realised-profit trace as the figure holds
// it: its labels are chosen once the statistics are known.
nb::object add_value_rows(const Chart &ch, nb::handle np) {
    nb::handle df = ch.df, date = ch.date;
    // The holding value, broken on the days without a holding.
    nb::object stock_value = getattr(getattr(df, "STOCK_VALUE"), "mask")(
        py::cmp(getattr(df, "POSITION"), nb::int_(0), Py_EQ), getattr(np, "nan"));
    ch.add(py::call_kw(ch.scatter, step_line(date, stock_value, "잔고가치", kBlack)), 3);

    nb::object real_profit = getattr(df, "REAL_PROFIT");
    nb::list rp_texts, rp_colors;
    profit_labels(real_profit, rp_texts, rp_colors);
    nb::dict realised;
    realised["x"] = date;
    realised["y"] = real_profit;
    realised["name"] = "실현손익";
    realised["text"] = rp_texts;
    realised["textposition"] = "outside";
    realised["width"] = 432000000;
    realised["marker_color"] = rp_colors;
    realised["cliponaxis"] = false;
    // A label is wider than its five days' bar: drawn whole at the chart's
    // text size, not shrunk to the bar.
    realised["constraintext"] = "none";
    ch.add(py::call_kw(ch.bar, realised), 4);
    nb::object trace = py::item(getattr(ch.fig, "data"), nb::int_(-1));

    ch.add(py::call_kw(ch.scatter, step_line(date, getattr(df, "TOTAL_VALUE"), "총자산가치", kBlack)), 5);
    ch.add(py::call_kw(ch.scatter, step_line(date, getattr(df, "HIGHWATERMARK"), "최고자산가치", kRed, "dash")),
           5);
    return trace;
}

// On the total-value row, from the result's statistics: the final profit or
// loss as a bar on the last day, with its label beside the bar's end, right
// of the plotting area; markers at the peak and at the largest drawdown,
// labelled `marker_texts` at the places of the plan.
void add_result_marks(const Chart &ch, nb::handle stats, nb::handle drawdown_y, nb::handle marker_texts,
                      const plot::LabelPlan &plan) {
    nb::object profit = py::item(stats, "PROFIT");
    nb::object zero = nb::int_(0);
    nb::dict last;
    last["x"] = list_of({py::item(stats, "END_DATE")});
    last["y"] = list_of({profit});
    last["name"] = "최종손익";
    last["base"] = list_of({py::item(stats, "INIT_CASH")});
    last["width"] = 864000000;
    last["marker_color"] = str_list({py::test(profit, zero, Py_GT) ? kRed : kBlue});
    last["text"] = list_of({concat(py::test(profit, zero, Py_GE) ? "최종수익: " : "최종손실: ", py::format(profit, ","))});
    // The value line ends where the text would stand on the bar's end: the
    // text goes beside the bar instead (below).
    last["textposition"] = "none";
    last["cliponaxis"] = false;
    ch.add(py::call_kw(ch.bar, last), 5);

    nb::dict marks;
    marks["x"] = list_of({py::item(stats, "MAX_VALUE_DATE"), py::item(stats, "MAXDRAWDOWN_DATE")});
    marks["y"] = list_of({py::item(stats, "MAX_VALUE"), drawdown_y});
    marks["name"] = "";
    marks["mode"] = "markers+text";
    marks["marker_symbol"] = str_list({"triangle-up", "triangle-down"});
    marks["marker_color"] = str_list({kRed, kBlue});
    marks["marker_size"] = 12;
    marks["marker_line"] = marker_outline();
    marks["text"] = marker_texts;
    marks["textposition"] = str_list({plan.peak, plan.drawdown});
    marks["cliponaxis"] = false;
    ch.add(py::call_kw(ch.scatter, marks), 5);

    // The final result's label at the bar's end, reaching back along the bar.
    nb::dict note;
    note["text"] = plan.final_text;
    note["xref"] = "paper";
    note["x"] = 1;
    note["xanchor"] = "left";
    note["xshift"] = plot::kFinalLabelShift;
    note["yref"] = ch.total ? "y3" : "y5";
    note["y"] = py::item(stats, "INIT_CASH") + profit;
    note["yanchor"] = py::test(profit, zero, Py_GE) ? "top" : "bottom";
    note["align"] = "left";
    note["showarrow"] = false;
    py::call_kw(getattr(ch.fig, "add_annotation"), note);
}

// The plan's room for the labels: the right margin, the date axis' range,
// and the value ranges of the rows that hold labels.  Those ranges end where
// the values end, not at round numbers: a tick just inside an end would hang
// its label over the row's neighbours, and plotly leaves such a label out.
void make_room(const Chart &ch, const plot::LabelPlan &plan) {
    nb::dict layout;
    layout["margin_r"] = plan.margin_r;
    if (plan.dates) layout[ch.total ? "xaxis3_range" : "xaxis5_range"] = float_list({plan.dates->first, plan.dates->second});
    for (const plot::LabelPlan::Range &r : plan.ranges) {
        const std::string axis = "yaxis" + std::to_string(ch.row(r.single_stock_row));
        layout[nb::str((axis + "_range").c_str())] = float_list({r.low, r.high});
        layout[nb::str((axis + "_ticklabeloverflow").c_str())] = "hide past domain";
    }
    py::call_kw(getattr(ch.fig, "update_layout"), layout);
}

nb::object plot_impl(Call &c) {
    enum { DF_RESULT, TITLE, HEIGHT, WIDTH };
    nb::handle df = c[DF_RESULT];
    nb::handle height = c[HEIGHT], width = c[WIDTH];  // None or exact ints (tested while binding)

    nb::object symbol = nb::str(py::loc(df, nb::int_(0), "SYMBOL"));
    nb::object date = getattr(df, "DATE");
    nb::object title = chart_title(symbol, date, c[TITLE]);
    if (!height.is_none() && py::test(height, nb::int_(0), Py_LE)) raise(PyExc_ValueError, "height: 양수가 아님");
    if (!width.is_none() && py::test(width, nb::int_(0), Py_LE)) raise(PyExc_ValueError, "width: 양수가 아님");

    const bool total =
        nb::str(py::item(getattr(getattr(df, "SYMBOL"), "iloc"), nb::int_(0))).equal(nb::str("TOTAL"));

    nb::object np = HV_G(c, "np");
    nb::object go = HV_G(c, "go");
    nb::object fig = make_figure(HV_G(c, "make_subplots"), total);
    getattr(fig, "update_layout")(chart_layout(go, df, title, height, width, total));

    const Chart ch{total, fig, getattr(go, "Scatter"), getattr(go, "Bar"), getattr(fig, "add_trace"), df, date};
    if (!total) add_trade_rows(ch);
    nb::object realised = add_value_rows(ch, np);
    nb::object stats = HV_G(c, "backtest_stats_stock_daily")(df);

    nb::object max_value = py::item(stats, "MAX_VALUE");
    nb::object drawdown_y = drawdown_low(df, max_value, py::item(stats, "MAXDRAWDOWN"));
    nb::list marker_texts = list_of({concat("최고자산가치: ", py::format(max_value, ",")),
                                     concat("MDD: ", py::format(py::item(stats, "MAXDRAWDOWN"), ","))});
    nb::object rp_texts = getattr(realised, "text");
    const plot::LabelPlan plan = plot::plan_labels(c, ch, stats, rp_texts, drawdown_y, marker_texts, height, width);
    add_result_marks(ch, stats, drawdown_y, marker_texts, plan);
    nb::setattr(realised, "texttemplate", plan.realised);
    make_room(ch, plan);

    getattr(fig, "update_traces")(nb::arg("xaxis") = total ? "x3" : "x5");
    return HV_G(c, "_modify_fig_config")(fig);
}

nb::tuple plot_defaults(Body &) { return nb::make_tuple(nb::none(), 800, nb::none()); }

}  // namespace

const FuncSpec kPlot{
    "backtest_plot_stock_daily", kDefLineInBody, kPlotDoc,
    {any("df_result", "pd.DataFrame"), exact_or_none("title", "Optional[str]", &PyUnicode_Type),
     exact_or_none("height", "Optional[int]", &PyLong_Type), exact_or_none("width", "Optional[int]", &PyLong_Type)},
    1, "go.Figure", plot_impl, plot_defaults};

}  // namespace hv::solobook
