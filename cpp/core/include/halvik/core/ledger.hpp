// The booking state of one stock carried from day to day in memory.
//
// An update that books many days in one go has no use for the tables of the
// days in between: it keeps what the next day reads (the last result row and
// the lots held) and the rows booked so far, and builds its tables once at
// the end.  Each day is still booked by book_day(); the ledger only carries
// its outcome over to the next day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <halvik/core/booking.hpp>

namespace hv::core {

// What the next day reads of a booked row.
inline PriorState prior_of(const ResultRow &row) noexcept {
    return PriorState{true, row.cash, row.total_value, row.profit, row.highwatermark};
}

// The row a result table starts at, from its DATE column in nanoseconds: the
// first row of its earliest date, a missing date (NaT, the least int64)
// counting as later than any; row 0 when every date is missing.  It is the
// first row of the table sorted stably by DATE, missing dates last.
inline std::size_t first_row_in_date_order(std::span<const std::int64_t> date_ns) noexcept {
    constexpr std::int64_t nat = std::numeric_limits<std::int64_t>::min();
    std::size_t first = 0;
    bool dated = false;
    for (std::size_t i = 0; i < date_ns.size(); ++i) {
        if (date_ns[i] == nat || (dated && date_ns[i] >= date_ns[first])) continue;
        first = i;
        dated = true;
    }
    return first;
}

struct Ledger {
    PriorState prior;            // the last row (of the table it started from, then of the rows booked)
    std::vector<Lot> lots;       // the position rows held, in row order
    std::vector<ResultRow> rows; // the rows booked so far, in date order

    // Takes a day's successful booking as the state for the next day.
    void commit(DayBooking &&b) {
        prior = prior_of(b.row);
        lots = std::move(b.lots);
        rows.push_back(b.row);
    }
};

}  // namespace hv::core
