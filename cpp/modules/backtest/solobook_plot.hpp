// backtest_plot_stock_daily in two halves: the figure (solobook_plot.cpp)
// and the choice of its labels, their places and the room they take
// (solobook_plot_labels.cpp, on the rules of <halvik/core/chart.hpp>).
#pragma once

#include <halvik/rt.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace hv::solobook::plot {

// The layout's margins in pixels: 80 at the top for the title, 25 on the
// other sides (the right one widened for the final result's label, which
// stands kFinalLabelShift pixels right of the plotting area).
constexpr int kTopMargin = 80, kMargin = 25, kFinalLabelShift = 4;

// The figure while its traces are added.
struct Chart {
    bool total;  // a portfolio total: the single stock's first two rows left out
    nb::object fig, scatter, bar, add_trace;
    nb::handle df, date;

    // The row of a single stock's chart in this figure.
    int row(int single_stock_row) const { return total ? single_stock_row - 2 : single_stock_row; }
    void add(nb::handle trace, int single_stock_row) const {
        add_trace(trace, nb::arg("row") = row(single_stock_row), nb::arg("col") = 1);
    }
};

// What the label rules decide for one chart.
struct LabelPlan {
    nb::list realised;  // each realised-profit bar's texttemplate: "%{text}" (shown) or ""
    const char *peak = "top center", *drawdown = "bottom center";  // the two markers' text positions
    nb::object final_text;  // the final result's label, in two lines
    int margin_r = 25;      // the right margin, which holds that label
    struct Range {
        int single_stock_row;
        double low, high;
    };
    std::vector<Range> ranges;  // the value axes whose range leaves room for their labels
    std::optional<std::pair<double, double>> dates;  // the date axis' range, in milliseconds since 1970
};

// The labels of the chart of `stats` (the result's statistics): the
// realised results' labels `realised_texts` (one per row), the drawdown
// marker at `drawdown_y`, the peak's and the drawdown's labels
// `marker_texts`; `height` and `width` are the caller's (None or an int).
LabelPlan plan_labels(Call &c, const Chart &ch, nb::handle stats, nb::handle realised_texts, nb::handle drawdown_y,
                      nb::handle marker_texts, nb::handle height, nb::handle width);

}  // namespace hv::solobook::plot
