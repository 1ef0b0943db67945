// _backtest_update_stock_daily: one booked trading day of one stock.
//
// The arithmetic is the core's (book_day).  This layer reads the prior state
// from the two tables, hands the core the lots, issues the core's refusal
// lines, and builds the new result and position tables in one step.  Tables
// laid out the standard way are read and built in memory (frames.hpp); any
// other table goes through the data-frame library's operations and comes
// back with the column types it came with.
#include "solobook.hpp"

#include <halvik/pyexpr.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cells.hpp"
#include "frames.hpp"
#include "layout.hpp"

namespace hv::solobook {

namespace L = hv::backtest::layout;

namespace {

// Python error for a failed core computation.
[[noreturn]] void raise_status(core::Status status, const std::string &message) {
    switch (status) {
        case core::Status::ok: break;
        case core::Status::overflow: raise(PyExc_OverflowError, message);
        case core::Status::not_a_number:
        case core::Status::ratio_below_one:
        case core::Status::trade_price_not_positive: raise(PyExc_ValueError, message);
    }
    raise(PyExc_SystemError, "core status without an error");
}

// ---------------------------------------------------------------------------
// the booking step
// ---------------------------------------------------------------------------

namespace prm = bt::params;
constexpr prm::Fn kFn = prm::Fn::book_day;
constexpr prm::Positions<kFn> P;

const char *const kBookDayDoc = "단일 주식의 일간기준 백테스트 결과를 업데이트하는 내부 함수";

// The lots and the prior state, read through the data-frame library.
void read_general_position(nb::handle df_position, std::vector<core::Lot> &lots) {
    const Py_ssize_t n = PyObject_Length(df_position.ptr());
    if (n < 0) throw_current();
    if (n == 0) return;
    nb::object pd = import("pandas");
    // every column read here has the table's n rows (column_cells), so that
    // each i < n below is a cell of every one of them
    auto ints = [&](const char *name) {
        nb::object values = bt::column_cells(py::item(df_position, name), n, name);
        std::vector<std::int64_t> out;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i)
            out.push_back(bt::cell_int64(PyList_GET_ITEM(values.ptr(), i), bt::CellInt::whole, name));
        return out;
    };
    std::vector<std::int64_t> qty = ints("QTY"), tp = ints("TRADE_PRICE"), hv = ints("HIST_VALUE"),
                              fee = ints("FEE");
    nb::object dates = getattr(getattr(pd, "to_datetime")(py::item(df_position, "DATE")), "to_numpy")(
        nb::arg("dtype") = "datetime64[ns]");
    nb::object ns = bt::column_cells(getattr(dates, "view")("int64"), n, "DATE");
    nb::object keep = bt::column_cells(py::item(df_position, "NOT_DELETE"), n, "NOT_DELETE");
    lots.resize((size_t) n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        core::Lot &l = lots[(size_t) i];
        l.date_ns = bt::int64_of(PyList_GET_ITEM(ns.ptr(), i));
        l.qty = qty[(size_t) i];
        l.trade_price = tp[(size_t) i];
        l.hist_value = hv[(size_t) i];
        l.fee = fee[(size_t) i];
        int t = PyObject_IsTrue(PyList_GET_ITEM(keep.ptr(), i));
        if (t < 0) throw_current();
        l.not_delete = t != 0;
    }
}

// The last row's HIGHWATERMARK is read only once the day is valued, after
// the admission lines: a failure to read it is kept in `hwm_error` and
// raised then.
core::PriorState read_general_prior(nb::handle df_result, std::optional<nb::python_error> &hwm_error) {
    core::PriorState prior;
    const Py_ssize_t n = PyObject_Length(df_result.ptr());
    if (n < 0) throw_current();
    if (n == 0) return prior;
    auto last = [&](const char *name) {
        nb::object iloc = getattr(py::item(df_result, name), "iloc");
        return bt::cell_int64(py::item(iloc, nb::int_(-1)), bt::CellInt::whole, name);
    };
    prior.has_rows = true;
    prior.cash = last("CASH");
    prior.total_value = last("TOTAL_VALUE");
    prior.profit = last("PROFIT");
    try {
        prior.highwatermark = last("HIGHWATERMARK");
    } catch (nb::python_error &e) {
        hwm_error.emplace(std::move(e));
    }
    return prior;
}

nb::object int64_array(const std::vector<std::int64_t> &v) {
    nb::list l;
    for (std::int64_t x : v) l.append(nb::int_(x));
    return getattr(import("numpy"), "array")(l, nb::arg("dtype") = "int64");
}

// astype(<the types it came with>), then SYMBOL as "string".
nb::object restore_types(nb::handle table, nb::handle dtypes) {
    nb::object out = getattr(table, "astype")(getattr(dtypes, "to_dict")());
    setitem(out, "SYMBOL", getattr(py::item(out, "SYMBOL"), "astype")("string"));
    return out;
}

// The general path of the result table, as the data-frame library does it:
// the day's row as a one-row table, concatenated, the types given back.
nb::object general_result(Call &c, nb::handle df_result, nb::handle dtypes, const core::ResultRow &r,
                          std::int64_t day) {
    nb::object pd = HV_G(c, "pd");
    nb::dict row;
    row["DATE"] = getattr(pd, "Timestamp")(bt::date_object(day));  // the day at midnight
    row["SYMBOL"] = c[P("symbol")];
    row["PRICE"] = nb::int_(r.price);
    row["ORDER"] = nb::int_(r.order);
    row["QTY"] = nb::int_(r.qty);
    row["TRADE_PRICE"] = nb::int_(r.trade_price);
    row["FEE"] = nb::int_(r.fee);
    row["TRADE_TAX"] = nb::int_(r.trade_tax);
    row["SLIPPAGE"] = nb::int_(r.slippage);
    row["CASHFLOW"] = nb::int_(r.cashflow);
    row["CASH"] = nb::int_(r.cash);
    row["POSITION"] = nb::int_(r.position);
    row["AVG_PRICE"] = nb::float_(r.avg_price);
    row["HIST_VALUE"] = nb::int_(r.hist_value);
    row["STOCK_VALUE"] = nb::int_(r.stock_value);
    row["TOTAL_VALUE"] = nb::int_(r.total_value);
    row["REAL_PROFIT"] = nb::int_(r.real_profit);
    row["UNREAL_PROFIT"] = nb::int_(r.unreal_profit);
    row["PROFIT"] = nb::int_(r.profit);
    row["HIGHWATERMARK"] = nb::int_(r.highwatermark);
    row["DRAWDOWN"] = nb::int_(r.drawdown);
    nb::object one = getattr(getattr(getattr(pd, "Series")(row), "to_frame")(), "T");
    nb::object joined = getattr(pd, "concat")(nb::make_tuple(df_result, one), nb::arg("ignore_index") = true);
    return restore_types(joined, dtypes);
}

// The general path of the position table: the rows kept (in the core's
// order), their changed cells set column by column, a buy's row added.
nb::object general_position(Call &c, nb::handle df_position, nb::handle dtypes, const core::DayBooking &b,
                            std::int64_t day) {
    nb::object pd = HV_G(c, "pd");
    std::vector<std::int64_t> taken, qty, hv, fee;
    std::vector<bool> keep;
    nb::list perm;
    std::optional<std::size_t> buy;
    for (std::size_t k = 0; k < b.lots.size(); ++k) {
        const std::ptrdiff_t src = b.lot_source[k];
        if (src < 0) {
            buy = k;
            continue;
        }
        taken.push_back((std::int64_t) src);
        qty.push_back(b.lots[k].qty);
        hv.push_back(b.lots[k].hist_value);
        fee.push_back(b.lots[k].fee);
        keep.push_back(b.lots[k].not_delete);
    }
    nb::object rows = getattr(df_position, "take")(int64_array(taken));
    setitem(rows, "QTY", int64_array(qty));
    setitem(rows, "HIST_VALUE", int64_array(hv));
    setitem(rows, "FEE", int64_array(fee));
    nb::list keep_list;
    for (bool k : keep) keep_list.append(nb::bool_(k));
    setitem(rows, "NOT_DELETE", getattr(import("numpy"), "array")(keep_list, nb::arg("dtype") = "bool"));
    if (buy) {
        const core::Lot &l = b.lots[*buy];
        nb::list values;
        values.append(getattr(pd, "Timestamp")(bt::date_object(day)));
        values.append(c[P("symbol")]);
        values.append(nb::int_(l.qty));
        values.append(nb::int_(l.trade_price));
        values.append(nb::int_(l.hist_value));
        values.append(nb::int_(l.fee));
        values.append(nb::bool_(true));
        nb::list data;
        data.append(values);
        nb::object one = getattr(pd, "DataFrame")(data, nb::arg("columns") = getattr(df_position, "columns"));
        rows = getattr(pd, "concat")(nb::make_tuple(rows, one));
        std::int64_t next = 0;
        for (std::size_t k = 0; k < b.lots.size(); ++k)
            perm.append(k == *buy ? (std::int64_t) taken.size() : next++);
        rows = getattr(rows, "take")(perm);
    }
    nb::object out = restore_types(rows, dtypes);
    return getattr(out, "reset_index")(nb::arg("drop") = true);
}

// The tick of the day's price from the module's ticksize, asked at most once
// per direction and day (a refusal that is undone books the day again).
struct Ticks {
    Call &c;
    nb::handle price;
    std::optional<std::int64_t> memo[2];
    std::optional<nb::python_error> error;

