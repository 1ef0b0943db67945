// Where the backtest chart's labels go (chart.hpp).
#include <halvik/core/chart.hpp>

#include <algorithm>
#include <cmath>

namespace hv::core::chart {

namespace {

bool wide(char32_t ch) {
    return (ch >= 0x1100 && ch <= 0x11FF) || (ch >= 0x2E80 && ch <= 0xA4CF) || (ch >= 0xAC00 && ch <= 0xD7A3) ||
           (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFF00 && ch <= 0xFF60);
}

// Does a stepped line cross the box (pixels)?  A value holds from its day to
// the next day's, where the line rises or falls to the next value; a value
// that is not finite breaks the line, as plotly draws it.
bool crosses(const Step &line, const Row &row, const Box &b) {
    const std::size_t n = std::min(line.days.size(), line.values.size());
    auto across = [&](double a, double z, double lo, double hi) {  // [a, z] in either order overlaps (lo, hi)
        return std::min(a, z) < hi && lo < std::max(a, z);
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double v = line.values[i], next = line.values[i + 1];
        if (!std::isfinite(v) || !std::isfinite(line.days[i]) || !std::isfinite(line.days[i + 1])) continue;
        const double x0 = row.x(line.days[i]), x1 = row.x(line.days[i + 1]), y = row.y(v);
        if (y > b.top && y < b.bottom && across(x0, x1, b.left, b.right)) return true;  // the day's level
        if (!std::isfinite(next)) continue;
        if (x1 > b.left && x1 < b.right && across(y, row.y(next), b.top, b.bottom)) return true;  // the step
    }
    return false;
}

Box label_box(Place p, double x, double y, double w) {
    const double h = kTextHeightPx, r = kMarkerTextPx;
    Box b{};
    switch (p) {
        case Place::top_center: case Place::top_left: case Place::top_right: b.top = y - r - h; break;
        case Place::bottom_center: case Place::bottom_left: case Place::bottom_right: b.top = y + r; break;
        case Place::middle_left: case Place::middle_right: b.top = y - h / 2; break;
    }
    b.bottom = b.top + h;
    switch (p) {
        case Place::top_center: case Place::bottom_center: b.left = x - w / 2; break;
        case Place::top_left: case Place::bottom_left: case Place::middle_left: b.left = x - r - w; break;
        case Place::top_right: case Place::bottom_right: case Place::middle_right: b.left = x + r; break;
    }
    b.right = b.left + w;
    return b;
}

}  // namespace

double text_width(std::u32string_view text) {
    double w = 0.0;
    for (char32_t ch : text) w += wide(ch) ? kFontPx : 0.65 * kFontPx;
    return w;
}

DateAxis date_axis(double first_day, double last_day, double plot_px) {
    const double lo = first_day - kResultBarDays / 2, hi = last_day + kFinalBarDays / 2;
    const double pad = kAxisPadShare * (hi - lo);
    return {lo - pad, hi + pad, plot_px > 0 ? plot_px / (hi - lo + 2 * pad) : 0.0};
}

std::vector<bool> pick_bar_labels(std::span<const BarLabel> bars, const DateAxis &axis, double gap_px) {
    const std::size_t n = bars.size();
    std::vector<bool> shown(n, false);
    if (!(axis.px_per_day > 0)) return shown;
    auto labelled = [&](std::size_t i) {
        return bars[i].value != 0 && std::isfinite(bars[i].value) && std::isfinite(bars[i].day);
    };
    // by day, to look at a label's neighbours only
    std::vector<std::size_t> by_day;
    for (std::size_t i = 0; i < n; ++i)
        if (labelled(i)) by_day.push_back(i);
    std::stable_sort(by_day.begin(), by_day.end(), [&](auto a, auto b) { return bars[a].day < bars[b].day; });
    std::vector<std::size_t> order = by_day;
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return std::fabs(bars[a].value) > std::fabs(bars[b].value); });
    double widest = 0.0;
    for (std::size_t i : by_day) widest = std::max(widest, bars[i].width_px);

    const double half_bar = kResultBarDays / 2;
    const double reach = axis.days(widest + gap_px) + half_bar;  // no neighbour further away matters
    for (std::size_t i : order) {
        const BarLabel &b = bars[i];
        const double half = axis.days(b.width_px / 2), spaced = axis.days(b.width_px / 2 + gap_px / 2);
        if (b.day - half < axis.first || b.day + half > axis.last) continue;
        const bool up = b.value > 0;
        bool fits = true;
        auto from = std::lower_bound(by_day.begin(), by_day.end(), b.day - reach,
                                     [&](std::size_t k, double d) { return bars[k].day < d; });
        for (auto it = from; fits && it != by_day.end() && bars[*it].day <= b.day + reach; ++it) {
            const BarLabel &o = bars[*it];
            if (*it == i || (o.value > 0) != up) continue;
            const double apart = std::fabs(o.day - b.day);
            if (shown[*it] && apart < spaced + axis.days(o.width_px / 2 + gap_px / 2)) fits = false;
            if (std::fabs(o.value) > std::fabs(b.value) && apart < half + half_bar + axis.days(gap_px)) fits = false;
        }
        shown[i] = fits;
    }
    return shown;
}

