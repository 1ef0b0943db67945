// Where the backtest chart's labels go.  The figure is drawn by plotly in the
// reader's browser; these rules decide beforehand which labels it shows and
// where, on a model of the figure in pixels that errs on the safe side:
//
// - text is taken wider than the chart's fonts draw it (text_width);
// - the date axis, whose range the chart sets itself, is taken narrower
//   than plotly draws it: the plot width after generous margins;
// - a row is taken no taller than plotly draws it, over the value range
//   that the chart sets itself (value_range).
//
// A label that is clear of everything in the model is then clear in the
// figure, at the width the model assumed and at any wider one: a wider
// figure spreads the same days over more pixels while the labels keep their
// size.  Days count from 1970-01-01 and may be fractional; pixels grow to
// the right and downwards.  Plain C++, no Python.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hv::core::chart {

// The chart's text is 12 pixels high.  text_width: a label's width in pixels
// for the fonts the chart asks for (Malgun Gothic, AppleGothic, NanumGothic,
// Noto Sans KR): a Hangul syllable or other wide character one em, any
// other character 0.65 em (NanumGothic draws digits 0.61 em wide).
constexpr double kFontPx = 12.0;
constexpr double kTextHeightPx = 16.0;  // a line of text, 14 pixels as drawn
double text_width(std::u32string_view text);

struct Box {
    double left, top, right, bottom;
    bool meets(const Box &o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

// The shared date axis, from `first` to `last` (days), `px_per_day` no more
// than plotly's scale: days to pixels from the plotting area's left edge.
struct DateAxis {
    double first, last, px_per_day;
    double px(double day) const { return (day - first) * px_per_day; }
    double days(double px) const { return px / px_per_day; }
};

// Bars on the date axis are milliseconds wide: the realised results five
// days, the final result ten.
constexpr double kResultBarDays = 5.0;
constexpr double kFinalBarDays = 10.0;
constexpr double kAxisPadShare = 0.04;

// The axis of a chart whose data run from `first_day` to `last_day`, drawn
// `plot_px` pixels wide: from half a realised-result bar before the first
// day to half the final bar after the last, and kAxisPadShare of that
// beyond each end (room for markers and labels at the ends).
DateAxis date_axis(double first_day, double last_day, double plot_px);

// Realised results on their bars, one per day (value 0: no bar, no label).
// A label stands outside its bar's end, centred on the bar, `width_px` wide.
struct BarLabel {
    double day, value, width_px;
};

// Which labels to show: the largest amounts first, each one shown when it
// fits beside those already shown.  A label fits when it lies inside the
// plotting area's width, keeps `gap_px` from every label shown on the same
// side of 0 (labels on the other side stand apart by construction), and no
// bar on its side reaches further than its own within its width (that bar
// would cover it).  Ties go to the earlier day.
std::vector<bool> pick_bar_labels(std::span<const BarLabel> bars, const DateAxis &axis, double gap_px);

// A value that the row must show, with room above and below it in pixels
// (a marker's label, a label beside a bar's end).
struct Reach {
    double value, above_px, below_px;
};

// The value range [low, high] of a row `row_px` pixels tall in which every
// reach has its room, as tight as that allows.  A row whose values are all
// equal spans 2% of that value (at least 1) around it.  None when the rooms
// asked take the whole row, or no value is finite.
std::optional<std::pair<double, double>> value_range(std::span<const Reach> reaches, double row_px);

// A row of the chart in pixels: its date axis, its height and value range.
struct Row {
    DateAxis axis;
    double height_px, low, high;
    double x(double day) const { return axis.px(day); }
    double y(double value) const { return (high - value) / (high - low) * height_px; }
};

// Plotly's text positions beside a marker.
enum class Place { top_center, top_left, top_right, middle_left, middle_right, bottom_left, bottom_right, bottom_center };
const char *place_name(Place p);  // "top center", ...

// Triangle markers are 12 pixels; plotly sets a label beside one 8.5 pixels
// from its centre (the marker's radius / 0.8 + 1).
constexpr double kMarkerPx = 12.0;
constexpr double kMarkerTextPx = 8.5;

// What a marker's label must keep clear of, in the row's values and days:
// stepped lines (a value holds until the next day's), the final bar, the
// markers.
struct Step {
    std::span<const double> days, values;
};
struct Obstacles {
    std::vector<Step> lines;
    Box bar;  // left/right in days, top/bottom in values (top >= bottom)
    std::vector<std::pair<double, double>> markers;  // (day, value)
};

// A marker's label: where it stands and how wide it is, and the places it
// may take, best first.
struct MarkerLabel {
    double day, value, width_px;
    std::vector<Place> places;
};

// The place of each label: the first of its places where, in the row, the
// label stays inside the plotting area and meets no line, the bar, another
// marker or a label placed before it.  A label may instead reach past the
// area's right end, where no line goes: the axis then grows to hold it (by
// kMaxGrowthShare of its length at most), `row.axis` says how far, and the
// chart sets that range.  When no place is clear, the one that meets the
// fewest of the bar, the markers and the labels, then reaches the least
// outside the area, then meets the fewest lines, then makes the axis grow
// the least; the earlier of equals.
constexpr double kMaxGrowthShare = 0.25;
std::vector<Place> place_marker_labels(std::span<const MarkerLabel> labels, Row &row, const Obstacles &obstacles);

}  // namespace hv::core::chart