    std::int64_t operator()(std::int64_t, bool up) {
        auto &slot = memo[up ? 1 : 0];
        if (slot) return *slot;
        try {
            nb::object fn = HV_G(c, "ticksize");
            nb::object t = up ? fn(price) : fn(price, nb::arg("up") = false);
            if (!PyLong_Check(t.ptr()) && !PyIndex_Check(t.ptr()))
                raise(PyExc_TypeError,
                      std::string("ticksize()가 정수가 아닌 값을 반환함: ") + Py_TYPE(t.ptr())->tp_name);
            slot = bt::int64_of(steal(PyNumber_Index(t.ptr())));
            return *slot;
        } catch (nb::python_error &e) {
            // The core stops the day with a status; the error itself is raised
            // after the lines that came before it.
            error.emplace(std::move(e));
            throw core::pynum::ValueError("ticksize");
        }
    }
};

// A day whose arithmetic leaves 64 bits names the booking step's numeric
// arguments as the step is called with them: the day's order, price and
// initial cash, and the caller's own cost arguments (the booking step and the
// update name them alike).
[[noreturn]] void raise_day_overflow(const Call &c, const core::DayInput &in, nb::handle price) {
    raise_overflow("order=" + std::to_string(in.order) + ", price=" + repr_utf8(price) +
                   ", init_cash=" + std::to_string(in.init_cash) + ", " + prm::cost_args_text(c));
}

}  // namespace

