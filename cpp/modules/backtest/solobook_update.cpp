// backtest_update_stock_daily: extends a single-stock backtest up to a day.
//
// One price query from the last booked day to the requested day, then one
// booking per fetched trading day, in date order, by the booking function
// that the module namespace holds at that moment.  While that is the
// module's own, the days are booked in memory and the tables built once
// (InMemoryDays); any other function is called per day with real tables.
// The initial cash, the last booked day and the price answer are read in
// memory too when their tables are laid out the usual way.  A run that asks
// for held tables (held.hpp) gets them back from the in-memory pass.
#include "solobook.hpp"

#include <halvik/core/ledger.hpp>
#include <halvik/core/messages.hpp>
#include <halvik/pyexpr.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include "cells.hpp"
#include "frames.hpp"
#include "helptext.hpp"
#include "layout.hpp"
#include "run_prices.hpp"

namespace hv::solobook {

namespace L = hv::backtest::layout;

namespace {

namespace prm = bt::params;
constexpr prm::Fn kFn = prm::Fn::solo_update;
constexpr prm::Positions<kFn> P;

const char *const kUpdateDoc = prm::help_text(
    kFn,
    "단일 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수\n"
    "\n",
    "    :return tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]: "
    "백테스트 결과 데이터프레임과 포지션 정보 데이터프레임 (return_logger가 True이면 로거 포함)\n"
    "\n"
    HV_HELP_EXAMPLE_MD
    "    import halvik as hv\n"
    "\n"
    "    df_result, df_position = hv.backtest_update_stock_daily(\"005930\", 1, \"20230102\")\n"
    "    df_result, df_position = hv.backtest_update_stock_daily(\n"
    "        \"005930\", -1, \"20230111\", df_result=df_result, df_position=df_position\n"
    "    )\n"
    "    ```\n"
    "    ");

std::string strftime_day(nb::handle date) {
    return utf8(getattr(date, "strftime")("%Y-%m-%d"));
}

nb::object with_logger(Call &c, nb::object a, nb::object b, nb::handle logger) {
    if (c.truth(P("return_logger"))) return nb::make_tuple(a, b, logger);
    return nb::make_tuple(a, b);
}

// The calendar date of the latest DATE of a result table with rows (`rv`: its
// view as a standard table, or null).
nb::object latest_day(nb::handle df_result, const bt::TableView *rv) {
    if (const bt::held::Result *r = bt::held::result_of(df_result.ptr())) {
        const std::int64_t latest = r->rows->latest_date(r->n);
        if (latest != INT64_MIN) return bt::date_object(core::pynum::day_of_ns(latest));
        return getattr(getattr(py::item(bt::real_table(df_result), "DATE"), "max")(), "date")();
    }
    if (rv) {  // i < nrows, the rows of each column of the view
        const bt::ColumnView &dates = rv->cols[L::result_col::DATE];
        std::int64_t best = INT64_MIN;
        for (Py_ssize_t i = 0; i < rv->nrows; ++i) best = std::max(best, dates.i64(i));
        if (best != INT64_MIN) return bt::date_object(core::pynum::day_of_ns(best));
    }
    return getattr(getattr(py::item(bt::real_table(df_result), "DATE"), "max")(), "date")();
}

// The fetched days: date, closing price and change type of each row.
struct Fetched {
    std::vector<std::int64_t> day;      // days since 1970-01-01
    std::vector<nb::object> price;      // plain ints
    std::vector<std::int64_t> chg_type; // 1, 4, 6, 8 where the row says so, else its code or 0
};

std::vector<std::int64_t> row_days(nb::handle df_close) {
    nb::object dates = py::item(df_close, "DATE");
    nb::object dtype = getattr(dates, "dtype");
    nb::object ns_dtype = getattr(import("numpy"), "dtype")("datetime64[ns]");
    std::vector<std::int64_t> days;
    int same = PyObject_RichCompareBool(dtype.ptr(), ns_dtype.ptr(), Py_EQ);
    if (same < 0) throw_current();
    if (same) {  // each i below < the size of the list it reads
        nb::object ns = py::tolist(getattr(getattr(dates, "to_numpy")(), "view")("int64"));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ns.ptr()); ++i)
            days.push_back(core::pynum::day_of_ns(bt::int64_of(PyList_GET_ITEM(ns.ptr(), i))));
        return days;
    }
    nb::object values = py::tolist(dates);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i)
        days.push_back(
            bt::day_of(getattr(nb::handle(PyList_GET_ITEM(values.ptr(), i)), "date")(), bt::DateRead::fields));
    return days;
}

