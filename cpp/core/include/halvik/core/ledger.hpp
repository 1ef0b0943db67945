// The booking state of one stock carried from day to day in memory.
//
// An update that books many days in one go has no use for the tables of the
// days in between: it keeps what the next day reads (the last result row and
// the lots held) and the rows booked so far, and builds its tables once at
// the end.  Each day is still booked by book_day(); the ledger only carries
// its outcome over to the next day.
#pragma once

#include <vector>

#include <halvik/core/booking.hpp>

namespace hv::core {

// What the next day reads of a booked row.
inline PriorState prior_of(const ResultRow &row) noexcept {
    return PriorState{true, row.cash, row.total_value, row.profit, row.highwatermark};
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