std::optional<std::pair<double, double>> value_range(std::span<const Reach> reaches, double row_px) {
    double lo = INFINITY, hi = -INFINITY, above = 0.0, below = 0.0;
    for (const Reach &r : reaches) {
        if (!std::isfinite(r.value)) continue;
        lo = std::min(lo, r.value);
        hi = std::max(hi, r.value);
        above = std::max(above, r.above_px);
        below = std::max(below, r.below_px);
    }
    if (!(lo <= hi) || !(row_px > above + below)) return std::nullopt;
    double span = hi - lo;
    if (span == 0) span = std::max(1.0, std::fabs(hi) * 0.02);
    const double mid = (lo + hi) / 2;
    // the row's span S must hold every reach's room at S / row_px values per
    // pixel: S = max(v + above * S / P) - min(v - below * S / P), the fixed
    // point of a map that grows more slowly than S (above + below < P)
    double s = span;
    std::pair<double, double> range{lo, hi};
    for (int k = 0; k < 200; ++k) {
        const double per_px = s / row_px;
        double top = std::max(hi, mid + span / 2), bottom = std::min(lo, mid - span / 2);
        for (const Reach &r : reaches) {
            if (!std::isfinite(r.value)) continue;
            top = std::max(top, r.value + r.above_px * per_px);
            bottom = std::min(bottom, r.value - r.below_px * per_px);
        }
        range = {bottom, top};
        const double next = top - bottom;
        if (std::fabs(next - s) <= 1e-12 * next) break;
        s = next;
    }
    return range;
}

const char *place_name(Place p) {
    switch (p) {
        case Place::top_center: return "top center";
        case Place::top_left: return "top left";
        case Place::top_right: return "top right";
        case Place::middle_left: return "middle left";
        case Place::middle_right: return "middle right";
        case Place::bottom_left: return "bottom left";
        case Place::bottom_right: return "bottom right";
        case Place::bottom_center: return "bottom center";
    }
    return "top center";
}

namespace {

// One round of place_marker_labels on a fixed axis; `right` gets the
// rightmost end of the chosen labels, in days.
std::vector<Place> place_once(std::span<const MarkerLabel> labels, const Row &row, const Obstacles &obstacles,
                              double max_right, double &right) {
    constexpr double kClear = 2.0;  // pixels kept around a label
    const Box area{row.x(row.axis.first), 0.0, row.x(row.axis.last), row.height_px};
    const double reach = row.x(max_right);  // how far right the axis may grow
    const Box bar{row.x(obstacles.bar.left), row.y(obstacles.bar.top), row.x(obstacles.bar.right),
                  row.y(obstacles.bar.bottom)};
    std::vector<Place> chosen;
    std::vector<Box> placed;
    right = row.axis.first;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const MarkerLabel &m = labels[i];
        const Place fallback = m.places.empty() ? Place::top_center : m.places.front();
        if (!std::isfinite(m.day) || !std::isfinite(m.value)) {
            chosen.push_back(fallback);
            continue;
        }
        const double x = row.x(m.day), y = row.y(m.value);
        // what a place costs, compared in this order: meeting the bar, a
        // marker or a label; pixels outside the area (the axis' growth
        // aside); lines crossed; pixels the axis must grow by to the right
        struct Cost {
            int hits = 0;
            double outside = 0;
            int lines = 0;
            double growth = 0;
            bool operator<(const Cost &o) const {
                if (hits != o.hits) return hits < o.hits;
                if (outside != o.outside) return outside < o.outside;
                if (lines != o.lines) return lines < o.lines;
                return growth < o.growth;
            }
            bool clear() const { return hits == 0 && outside == 0 && lines == 0 && growth == 0; }
        };
        std::optional<std::pair<Cost, Place>> best;
        for (Place p : m.places) {
            const Box text = label_box(p, x, y, m.width_px);
            Cost cost;
            cost.outside = std::max(0.0, area.left - text.left) + std::max(0.0, area.top - text.top) +
                           std::max(0.0, text.bottom - area.bottom);
            const double over = std::max(0.0, text.right - area.right);
            (text.right <= reach ? cost.growth : cost.outside) += over;
            // the label with the gap to its marker (a wider figure moves it nearer)
            const Box b{std::min(text.left, x) - kClear, text.top - kClear, std::max(text.right, x) + kClear,
                        text.bottom + kClear};
            cost.hits += b.meets(bar);
            for (std::size_t k = 0; k < obstacles.markers.size(); ++k) {
                if (k == i) continue;  // its own marker
                const double mx = row.x(obstacles.markers[k].first), my = row.y(obstacles.markers[k].second);
                const double r = kMarkerPx / 2 + 1;
                cost.hits += std::isfinite(mx) && std::isfinite(my) && b.meets(Box{mx - r, my - r, mx + r, my + r});
            }
            for (const Box &o : placed) cost.hits += b.meets(o);
            for (const Step &line : obstacles.lines) cost.lines += crosses(line, row, b);
            if (!best || cost < best->first) best = {{cost, p}};
            if (cost.clear()) break;
        }
        chosen.push_back(best ? best->second : fallback);
        placed.push_back(label_box(chosen.back(), x, y, m.width_px));
        right = std::max(right, row.axis.first + row.axis.days(placed.back().right + kClear));
    }
    return chosen;
}

}  // namespace

std::vector<Place> place_marker_labels(std::span<const MarkerLabel> labels, Row &row, const Obstacles &obstacles) {
    const double plot_px = (row.axis.last - row.axis.first) * row.axis.px_per_day;
    const double max_right = row.axis.last + kMaxGrowthShare * (row.axis.last - row.axis.first);
    std::vector<Place> places;
    // a longer axis has fewer pixels per day: grow it until its end holds
    // the labels at its own scale
    for (int round = 0; round < 8; ++round) {
        double right = 0;
        places = place_once(labels, row, obstacles, max_right, right);
        if (right <= row.axis.last + 1e-9 * (row.axis.last - row.axis.first) || !(plot_px > 0)) break;
        row.axis.last = std::min(right, max_right);
        row.axis.px_per_day = plot_px / (row.axis.last - row.axis.first);
    }
    return places;
}

}  // namespace hv::core::chart