std::int64_t chg_code(PyObject *v) {
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (x == -1 && PyErr_Occurred()) throw_current();
        return overflow ? 0 : (std::int64_t) x;
    }
    for (std::int64_t code : {1, 6, 4, 8}) {
        int eq = PyObject_RichCompareBool(v, nb::int_(code).ptr(), Py_EQ);
        if (eq < 0) throw_current();
        if (eq) return code;
    }
    return 0;
}

Fetched read_fetched(nb::handle df_close, bool use_notadj, std::optional<std::int64_t> after_day) {
    Fetched f;
    // the usual answer (those columns of those types) is read in memory
    bt::TableView v;
    if (bt::view_columns(df_close, use_notadj ? std::span(L::kPricesNotAdj) : std::span(L::kPrices), v)) {
        namespace pc = L::prices_col;
        for (Py_ssize_t i = 0; i < v.nrows; ++i) {  // every column read has nrows rows
            const std::int64_t day = core::pynum::day_of_ns(v.cols[pc::DATE].i64(i));
            if (after_day && day <= *after_day) continue;
            f.day.push_back(day);
            f.price.push_back(steal(PyLong_FromLongLong(v.cols[pc::CLOSE].i64(i))));
            f.chg_type.push_back(v.cols[pc::CHG_TYPE].i64(i));
        }
        return f;
    }
    // the prices and change types of the days' rows: as many as the days
    std::vector<std::int64_t> days = row_days(df_close);
    const char *close = use_notadj ? "CLOSE_NOTADJ" : "CLOSE";
    nb::object prices = bt::column_cells(py::item(df_close, close), (Py_ssize_t) days.size(), close);
    nb::object chg = bt::column_cells(py::item(df_close, "CHG_TYPE"), (Py_ssize_t) days.size(), "CHG_TYPE");
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (after_day && days[i] <= *after_day) continue;
        f.day.push_back(days[i]);
        f.price.push_back(steal(PyNumber_Long(PyList_GET_ITEM(prices.ptr(), (Py_ssize_t) i))));
        f.chg_type.push_back(chg_code(PyList_GET_ITEM(chg.ptr(), (Py_ssize_t) i)));
    }
    return f;
}

// The same of the rows of a run's prices that the query asks for.
Fetched fetched_rows(const bt::run_prices::Rows &rows, bool use_notadj, std::optional<std::int64_t> after_day) {
    Fetched f;
    const bt::run_prices::Series &s = *rows.series;
    const std::vector<std::int64_t> &close = use_notadj ? s.close_notadj : s.close;
    for (std::size_t i = rows.lo; i < rows.hi; ++i) {  // hi <= the rows of every array of the series
        const std::int64_t day = core::pynum::day_of_ns(s.date_ns[i]);
        if (after_day && day <= *after_day) continue;
        f.day.push_back(day);
        f.price.push_back(steal(PyLong_FromLongLong(close[i])));
        f.chg_type.push_back(s.chg_type[i]);
    }
    return f;
}

// The booking step's arguments, all by keyword: its leading ones as this
// update names them, then those it receives from its caller (Pass::yes), in
// the table's order.
using BookingArgs = prm::Passed<prm::Fn::book_day>;
constexpr std::string_view kBookingHead[] = {"symbol", "order", "date_dt", "price", "df_result", "df_position"};
constexpr int kBookingHeadCount = (int) std::size(kBookingHead);
constexpr int kBookingArgs = kBookingHeadCount + BookingArgs::kCount;