core::DayBooking book_and_admit(Call &c, core::DayInput in, nb::handle price, nb::handle allow_loan,
                                const core::PriorState &prior, std::span<const core::Lot> lots,
                                std::string_view symbol, nb::handle logger) {
    // the line is made by the caller, once it knows that the logger takes it
    in.make_day_log = false;
    // allow_loan is read only when a trade would need a loan
    in.allow_loan = allow_loan.ptr() == Py_True;
    Ticks ticks{c, price, {}, {}};
    core::TickFn tick = [&ticks](std::int64_t p, bool up) { return ticks(p, up); };
    core::DayBooking b = core::book_day(in, prior, lots, symbol, tick);
    if (!in.allow_loan && b.status == core::Status::ok) {
        bool refused = false;
        for (const core::Event &e : b.events) refused |= e.kind == core::EventKind::not_allow_loan;
        if (refused && py::truth(allow_loan)) {
            in.allow_loan = true;
            b = core::book_day(in, prior, lots, symbol, tick);
        }
    }

    // A trade price of 0 or below stops the day before any of its lines.
    if (b.status == core::Status::trade_price_not_positive) raise_status(b.status, b.error);
    for (const core::Event &e : b.events) bt::emit_event(c, logger, e);
    if (ticks.error) {
        nb::python_error e = std::move(*ticks.error);
        throw e;
    }
    if (b.status == core::Status::overflow && b.error == core::pynum::kIntTooLarge) raise_day_overflow(c, in, price);
    if (b.status != core::Status::ok) raise_status(b.status, b.error);
    return b;
}

