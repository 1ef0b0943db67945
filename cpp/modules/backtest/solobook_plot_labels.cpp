// The backtest chart's labels: which realised results carry a label, where
// the peak's and the drawdown's labels stand, the final result's label
// beside its bar, and the value ranges and right margin that give them room.
// The rules are the core's (<halvik/core/chart.hpp>); this file reads the
// table, the statistics and the figure into them.
//
// The figure's size in pixels is the layout's.  Where the caller leaves it
// to plotly, the rules take a figure 960 pixels wide (what a browser window
// or notebook 1000 pixels wide gives it) and plotly's default height of 450;
// a larger figure keeps the labels apart too.
#include "solobook_plot.hpp"

#include "cells.hpp"

#include <halvik/core/chart.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace hv::solobook::plot {

namespace chart = hv::core::chart;

namespace {

constexpr double kAssumedWidth = 960, kAssumedHeight = 450;
// The date axis' tick labels may need more of the bottom margin than it
// gives (plotly widens it): the rows are taken that much shorter.
constexpr double kBottomRoom = kMargin + 20;
constexpr double kLabelGap = 4;   // pixels between two realised results' labels
constexpr double kLineRoom = 6;   // pixels between a line's or bar's extreme and its row's edge
constexpr double kBarTextPad = 3; // plotly's gap between a bar's end and its outside text
constexpr double kNsPerDay = 86'400e9, kMsPerDay = 86'400e3;

double text_width(nb::handle text) {
    std::u32string u;
    const Py_ssize_t n = PyUnicode_GetLength(text.ptr());
    if (n < 0) throw_current();
    for (Py_ssize_t i = 0; i < n; ++i) u.push_back(PyUnicode_ReadChar(text.ptr(), i));
    return chart::text_width(u);
}

// float(v), or NaN where v is no number.
double as_double(nb::handle v) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return NAN;
    }
    return d;
}

// A column's values as doubles.
std::vector<double> doubles(nb::handle column) {
    std::vector<double> out;
    for (nb::handle v : getattr(column, "tolist")()) out.push_back(as_double(v));
    return out;
}

// The day of a date of the statistics: a timestamp, or NaN for the empty
// text that stands for a date not found.
double stat_day(nb::handle pd, nb::handle when) {
    if (!nb::isinstance(when, getattr(pd, "Timestamp"))) return NAN;
    return as_double(getattr(when, "value")) / kNsPerDay;
}

double max_abs(const std::vector<double> &xs) {
    double m = 0;
    for (double x : xs)
        if (std::isfinite(x)) m = std::max(m, std::fabs(x));
    return m;
}

// The left margin as plotly widens it for the value axes' tick labels, on
// the generous side: the largest amount of the rows with one more digit,
// its thousands separators and a minus sign.
double left_margin(double largest) {
    int digits = 2;
    for (double v = std::floor(largest); v >= 10; v /= 10) ++digits;
    const std::u32string widest(digits + (digits - 1) / 3 + 1, U'0');
    return std::max<double>(kMargin, chart::text_width(widest) + 16);
}

// A row's height in pixels: its share of the figure between the margins.
double row_height(const Chart &ch, int single_stock_row, double fig_h) {
    const std::string axis = "yaxis" + std::to_string(ch.row(single_stock_row));
    nb::object domain = getattr(py::item(getattr(ch.fig, "layout"), axis.c_str()), "domain");
    const double share = as_double(py::item(domain, nb::int_(1))) - as_double(py::item(domain, nb::int_(0)));
    return share * (fig_h - kTopMargin - kBottomRoom);
}

}  // namespace