// Every parameter of the step is passed, each once.
consteval bool booking_call_complete() {
    for (std::string_view name : kBookingHead) {
        const int k = prm::find(prm::Fn::book_day, name);
        if (k < 0 || prm::row(prm::Fn::book_day, k).pass == prm::Pass::yes) return false;
    }
    return kBookingArgs == prm::count(prm::Fn::book_day);
}
static_assert(booking_call_complete());

PyObject *booking_kwnames() {
    static PyObject *names = [] {
        PyObject *t = PyTuple_New(kBookingArgs);
        int i = 0;
        auto put = [&](std::string_view name) {
            PyTuple_SET_ITEM(t, i++, PyUnicode_InternFromString(std::string(name).c_str()));
        };
        for (std::string_view name : kBookingHead) put(name);
        for (std::string_view name : BookingArgs::kNames) put(name);
        return t;
    }();
    return names;
}

// The booking step's own function, as the module bound it.
bool is_own_booking(Call &c, nb::handle fn) {
    return function_spec(fn.ptr()) == &kBookDay && function_globals(fn.ptr()) == c.globals;
}

// Whether the namespace holds the module's own booking step now (a missing
// name is no failure here: the day's own lookup reports it).
bool own_booking_bound(Call &c) {
    PyObject *fn = PyDict_GetItemWithError(c.globals, HV_STR("_backtest_update_stock_daily"));
    if (!fn && PyErr_Occurred()) throw_current();
    return fn && is_own_booking(c, fn);
}

// The days of one update booked in memory.  While the booking function in the
// module's namespace is the module's own, the tables of the days in between
// are seen by nobody: each day is booked exactly as the booking step books
// it (same core booking, same lines in the same order, same errors), but on
// a ledger, and the two tables are built once from it.  Tables that the step
// would not read in memory, and arguments that it would refuse, leave the
// pass off: every day is then booked through the function.
//
// Nor are the working copies of the caller's tables seen by anybody while
// the pass lasts: the pass reads the caller's tables where the copies would
// be made (the booking state, and the rows of the result table straight into
// the table it builds) and makes no copy.  A function that takes over in the
// middle gets the tables so far; before the first day, copies made then.
//
// Asked for held tables (held.hpp), the pass hands back the rows and lots it
// booked as held tables instead of building pandas tables: the rows of a
// held result table are continued where they are held, those of a pandas
// table copied into a new store where its copy would be made.
class InMemoryDays {
public:
    bool on = false;

    // `days`: the number of days to book; `held`: hand back held tables.
    InMemoryDays(Call &c, nb::handle df_result, nb::handle df_position, nb::handle init_cash, std::size_t days,
                 bool held)
        : c_(c) {
        if (!PyLong_CheckExact(init_cash.ptr()) || !fits_int64(init_cash) || !fits_int64(c[P("slippage_tick")]) ||
            !bt::fast_tables_available())
            return;
        text_dtype_ = bt::string_dtype();
        bt::TableView rv, pv;
        if (!bt::is_na_text_dtype(text_dtype_) || !bt::view_standard_table(df_result, L::kResult, rv) ||
            !bt::view_standard_table(df_position, L::kPosition, pv))
            return;
        ledger_.prior = bt::read_prior(rv);
        ledger_.lots = bt::read_lots(pv);
        for (PyObject *s : bt::text_cells(pv, L::position_col::SYMBOL)) held_symbols_.push_back(nb::borrow(s));
        symbols_.assign(held_symbols_.size(), nullptr);
        for (std::size_t k = 0; k < held_symbols_.size(); ++k) symbols_[k] = held_symbols_[k].ptr();
        head_rows_ = rv.nrows;
        days_ = days;
        if (held) {
            if (const bt::held::Result *r = bt::held::result_of(df_result.ptr())) {
                held_base_ = *r;
            } else {
                held_base_.rows = bt::rows_of(rv);
                held_base_.n = (std::size_t) rv.nrows;
            }
        } else {
            result_.emplace(L::kResult, head_rows_ + (Py_ssize_t) days);
            bt::put_result_head(*result_, rv);
        }
        base_.init_cash = bt::int64_of(init_cash);
        base_.costs = prm::rates(kFn, c);
        base_.costs.slippage_tick = bt::int64_of(c[P("slippage_tick")]);
        caller_result_ = nb::borrow(df_result);
        caller_position_ = nb::borrow(df_position);
        on = true;
    }

