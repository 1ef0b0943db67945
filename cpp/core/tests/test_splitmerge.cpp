// Split and merge of a lot list.
#include <vector>

#include <halvik/core/booking.hpp>
#include "check.hpp"

using namespace hv::core;

namespace {
const std::int64_t A = pynum::ns_of_day(pynum::day_of_ymd(2023, 8, 1));
const std::int64_t B = pynum::ns_of_day(pynum::day_of_ymd(2023, 8, 2));
const std::int64_t C = pynum::ns_of_day(pynum::day_of_ymd(2023, 8, 3));
}  // namespace

// The value is kept, not recomputed, so after the split it need not equal quantity times price: 15
// * 2,000 is 30,000 while the lot still says 30,009.
TEST(split_scales_quantity_and_truncates_price_only) {
    const std::vector<Lot> lots = {{A, 3, 10'003, 30'009, 15, true}, {B, 1, 7, 7, 0, false}};
    SplitResult s = split_lots(5, lots);
    CHECK(s.status == Status::ok);
    // 10,003 / 5 = 2,000.6 -> 2,000; value, fee, date and flag unchanged
    CHECK(s.lots == (std::vector<Lot>{{A, 15, 2'000, 30'009, 15, true}, {B, 5, 1, 7, 0, false}}));
    CHECK(split_lots(1, lots).lots == lots);
    CHECK(split_lots(3, {}).lots.empty());
}

// Shares are carried from lot to lot until a whole new share is full, and the lot that fills it
// gives date and price. With ratio 10, A's 7 and B's 8 make one share at 120 * 10 = 1,200 with fee
// 1 + 2 = 3; the 5 left and C's 4 give the remainder 9 / 10 = 0.9.
TEST(merge_regroups_into_whole_new_shares) {
    struct Case {
        const char *what;
        std::int64_t ratio;
        std::vector<Lot> lots;
        std::vector<Lot> merged;
        std::vector<std::size_t> source;
        double remainder;
    };
    const std::vector<Case> cases = {
        // C's fee is in neither result
        {"ratio 10", 10, {{A, 7, 100, 700, 1, true}, {B, 8, 120, 960, 2, true}, {C, 4, 130, 520, 3, true}},
         {{B, 1, 1'200, 1'200, 3, true}}, {1}, 0.9},
        // two new shares from A at once; the carried share takes B's date, price and fee only
        {"ratio 3", 3, {{A, 10, 50, 500, 4, true}, {B, 2, 60, 120, 1, true}},
         {{A, 3, 150, 450, 4, true}, {B, 1, 180, 180, 1, true}}, {0, 1}, 0.0},
        {"too few shares", 10, {{A, 4, 100, 400, 1, true}, {B, 3, 100, 300, 1, true}}, {}, {}, 0.7},
        {"empty", 4, {}, {}, {}, 0.0},
        // ratio 1 keeps each lot, recomputes its value and resets its flag
        {"ratio 1", 1, {{A, 2, 50, 99, 4, false}, {B, 3, 60, 180, 1, true}},
         {{A, 2, 50, 100, 4, true}, {B, 3, 60, 180, 1, true}}, {0, 1}, 0.0},
    };
    for (const Case &c : cases) {
        check::Where w(c.what);
        MergeResult m = merge_lots(c.ratio, c.lots);
        CHECK(m.status == Status::ok);
        CHECK(m.lots == c.merged);
        // The source holds, for each merged lot, the index of the input lot that completed it.
        CHECK(m.source == c.source);
        CHECK_EQ(m.remainder, c.remainder);
    }
}

// A refusal is reported through the status, with no lots from the split and an error text from the
// merge.
TEST(ratio_below_one_is_refused) {
    const std::vector<Lot> lots = {{A, 3, 100, 300, 1, true}};
    for (std::int64_t ratio : {0, -1, -5}) {
        check::Where w(ratio);
        SplitResult s = split_lots(ratio, lots);
        CHECK(s.status == Status::ratio_below_one);
        CHECK(s.lots.empty());
        MergeResult m = merge_lots(ratio, lots);
        CHECK(m.status == Status::ratio_below_one);
        CHECK(!m.error.empty());
    }
    // The ratio is tested even when there are no lots to merge.
    CHECK(merge_lots(0, {}).status == Status::ratio_below_one);
    // The new quantity would be 4e9 * 4e12 = 1.6e22, far above the int64 limit, and is reported as
    // a status too.
    CHECK(split_lots(4'000'000'000, std::vector<Lot>{{A, 4'000'000'000'000, 1, 1, 0, true}}).status == Status::overflow);
}