void log_day_line(nb::handle logger, std::int64_t day, std::string_view symbol, const core::DayBooking &b) {
    bt::log_info(logger, [&] {
        return core::day_log_line(day, symbol, b.prev_position, b.row.order, b.row.qty, b.row.position);
    });
}

namespace {

nb::object book_day(Call &c) {
    core::CostRules costs = prm::rates(kFn, c);
    prm::require_finite_rates(costs);
    nb::handle df_result = c[P("df_result")], df_position = c[P("df_position")], logger = c[P("logger")];
    nb::handle symbol = c[P("symbol")];
    const std::int64_t order = c.i64(P("order"));
    const std::int64_t price = c.i64(P("price"));
    const std::int64_t init_cash = c.i64(P("init_cash"));
    costs.slippage_tick = c.i64(P("slippage_tick"));

    // Standard tables are read in memory; anything else through the library.
    nb::object text_dtype = bt::string_dtype();
    bt::TableView rv, pv;
    const bool standard = bt::fast_tables_available() && bt::is_na_text_dtype(text_dtype) &&
                          bt::view_standard_table(df_result, L::kResult, rv) &&
                          bt::view_standard_table(df_position, L::kPosition, pv);
    core::PriorState prior;
    std::vector<core::Lot> lots;
    nb::object result_dtypes, position_dtypes;
    std::optional<nb::python_error> hwm_error;
    if (standard) {
        lots = bt::read_lots(pv);
        prior = bt::read_prior(rv);
    } else {
        result_dtypes = getattr(df_result, "dtypes");
        position_dtypes = getattr(df_position, "dtypes");
        read_general_position(df_position, lots);
        prior = read_general_prior(df_result, hwm_error);
    }
    const std::int64_t day = bt::day_of(c[P("date_dt")], bt::DateRead::fields);

    core::DayInput in;
    in.day = day;
    in.price = price;
    in.order = order;
    in.init_cash = init_cash;
    in.trade_close = c.truth(P("trade_close"));
    in.costs = costs;

    const std::string_view symbol_text = utf8_view(symbol);
    core::DayBooking b = book_and_admit(c, in, c[P("price")], c[P("allow_loan")], prior, lots, symbol_text, logger);
    if (hwm_error) {
        nb::python_error e = std::move(*hwm_error);
        throw e;
    }

    nb::object new_result, new_position;
    if (standard) {
        new_result = bt::build_result(rv, std::span(&b.row, 1), symbol, text_dtype);
        const std::vector<PyObject *> symbols =
            bt::carry_symbols(bt::text_cells(pv, L::position_col::SYMBOL), b.lot_source, symbol.ptr());
        new_position = bt::build_position(b.lots, symbols, text_dtype);
    } else {
        new_result = general_result(c, df_result, result_dtypes, b.row, day);
        new_position = general_position(c, df_position, position_dtypes, b, day);
    }
    log_day_line(logger, day, symbol_text, b);
    return nb::make_tuple(new_result, new_position);
}

}  // namespace

const FuncSpec kBookDay{"_backtest_update_stock_daily",
                        kDefLineInBody,
                        kBookDayDoc,
                        prm::params(kFn),
                        prm::kRequired[(int) kFn],
                        "tuple[pd.DataFrame, pd.DataFrame]",
                        book_day,
                        nullptr};

}  // namespace hv::solobook