    // One day, as a call of the booking function `fn` books it; a failure
    // carries that function's traceback entry.
    void book(nb::handle fn, std::int64_t day, nb::handle price, const core::LoopDay &plan, nb::handle symbol,
              std::string_view symbol_text, nb::handle logger) {
        try {
            core::DayInput in = base_;
            in.day = day;
            // read as the step's binding reads its argument: a price beyond
            // 64 bits (an answer of float columns) fails with its message
            in.price = int64_arg(price, "price");
            in.order = plan.order;
            in.trade_close = plan.trade_close;
            core::DayBooking b = book_and_admit(c_, in, price, c_[P("allow_loan")], ledger_.prior, ledger_.lots,
                                                symbol_text, logger);
            symbols_ = bt::carry_symbols(symbols_, b.lot_source, symbol.ptr());
            log_day_line(logger, day, symbol_text, b);
            ledger_.commit(std::move(b));
        } catch (...) {
            fail_as(fn.ptr());
        }
    }

    // The tables after the days booked so far (copies of the caller's tables
    // when none was).
    void finish(nb::object &df_result, nb::object &df_position, nb::handle symbol) {
        on = false;
        const std::span<const core::ResultRow> rows = ledger_.rows;
        if (rows.empty()) {
            df_result = getattr(bt::real_table(caller_result_), "copy")();
            df_position = getattr(bt::real_table(caller_position_), "copy")();
        } else if (rows.size() == days_ && held_base_.rows) {
            std::shared_ptr<bt::held::ResultRows> store = bt::continue_rows(held_base_);
            for (const core::ResultRow &row : rows) store->append(row, symbol.ptr());
            df_result = bt::held::hold(bt::held::Result{store, held_base_.n + rows.size(), text_dtype_, nullptr});
            bt::held::Position p{ledger_.lots, {}, text_dtype_};
            for (PyObject *s : symbols_) p.symbols.push_back(nb::borrow(s));  // one per lot
            df_position = bt::held::hold(std::move(p));
        } else if (rows.size() == days_) {
            bt::put_result_rows(*result_, head_rows_, rows, symbol);
            df_result = result_->finish(text_dtype_);
            df_position = bt::build_position(ledger_.lots, symbols_, text_dtype_);
        } else {  // a part of the days: the rows copied so far, then the days'
            bt::TableView head;
            if (held_base_.rows) {
                bt::view_rows(held_base_, head);
            } else {
                head.nrows = head_rows_;
                for (int col = 0; col < (int) L::kResultColumns; ++col) head.cols.push_back(result_->column(col));
            }
            df_result = bt::build_result(head, rows, symbol, text_dtype_);
            df_position = bt::build_position(ledger_.lots, symbols_, text_dtype_);
        }
        result_.reset();
        held_base_ = {};
        symbols_.clear();
        held_symbols_.clear();
    }

private:
    static bool fits_int64(nb::handle v) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (PyErr_Occurred()) throw_current();
        return overflow == 0;
    }

    Call &c_;
    nb::object caller_result_, caller_position_;
    std::optional<bt::TableBuilder> result_;  // the rows of the caller's result table, room for the days
    bt::held::Result held_base_;              // asked for held tables: the rows so far, held
    Py_ssize_t head_rows_ = 0;
    std::size_t days_ = 0;
    nb::object text_dtype_;
    core::Ledger ledger_;
    std::vector<nb::object> held_symbols_;  // SYMBOL of the caller's position rows
    std::vector<PyObject *> symbols_;  // SYMBOL of each lot held (borrowed: held_symbols_ or `symbol`)
    core::DayInput base_;
};