LabelPlan plan_labels(Call &c, const Chart &ch, nb::handle stats, nb::handle realised_texts, nb::handle drawdown_y,
                      nb::handle marker_texts, nb::handle height, nb::handle width) {
    nb::handle df = ch.df;
    nb::object pd = HV_G(c, "pd");
    std::vector<double> days;
    for (std::int64_t ns : backtest::date_ns(c, ch.date)) days.push_back(ns == backtest::kNaT ? NAN : ns / kNsPerDay);
    const std::vector<double> real_profit = doubles(getattr(df, "REAL_PROFIT"));
    // a realised result per day: real_profit[i] for each i < days.size()
    backtest::require_rows((Py_ssize_t) real_profit.size(), (Py_ssize_t) days.size(), "REAL_PROFIT");
    const std::vector<double> total_value = doubles(getattr(df, "TOTAL_VALUE"));
    const std::vector<double> watermark = doubles(getattr(df, "HIGHWATERMARK"));
    nb::object profit_obj = py::item(stats, "PROFIT"), peak_obj = py::item(stats, "MAX_VALUE");
    const double init = as_double(py::item(stats, "INIT_CASH")), profit = as_double(profit_obj);
    const double peak = as_double(peak_obj), trough = as_double(drawdown_y);
    const double end_day = stat_day(pd, py::item(stats, "END_DATE"));
    const double peak_day = stat_day(pd, py::item(stats, "MAX_VALUE_DATE"));
    const double trough_day = stat_day(pd, py::item(stats, "MAXDRAWDOWN_DATE"));

    // The final result beside its bar, right of the plotting area: the bar's
    // text in two lines, "최종수익:" or "최종손실:" over the amount.
    LabelPlan plan;
    nb::object head = nb::str(py::test(profit_obj, nb::int_(0), Py_GE) ? "최종수익:" : "최종손실:");
    nb::object amount = py::format(profit_obj, ",");
    plan.final_text = head + nb::str("<br>") + amount;
    const double final_w = std::max(text_width(head), text_width(amount));
    plan.margin_r = std::max(kMargin, int(std::ceil(final_w)) + kFinalLabelShift + 6);

    // the figure in pixels
    double largest = std::max({max_abs(real_profit), max_abs(total_value), max_abs(watermark),
                               max_abs(doubles(getattr(df, "STOCK_VALUE")))});
    if (!ch.total)
        largest = std::max({largest, max_abs(doubles(getattr(df, "PRICE"))), max_abs(doubles(getattr(df, "POSITION")))});
    const double fig_w = width.is_none() ? kAssumedWidth : as_double(width);
    const double fig_h = height.is_none() ? kAssumedHeight : as_double(height);
    double first = INFINITY, last = -INFINITY;
    for (double d : days)
        if (std::isfinite(d)) first = std::min(first, d), last = std::max(last, d);
    if (!std::isfinite(first)) return plan;  // no dates: plotly's defaults
    chart::DateAxis axis = chart::date_axis(first, last, fig_w - left_margin(largest) - plan.margin_r);

    // The total-value row first (its labels may lengthen the date axis):
    // room for the peak's label above, the drawdown's below and the final
    // result's beside the bar's end (it reaches from the end back along the
    // bar).
    const double final_value = init + profit;
    const double label_room = chart::kMarkerTextPx + chart::kTextHeightPx + 2;
    const double marker_room = chart::kMarkerPx / 2 + 1;
    const double final_room = 2 * chart::kTextHeightPx + 2;
    std::vector<chart::Reach> reaches;
    for (const auto *line : {&total_value, &watermark})
        for (double v : *line) reaches.push_back({v, kLineRoom, kLineRoom});
    reaches.push_back({init, 0, 0});
    reaches.push_back({final_value, profit >= 0 ? 0 : final_room, profit >= 0 ? final_room : 0});
    if (std::isfinite(peak_day)) reaches.push_back({peak, label_room, marker_room});
    if (std::isfinite(trough_day)) reaches.push_back({trough, marker_room, label_room});
    const double value_row_h = row_height(ch, 5, fig_h);
    if (const auto range = chart::value_range(reaches, value_row_h); range && std::isfinite(end_day)) {
        plan.ranges.push_back({5, range->first, range->second});
        // The peak's and the drawdown's labels: the first place clear of the
        // lines, the final bar and each other.
        chart::Row row{axis, value_row_h, range->first, range->second};
        chart::Obstacles obstacles;
        obstacles.lines = {{days, total_value}, {days, watermark}};
        obstacles.bar = {end_day - chart::kFinalBarDays / 2, std::max(init, final_value),
                         end_day + chart::kFinalBarDays / 2, std::min(init, final_value)};
        obstacles.markers = {{peak_day, peak}, {trough_day, trough}};
        using P = chart::Place;
        const chart::MarkerLabel labels[] = {
            {peak_day, peak, text_width(py::item(marker_texts, nb::int_(0))),
             {P::top_center, P::top_left, P::top_right, P::middle_left, P::middle_right, P::bottom_left,
              P::bottom_right, P::bottom_center}},
            {trough_day, trough, text_width(py::item(marker_texts, nb::int_(1))),
             {P::bottom_center, P::bottom_left, P::bottom_right, P::middle_right, P::middle_left, P::top_right,
              P::top_left, P::top_center}},
        };
        const std::vector<P> places = chart::place_marker_labels(labels, row, obstacles);
        plan.peak = chart::place_name(places[0]);
        plan.drawdown = chart::place_name(places[1]);
        axis = row.axis;
    }
    plan.dates = {axis.first * kMsPerDay, axis.last * kMsPerDay};

    // The realised results: those that fit, each with room above or below
    // its bar for its label.
    std::vector<chart::BarLabel> bars;
    for (std::size_t i = 0; i < days.size(); ++i)
        bars.push_back({days[i], real_profit[i], text_width(py::item(realised_texts, nb::int_(i)))});
    const std::vector<bool> shown = chart::pick_bar_labels(bars, axis, kLabelGap);
    const double text_room = kBarTextPad + chart::kTextHeightPx + 2;
    reaches = {{0, 0, 0}};
    for (std::size_t i = 0; i < bars.size(); ++i) {
        plan.realised.append(nb::str(shown[i] ? "%{text}" : ""));
        const double room = shown[i] ? text_room : kLineRoom, v = real_profit[i];
        reaches.push_back({v, v > 0 ? room : 0, v < 0 ? room : 0});
    }
    if (auto range = chart::value_range(reaches, row_height(ch, 4, fig_h)))
        plan.ranges.push_back({4, range->first, range->second});
    return plan;
}

}  // namespace hv::solobook::plot
