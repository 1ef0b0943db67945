// The chart's label rules: text widths, the date axis, which realised
// results keep their labels, value ranges with room for labels, and the
// places of the markers' labels.
#include <cmath>
#include <string>
#include <vector>

#include <halvik/core/chart.hpp>
#include "check.hpp"

using namespace hv::core::chart;

TEST(text_width_counts_wide_characters_one_em) {
    CHECK_EQ(text_width(U""), 0.0);
    CHECK(std::fabs(text_width(U"최종손실:") - (4 * 12.0 + 0.65 * 12.0)) < 1e-9);
    CHECK(std::fabs(text_width(U"-1,234") - 6 * 0.65 * 12.0) < 1e-9);
}

TEST(date_axis_spans_the_bars_and_pads_each_end) {
    const DateAxis a = date_axis(100, 200, 1150);
    // 97.5 .. 205, padded by 4% of 107.5 on each side
    CHECK(std::fabs(a.first - (97.5 - 4.3)) < 1e-9);
    CHECK(std::fabs(a.last - (205 + 4.3)) < 1e-9);
    CHECK(std::fabs(a.px_per_day - 1150 / 116.1) < 1e-9);
    CHECK_EQ(date_axis(100, 200, -5).px_per_day, 0.0);  // no room: nothing is placed
}

// An axis of exactly 10 pixels per day from day 0 to day 100.
DateAxis ten_px() { return {0, 100, 10}; }

TEST(bar_labels_largest_first_each_where_it_fits) {
    struct Case {
        const char *what;
        std::vector<BarLabel> bars;
        std::vector<bool> want;
    };
    const Case cases[] = {
        // 40 px labels at 10 px a day need 4.4 days between two of one side
        {"same side, too close: the larger", {{50, -100, 40}, {53, -300, 40}}, {false, true}},
        {"same side, far enough: both", {{50, -100, 40}, {55, -300, 40}}, {true, true}},
        {"either side of 0 stand apart: both", {{50, 100, 40}, {51, -300, 40}}, {true, true}},
        // a taller bar of its side within its width covers a label, shown or not
        {"under a taller neighbour's bar: hidden", {{50, 10, 20}, {52, 500, 40}, {56, 900, 40}},
         {false, false, true}},
        {"beside a shorter one: shown", {{50, 500, 20}, {52, 10, 20}}, {true, false}},
        {"equal amounts: the earlier", {{50, 7, 40}, {52, 7, 40}, {54, -7, 40}}, {true, false, true}},
        {"inside the axis only", {{1, 5, 40}, {3, 5, 40}, {97, 5, 40}, {50, 5, 40}}, {false, true, true, true}},
        {"no amount, no label", {{50, 0, 40}, {60, NAN, 40}, {NAN, 3, 40}}, {false, false, false}},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        const std::vector<bool> got = pick_bar_labels(c.bars, ten_px(), 4);
        CHECK(got == c.want);
    }
    CHECK(pick_bar_labels(std::vector<BarLabel>{{50, 5, 40}}, DateAxis{0, 100, 0}, 4) == std::vector<bool>{false});
}

TEST(value_range_gives_every_reach_its_room) {
    const std::vector<Reach> reaches{{100, 6, 6}, {40, 6, 6}, {95, 26.5, 7}, {55, 7, 26.5}, {70, 0, 34}};
    const auto r = value_range(reaches, 150);
    CHECK(r.has_value());
    const double lo = r->first, hi = r->second, per_px = (hi - lo) / 150;
    double slack_top = INFINITY, slack_bottom = INFINITY;
    for (const Reach &x : reaches) {
        CHECK(x.value + x.above_px * per_px <= hi + 1e-9);
        CHECK(x.value - x.below_px * per_px >= lo - 1e-9);
        slack_top = std::min(slack_top, hi - (x.value + x.above_px * per_px));
        slack_bottom = std::min(slack_bottom, x.value - x.below_px * per_px - lo);
    }
    CHECK(slack_top < 1e-6 && slack_bottom < 1e-6);  // as tight as the rooms allow

    const auto flat = value_range(std::vector<Reach>{{1000, 0, 0}, {1000, 0, 0}}, 100);
    CHECK(flat && std::fabs(flat->second - flat->first - 20) < 1e-9);
    CHECK(!value_range(std::vector<Reach>{{1, 50, 0}, {2, 0, 50}}, 100));  // the rooms take the row
    CHECK(!value_range(std::vector<Reach>{{NAN, 0, 0}}, 100));
    const auto partly = value_range(std::vector<Reach>{{NAN, 90, 90}, {5, 0, 0}, {10, 0, 0}}, 100);
    CHECK(partly && partly->first == 5 && partly->second == 10);
}

TEST(marker_labels_take_the_first_clear_place) {
    using P = Place;
    // 100 days at 10 px a day, values 0 to 100 over 100 px
    auto row = [] { return Row{{0, 100, 10}, 100, 0, 100}; };
    const std::vector<P> up{P::top_center, P::top_left, P::top_right};
    const std::vector<double> days{0, 40, 60, 100}, flat_at_50{50, 50, 50, 50};  // a line at 50
    Obstacles none;
    none.bar = {200, 0, 210, 0};  // off the axis

    {   // nothing near: the first place
        Row r = row();
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{50, 20, 60, up}}, r, none);
        CHECK(got == std::vector<P>{P::top_center});
        CHECK_EQ(r.axis.last, 100.0);
    }
    {   // a line just above the marker, from day 30 to 49: right of the marker
        Obstacles o = none;
        const std::vector<double> line_days{0, 30, 49, 100}, line{NAN, 30, NAN, NAN};
        o.lines = {{line_days, line}};
        Row r = row();
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{50, 20, 60, up}}, r, o);
        CHECK(got == std::vector<P>{P::top_right});
    }
    {   // at the right end: left of the marker rather than past the end
        Row r = row();
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{99, 20, 60, up}}, r, none);
        CHECK(got == std::vector<P>{P::top_left});
        CHECK_EQ(r.axis.last, 100.0);
    }
    {   // a label that only fits past the end: the axis grows to hold it
        Row r = row();
        const std::vector<P> only_right{P::middle_right};
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{99, 50, 60, only_right}}, r, none);
        CHECK(got == only_right);
        CHECK(r.axis.last > 100 && r.axis.last <= 100 + kMaxGrowthShare * 100);
        CHECK(std::fabs(r.axis.px_per_day * (r.axis.last - r.axis.first) - 1000) < 1e-9);  // the same pixels, more days
        // and at the new scale the label ends inside it
        CHECK(r.x(99) + kMarkerTextPx + 60 <= r.x(r.axis.last));
    }
    {   // no clear place: the least bad, a line crossed rather than the bar met
        Obstacles o = none;
        o.bar = {45, 20, 55, 0};                  // the bar stands under the marker
        o.lines = {{days, flat_at_50}};          // and the line runs above it
        Row r = row();
        const std::vector<P> places{P::bottom_center, P::top_center};
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{50, 40, 40, places}}, r, o);
        CHECK(got == std::vector<P>{P::top_center});
    }
    {   // a marker without a date keeps its first place
        Row r = row();
        const std::vector<P> got = place_marker_labels(std::vector<MarkerLabel>{{NAN, 20, 60, up}}, r, none);
        CHECK(got == std::vector<P>{P::top_center});
    }
    CHECK(std::string(place_name(Place::bottom_right)) == "bottom right");
}