nb::object update(Call &c) {
    const bool held = bt::held::taken();  // asked for held tables back (by one of the package's runs)
    prm::require_finite_rates(prm::rates(kFn, c));
    nb::handle symbol = c[P("symbol")];
    const std::int64_t order = c.i64(P("order"));

    // 1. logger
    nb::object logger = nb::borrow(c[P("logger")]);
    if (logger.is_none()) logger = HV_G(c, "get_logger")(c[P("logname")], c[P("logpath")], c[P("loglevel")]);
    // 2. requested day
    nb::object date_dt = HV_G(c, "_date2dt")(c[P("date")]);
    // 3. result table and initial cash (a standard table read in memory)
    nb::object df_result = nb::borrow(c[P("df_result")]);
    nb::object init_cash = nb::borrow(c[P("init_cash")]);
    std::optional<bt::TableView> rv;
    if (df_result.is_none()) {
        df_result = getattr(HV_G(c, "EMPTY_DF_RESULT"), "copy")();
    } else if (bt::table_rows(df_result) > 0) {
        if (!bt::view_standard_table(df_result, L::kResult, rv.emplace())) rv.reset();
        init_cash = bt::initial_cash(c, df_result, rv ? &*rv : nullptr);
        if (!init_cash.is_none() && !PyLong_CheckExact(init_cash.ptr()))
            raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "int", Py_TYPE(init_cash.ptr())->tp_name);
    }
    // 4. last booked day
    const bool has_rows = bt::table_rows(df_result) > 0;
    nb::object dt_last_result = nb::none();
    if (has_rows) {
        dt_last_result = latest_day(df_result, rv ? &*rv : nullptr);
        int past = PyObject_RichCompareBool(dt_last_result.ptr(), date_dt.ptr(), Py_GE);
        if (past < 0) throw_current();
        if (past) raise(PyExc_ValueError, "date 값이 과거임");
    }
    // 5. stock code
    nb::object stock_symbols = HV_G(c, "_get_stock_symbols")();
    int known = PySequence_Contains(stock_symbols.ptr(), symbol.ptr());
    if (known < 0) throw_current();
    if (!known) {
        nb::object text = steal(PyUnicode_Concat(nb::str(core::kInvalidSymbolText).ptr(), symbol.ptr()));
        getattr(HV_G(c, "warnings"), "warn")(text, HV_G(c, "HalvikInvalidSymbol"));
        const std::string day = strftime_day(date_dt);
        const std::string line = "[" + day + "] <HalvikInvalidSymbol> ";
        getattr(logger, "warning")(steal(PyUnicode_Concat(nb::str(line.c_str()).ptr(), text.ptr())));
        nb::object copy = HV_G(c, "copy");
        return with_logger(c, copy(bt::real_table(df_result)), copy(bt::real_table(c[P("df_position")])), logger);
    }
    // 6. position table.  Without one, a result table that still holds
    // shares would silently lose them.
    nb::object df_position = nb::borrow(c[P("df_position")]);
    if (df_position.is_none()) {
        if (has_rows) {
            nb::object last =
                py::item(getattr(py::item(bt::real_table(df_result), "POSITION"), "iloc"), nb::int_(-1));
            const std::int64_t held = bt::cell_int64(last, bt::CellInt::whole, "POSITION");
            if (held != 0)
                raise(PyExc_ValueError,
                      "df_position 인수 오류: df_result의 보유수량이 0이 아니므로 df_position이 필요함 (POSITION: " +
                          std::to_string(held) + ")");
        }
        df_position = getattr(HV_G(c, "EMPTY_DF_POSITION"), "copy")();
    }
    // 7. the price query (within a run, answered from the run's prices: run_prices.hpp)
    bt::run_prices::Answer df_close =
        bt::run_prices::answer(c, symbol, has_rows ? dt_last_result : date_dt, date_dt, /*want_rows=*/true);
    std::optional<std::int64_t> after;
    if (has_rows) after = bt::day_of(dt_last_result, bt::DateRead::fields);
    Fetched days = df_close.rows ? fetched_rows(*df_close.rows, c.truth(P("use_notadj")), after)
                                 : read_fetched(df_close.table, c.truth(P("use_notadj")), after);
    // 8. nothing left to book
    const std::size_t n = days.day.size();
    if (n == 0) raise(PyExc_ValueError, "해당 날짜의 주식 가격이 존재하지 않음");

    const std::int64_t requested_day = bt::day_of(date_dt, bt::DateRead::fields);
    const std::string_view symbol_text = utf8_view(symbol);
    // An order for a day without trading is booked on no day: say so.
    std::vector<std::int64_t> row_ns;
    row_ns.reserve(n);
    for (std::int64_t d : days.day) row_ns.push_back(core::pynum::ns_of_day(d));
    if (auto e = core::check_order_day(order, requested_day, row_ns, symbol_text)) bt::emit_event(c, logger, *e);

    // 9. one booking per day: in memory while the module's own booking step
    // books (see InMemoryDays), else on working copies of the tables
    rv.reset();
    const bool trade_close = c.truth(P("trade_close"));
    std::optional<InMemoryDays> pass;
    if (own_booking_bound(c)) pass.emplace(c, df_result, df_position, init_cash, n, held);
    nb::object df_result_updated, df_position_updated;
    if (!pass || !pass->on) {
        df_result_updated = getattr(bt::real_table(df_result), "copy")();
        df_position_updated = getattr(bt::real_table(df_position), "copy")();
    }
    // what the booking step receives besides the day's own arguments
    BookingArgs passed = BookingArgs::from<kFn>(c);
    passed[BookingArgs::index("init_cash")] = init_cash;
    passed[BookingArgs::index("logger")] = logger;
    // i < n: day, price and chg_type hold one entry per fetched day (pushed
    // together), row_ns one per day too
    for (std::size_t i = 0; i < n; ++i) {
        const core::LoopDay plan =
            core::plan_loop_day(requested_day, row_ns[i], days.chg_type[i], order, trade_close, i + 1 == n, symbol_text);
        if (plan.event) bt::emit_event(c, logger, *plan.event);
        nb::object fn = HV_G(c, "_backtest_update_stock_daily");
        if (pass && pass->on && is_own_booking(c, fn)) {
            pass->book(fn, days.day[i], days.price[i], plan, symbol, symbol_text, logger);
            continue;
        }
        // Someone else books from here on: hand over the tables so far.
        if (pass && pass->on) pass->finish(df_result_updated, df_position_updated, symbol);
        nb::object order_i = plan.order == order ? nb::borrow(c[P("order")]) : nb::int_(plan.order);
        nb::object date_i = bt::date_object(days.day[i]);
        passed[BookingArgs::index("trade_close")] = plan.trade_close ? Py_True : Py_False;
        PyObject *args[1 + kBookingArgs] = {nullptr,
                                            symbol.ptr(),
                                            order_i.ptr(),
                                            date_i.ptr(),
                                            days.price[i].ptr(),
                                            df_result_updated.ptr(),
                                            df_position_updated.ptr()};
        for (int k = 0; k < BookingArgs::kCount; ++k) args[1 + kBookingHeadCount + k] = passed[k].ptr();
        nb::object booked = steal(PyObject_Vectorcall(fn.ptr(), args + 1, PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                      booking_kwnames()));
        std::vector<nb::object> pair = unpack(booked, 2);
        df_result_updated = pair[0];
        df_position_updated = pair[1];
    }
    if (pass && pass->on) pass->finish(df_result_updated, df_position_updated, symbol);
    return with_logger(c, df_result_updated, df_position_updated, logger);
}

}  // namespace

const FuncSpec kUpdate{"backtest_update_stock_daily",
                      kDefLineInBody,
                      kUpdateDoc,
                      prm::params(kFn),
                      prm::kRequired[(int) kFn],
                      "tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]",
                      update,
                      prm::defaults_of<kFn>};

}  // namespace hv::solobook
