#include "frames.hpp"

#include <halvik/core/ledger.hpp>
#include <halvik/pyexpr.hpp>

#include <cstddef>
#include <cstring>
#include <iterator>

namespace hv::backtest {

namespace {

tables::Type type_of(layout::Kind k) {
    switch (k) {
        case layout::Kind::date: return tables::Type::date_ns;
        case layout::Kind::text: return tables::Type::text;
        case layout::Kind::int64: return tables::Type::int64;
        case layout::Kind::float64: return tables::Type::float64;
        case layout::Kind::flag: return tables::Type::boolean;
    }
    return tables::Type::object;
}

// What the route makes and reads: both layouts, with 0, 1 and more rows;
// result tables also with SYMBOL as pandas makes a column of str objects
// (the fill-in and the totals make them so).
tables::Shape shape_of(const char *what, std::span<const layout::Column> cols, bool text_as_objects) {
    tables::Shape s{what, {}, {0, 1, 3}, text_as_objects, true, {}};
    for (const layout::Column &c : cols) s.columns.emplace_back(c.name, type_of(c.kind));
    return s;
}

std::vector<tables::Shape> frames_shapes() {
    return {shape_of("result table", layout::kResult, true), shape_of("position table", layout::kPosition, false)};
}

tables::Route &frames_route() {
    static tables::Route &r = tables::route("frames", frames_shapes);
    return r;
}

// The layout as the tables library makes it, once per layout.
const tables::Layout &made_layout(std::span<const layout::Column> cols) {
    static std::vector<std::pair<const layout::Column *, const tables::Layout *>> *cache =
        new std::vector<std::pair<const layout::Column *, const tables::Layout *>>;
    for (const auto &[key, made] : *cache)
        if (key == cols.data()) return *made;
    std::vector<tables::Layout::Column> columns;
    for (const layout::Column &c : cols) columns.push_back({nb::str(c.name), type_of(c.kind)});
    cache->emplace_back(cols.data(), new tables::Layout(std::move(columns)));
    return *cache->back().second;
}

}  // namespace

bool fast_tables_available() { return frames_route().on(); }

void show_fast_tables(Body &b) { frames_route().show(b.dict); }

nb::object string_dtype() { return tables::string_dtype(); }

bool is_na_text_dtype(nb::handle dtype) { return tables::is_na_text_dtype(dtype); }

bool is_text_dtype(nb::handle dtype) { return tables::is_text_dtype(dtype); }

nb::object objects_text_dtype(Py_ssize_t nrows) { return tables::objects_text_dtype(nrows); }

nb::object joined_text_dtype(nb::handle own) { return tables::joined_text_dtype(own); }

bool numbered_from_zero(nb::handle df) {
    if (held::is_held(df.ptr())) {
        PyObject *made = held::made(df.ptr());
        if (made && !held::vouched(df.ptr())) return tables::rows_numbered_from_zero(made);
        return true;  // (a vouched table's are: vouch_unchanged)
    }
    return tables::rows_numbered_from_zero(df);
}

namespace {

// Are the columns read of the layout's types?  Text columns: the "string"
// type or objects, and plain text only; anything else is converted by the
// general path.
bool of_layout_types(std::span<const layout::Column> layout, TableView &out) {
    for (std::size_t c = 0; c < layout.size(); ++c) {
        ColumnView &cv = out.cols[c];
        using T = tables::Type;
        const T want = type_of(layout[c].kind);
        if (want != T::text) {
            if (cv.type != want) return false;
            continue;
        }
        if (cv.type != T::text && cv.type != T::object) return false;
        cv.type = T::text;
        for (Py_ssize_t i = 0; i < out.nrows; ++i) {  // out.cols: one per layout column, each of nrows rows
            PyObject *v = cv.obj(i);
            if (!PyUnicode_CheckExact(v) && !tables::is_na(v)) return false;
        }
    }
    return true;
}

std::vector<const char *> names_of(std::span<const layout::Column> layout) {
    std::vector<const char *> names;
    for (const layout::Column &c : layout) names.push_back(c.name);
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// Held tables read as views
// ---------------------------------------------------------------------------

namespace {

// Where each result column's value stands in a core::ResultRow (SYMBOL: held
// beside the rows).
constexpr std::size_t kNoField = ~std::size_t{0};
constexpr std::size_t kResultField[] = {
    offsetof(core::ResultRow, date_ns),     kNoField,
    offsetof(core::ResultRow, price),       offsetof(core::ResultRow, order),
    offsetof(core::ResultRow, qty),         offsetof(core::ResultRow, trade_price),
    offsetof(core::ResultRow, position),    offsetof(core::ResultRow, avg_price),
    offsetof(core::ResultRow, fee),         offsetof(core::ResultRow, trade_tax),
    offsetof(core::ResultRow, slippage),    offsetof(core::ResultRow, cashflow),
    offsetof(core::ResultRow, cash),        offsetof(core::ResultRow, hist_value),
    offsetof(core::ResultRow, stock_value), offsetof(core::ResultRow, total_value),
    offsetof(core::ResultRow, real_profit), offsetof(core::ResultRow, unreal_profit),
    offsetof(core::ResultRow, profit),      offsetof(core::ResultRow, highwatermark),
    offsetof(core::ResultRow, drawdown),
};
static_assert(std::size(kResultField) == layout::kResultColumns);
// (each field an 8-byte value: field_data(kResultField[c] / 8) of a store is column c)
static_assert(sizeof(core::ResultRow) == 8 * held::ResultRows::kFields);

constexpr std::size_t kPositionField[] = {
    offsetof(core::Lot, date_ns), kNoField, offsetof(core::Lot, qty), offsetof(core::Lot, trade_price),
    offsetof(core::Lot, hist_value), offsetof(core::Lot, fee), offsetof(core::Lot, not_delete),
};
static_assert(std::size(kPositionField) == layout::kPositionColumns);
// A held position's SYMBOL cells are read as an array of pointers.
static_assert(sizeof(nb::object) == sizeof(PyObject *));

// The columns of the held table `h` as arrays over its rows (or lots): one
// per layout column (field has one per column), each of n rows, the arrays
// holding n rows (and symbols n entries) while the view is read.
template <class Row>
void view_fields(std::span<const layout::Column> cols, const std::size_t *field, const Row *rows,
                 PyObject *const *symbols, Py_ssize_t n, TableView &out) {
    out.nrows = n;
    out.cols.clear();
    for (std::size_t c = 0; c < cols.size(); ++c) {
        ColumnView cv;
        cv.type = type_of(cols[c].kind);
        if (n == 0) {  // nothing to read (an empty store's arrays may be null)
            cv.base = nullptr;
            cv.stride = 0;
        } else if (field[c] == kNoField) {
            cv.base = reinterpret_cast<const char *>(symbols);
            cv.stride = sizeof(PyObject *);
        } else {
            cv.base = reinterpret_cast<const char *>(rows) + field[c];
            cv.stride = sizeof(Row);
        }
        out.cols.push_back(cv);
    }
}

bool view_held(nb::handle h, std::span<const layout::Column> layout, TableView &out) {
    if (layout.data() == layout::kResult) {
        const held::Result *r = held::result_of(h.ptr());
        if (!r) return false;
        view_rows(*r, out);
    } else if (layout.data() == layout::kPosition) {
        const held::Position *p = held::position_of(h.ptr());
        if (!p) return false;
        view_fields(layout, kPositionField, p->lots.data(),
                    reinterpret_cast<PyObject *const *>(p->symbols.data()), (Py_ssize_t) p->lots.size(), out);
    } else {
        return false;
    }
    out.held.push_back(nb::borrow(h));  // the rows live while the view does
    return true;
}

}  // namespace

void view_rows(const held::Result &r, TableView &out) {
    // the store's rows field by field: each column an array of its own
    const Py_ssize_t n = (Py_ssize_t) r.n;
    out.nrows = n;
    out.cols.clear();
    for (std::size_t c = 0; c < layout::kResultColumns; ++c) {
        ColumnView cv;
        cv.type = type_of(layout::kResult[c].kind);
        if (n == 0) {  // nothing to read (an empty store's arrays may be null)
            cv.base = nullptr;
            cv.stride = 0;
        } else if (kResultField[c] == kNoField) {
            cv.base = reinterpret_cast<const char *>(r.rows->symbol_data());
            cv.stride = sizeof(PyObject *);
        } else {
            cv.base = reinterpret_cast<const char *>(r.rows->field_data(kResultField[c] / 8));
            cv.stride = 8;
        }
        out.cols.push_back(cv);
    }
}

bool view_standard_table(nb::handle df, std::span<const layout::Column> layout, TableView &out) {
    if (held::is_held(df.ptr())) {
        PyObject *made = held::made(df.ptr());
        if (made && !held::vouched(df.ptr())) return view_standard_table(made, layout, out);
        return fast_tables_available() && view_held(df, layout, out);
    }
    return fast_tables_available() && tables::read_table(df, names_of(layout), out) && of_layout_types(layout, out);
}

bool view_columns(nb::handle df, std::span<const layout::Column> wanted, TableView &out) {
    if (!fast_tables_available() || !tables::read_columns(df, names_of(wanted), out)) return false;
    // dates of microseconds (pandas 3's query tables) read as nanoseconds
    for (std::size_t c = 0; c < wanted.size(); ++c)
        if (wanted[c].kind == layout::Kind::date && !tables::dates_as_ns(out, c)) return false;
    return of_layout_types(wanted, out);
}

TableBuilder::TableBuilder(std::span<const layout::Column> layout, Py_ssize_t nrows)
    : maker_(made_layout(layout), nrows) {}

// ---------------------------------------------------------------------------
// The booking state in standard tables
// ---------------------------------------------------------------------------

namespace {

namespace rc = layout::result_col;
namespace pc = layout::position_col;

std::int64_t result_int(const core::ResultRow &row, int c) {
    switch (c) {
        case rc::DATE: return row.date_ns;
        case rc::PRICE: return row.price;
        case rc::ORDER: return row.order;
        case rc::QTY: return row.qty;
        case rc::TRADE_PRICE: return row.trade_price;
        case rc::POSITION: return row.position;
        case rc::FEE: return row.fee;
        case rc::TRADE_TAX: return row.trade_tax;
        case rc::SLIPPAGE: return row.slippage;
        case rc::CASHFLOW: return row.cashflow;
        case rc::CASH: return row.cash;
        case rc::HIST_VALUE: return row.hist_value;
        case rc::STOCK_VALUE: return row.stock_value;
        case rc::TOTAL_VALUE: return row.total_value;
        case rc::REAL_PROFIT: return row.real_profit;
        case rc::UNREAL_PROFIT: return row.unreal_profit;
        case rc::PROFIT: return row.profit;
        case rc::HIGHWATERMARK: return row.highwatermark;
        case rc::DRAWDOWN: return row.drawdown;
        default: return 0;
    }
}

}  // namespace

// The views that these read are standard tables: every column of the layout
// read (cols by layout column number), each of nrows rows (tables::read_table).

std::vector<core::Lot> read_lots(const TableView &pv) {
    std::vector<core::Lot> lots((size_t) pv.nrows);
    for (Py_ssize_t i = 0; i < pv.nrows; ++i) {
        core::Lot &l = lots[(size_t) i];
        l.date_ns = pv.cols[pc::DATE].i64(i);
        l.qty = pv.cols[pc::QTY].i64(i);
        l.trade_price = pv.cols[pc::TRADE_PRICE].i64(i);
        l.hist_value = pv.cols[pc::HIST_VALUE].i64(i);
        l.fee = pv.cols[pc::FEE].i64(i);
        l.not_delete = pv.cols[pc::NOT_DELETE].flag(i);
    }
    return lots;
}

std::vector<PyObject *> text_cells(const TableView &table, int column) {
    std::vector<PyObject *> cells((size_t) table.nrows);
    const ColumnView &cv = table.cols[(size_t) column];
    for (Py_ssize_t i = 0; i < table.nrows; ++i) cells[(size_t) i] = cv.obj(i);
    return cells;
}

core::PriorState read_prior(const TableView &rv) {
    core::PriorState prior;
    if (rv.nrows == 0) return prior;
    const Py_ssize_t last = rv.nrows - 1;  // a row: there is one
    prior.has_rows = true;
    prior.cash = rv.cols[rc::CASH].i64(last);
    prior.total_value = rv.cols[rc::TOTAL_VALUE].i64(last);
    prior.profit = rv.cols[rc::PROFIT].i64(last);
    prior.highwatermark = rv.cols[rc::HIGHWATERMARK].i64(last);
    return prior;
}

nb::object initial_cash_of(const TableView &rv) {
    const ColumnView &date = rv.cols[rc::DATE];
    std::vector<std::int64_t> copied;
    std::span<const std::int64_t> dates;
    if (date.stride == sizeof(std::int64_t) && reinterpret_cast<std::uintptr_t>(date.base) % alignof(std::int64_t) == 0) {
        dates = std::span(reinterpret_cast<const std::int64_t *>(date.base), (size_t) rv.nrows);
    } else {
        copied.resize((size_t) rv.nrows);
        for (Py_ssize_t i = 0; i < rv.nrows; ++i) copied[(size_t) i] = date.i64(i);
        dates = copied;
    }
    // a row < nrows: initial_cash asks only of a table with rows
    const Py_ssize_t first = (Py_ssize_t) core::first_row_in_date_order(dates);
    const nb::int_ cash(rv.cols[rc::CASH].i64(first)), cashflow(rv.cols[rc::CASHFLOW].i64(first));
    return steal(PyNumber_Subtract(cash.ptr(), cashflow.ptr()));
}

std::vector<PyObject *> carry_symbols(std::span<PyObject *const> before, std::span<const std::ptrdiff_t> source,
                                      PyObject *symbol) {
    std::vector<PyObject *> after(source.size());
    // a source of 0 or more is the number of a lot the booking started from,
    // and `before` holds one symbol per such lot
    for (std::size_t k = 0; k < source.size(); ++k) after[k] = source[k] >= 0 ? before[(size_t) source[k]] : symbol;
    return after;
}

void put_result_head(TableBuilder &tb, const TableView &head) {
    // head: kResultColumns columns of n rows, into a builder of at least n rows
    const Py_ssize_t n = head.nrows;
    for (int c = 0; c < (int) layout::kResultColumns; ++c) {
        const ColumnView &src = head.cols[(size_t) c];
        switch (layout::kResult[c].kind) {
            case layout::Kind::int64:
            case layout::Kind::date: {
                std::int64_t *dst = tb.int64_col(c);
                if (src.stride == 8) {
                    if (n) std::memcpy(dst, src.base, (size_t) n * 8);
                } else {
                    for (Py_ssize_t i = 0; i < n; ++i) dst[i] = src.i64(i);
                }
                break;
            }
            case layout::Kind::float64: {
                double *dst = tb.float64_col(c);
                if (src.stride == 8) {
                    if (n) std::memcpy(dst, src.base, (size_t) n * 8);
                } else {
                    for (Py_ssize_t i = 0; i < n; ++i) dst[i] = src.f64(i);
                }
                break;
            }
            case layout::Kind::text:
                if (src.stride == (Py_ssize_t) sizeof(PyObject *)) {
                    if (n) tb.set_texts(c, 0, reinterpret_cast<PyObject *const *>(src.base), n);
                } else {
                    for (Py_ssize_t i = 0; i < n; ++i) tb.set_text(c, i, src.obj(i));
                }
                break;
            case layout::Kind::flag: break;
        }
    }
}

void put_result_rows(TableBuilder &tb, Py_ssize_t at, std::span<const core::ResultRow> rows, nb::handle symbol) {
    const Py_ssize_t m = (Py_ssize_t) rows.size();
    for (int c = 0; c < (int) layout::kResultColumns; ++c) {
        switch (layout::kResult[c].kind) {
            case layout::Kind::int64:
            case layout::Kind::date: {
                std::int64_t *dst = tb.int64_col(c) + at;
                for (Py_ssize_t k = 0; k < m; ++k) dst[k] = result_int(rows[(size_t) k], c);
                break;
            }
            case layout::Kind::float64: {
                double *dst = tb.float64_col(c) + at;
                for (Py_ssize_t k = 0; k < m; ++k) dst[k] = rows[(size_t) k].avg_price;
                break;
            }
            case layout::Kind::text:
                for (Py_ssize_t k = 0; k < m; ++k) tb.set_text(c, at + k, symbol.ptr());
                break;
            case layout::Kind::flag: break;
        }
    }
}

nb::object build_result(const TableView &head, std::span<const core::ResultRow> rows, nb::handle symbol,
                        nb::handle text_dtype) {
    TableBuilder tb(layout::kResult, head.nrows + (Py_ssize_t) rows.size());
    put_result_head(tb, head);
    put_result_rows(tb, head.nrows, rows, symbol);
    return tb.finish(text_dtype);
}

nb::object build_position(std::span<const core::Lot> lots, std::span<PyObject *const> symbols,
                          nb::handle text_dtype, std::shared_ptr<tables::MadeParts> *made) {
    const Py_ssize_t m = (Py_ssize_t) lots.size();
    TableBuilder tb(layout::kPosition, m);
    std::int64_t *date = tb.int64_col(pc::DATE), *qty = tb.int64_col(pc::QTY),
                 *tp = tb.int64_col(pc::TRADE_PRICE), *hv = tb.int64_col(pc::HIST_VALUE),
                 *fee = tb.int64_col(pc::FEE);
    bool *keep = tb.flag_col(pc::NOT_DELETE);
    // symbols: one per lot (carry_symbols gives one per entry of the booking's
    // lot_source, which has one per lot)
    for (Py_ssize_t k = 0; k < m; ++k) {
        const core::Lot &l = lots[(size_t) k];
        date[k] = l.date_ns;
        qty[k] = l.qty;
        tp[k] = l.trade_price;
        hv[k] = l.hist_value;
        fee[k] = l.fee;
        keep[k] = l.not_delete;
        tb.set_text(pc::SYMBOL, k, symbols[(size_t) k]);
    }
    return tb.finish(text_dtype, made);
}

// ---------------------------------------------------------------------------
// Held tables made pandas tables, and their stores
// ---------------------------------------------------------------------------

nb::object real_table(nb::handle obj) {
    if (!held::is_held(obj.ptr())) return nb::borrow(obj);
    if (PyObject *made = held::made(obj.ptr())) {
        held::withdraw_vouch(obj.ptr());  // whoever takes it may change it
        return nb::borrow(made);
    }
    TableView v;
    nb::object table;
    std::shared_ptr<tables::MadeParts> made;  // for vouch_unchanged, later
    if (const held::Result *r = held::result_of(obj.ptr())) {
        view_rows(*r, v);
        TableBuilder tb(layout::kResult, v.nrows);
        put_result_head(tb, v);
        table = tb.finish(r->text_dtype, &made);
    } else if (const held::Position *p = held::position_of(obj.ptr())) {
        view_held(obj, layout::kPosition, v);
        table = build_position(p->lots, text_cells(v, pc::SYMBOL), p->text_dtype, &made);
    }
    held::set_made(obj.ptr(), table, std::move(made));
    return table;
}

void real_entries(nb::handle d) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    std::vector<std::pair<nb::object, nb::object>> made;
    while (PyDict_Next(d.ptr(), &pos, &key, &value))  // the mapping itself is not changed while walked
        if (held::is_held(value)) made.emplace_back(nb::borrow(key), real_table(value));
    for (const auto &[k, table] : made) check(PyDict_SetItem(d.ptr(), k.ptr(), table.ptr()));
}

namespace {

// The same object, or the same text.
bool same_text(PyObject *x, PyObject *y) {
    return x == y || (PyUnicode_CheckExact(x) && PyUnicode_CheckExact(y) && PyUnicode_Compare(x, y) == 0);
}

// Are the values of the standard view `v` those of `kept` (the same number of
// rows, each value the same bit for bit, each text the same text)?
bool same_values(std::span<const layout::Column> cols, const TableView &v, const TableView &kept) {
    if (v.nrows != kept.nrows) return false;
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const ColumnView &a = v.cols[c], &b = kept.cols[c];  // one per layout column, each of nrows rows
        switch (cols[c].kind) {
            case layout::Kind::text:
                for (Py_ssize_t i = 0; i < v.nrows; ++i)
                    if (!same_text(a.obj(i), b.obj(i))) return false;
                break;
            case layout::Kind::flag:
                for (Py_ssize_t i = 0; i < v.nrows; ++i)
                    if (a.flag(i) != b.flag(i)) return false;
                break;
            default:  // dates, int64 and float64: 8 bytes each, compared as they are
                if (a.stride == 8 && b.stride == 8) {
                    if (v.nrows && std::memcmp(a.base, b.base, (std::size_t) v.nrows * 8) != 0) return false;
                } else {
                    for (Py_ssize_t i = 0; i < v.nrows; ++i)
                        if (a.i64(i) != b.i64(i)) return false;
                }
                break;
        }
    }
    return true;
}

}  // namespace

bool vouch_unchanged(nb::handle obj) {
    PyObject *made = held::made(obj.ptr());
    if (!made || !fast_tables_available()) return false;
    if (held::vouched(obj.ptr())) return true;
    const held::Result *r = held::result_kept(obj.ptr());
    const held::Position *p = held::position_kept(obj.ptr());
    const std::span<const layout::Column> cols = r ? std::span<const layout::Column>(layout::kResult)
                                                   : std::span<const layout::Column>(layout::kPosition);
    TableView v, kept;
    // read where it stands as made (the same parts: its labels and types
    // are the layout's; a text cell that is not the held text shows below),
    // else as any table
    const auto *parts = static_cast<const tables::MadeParts *>(held::made_record(obj.ptr()));
    const bool as_made = parts && tables::read_as_made(made, *parts, v);
    if (!as_made && (!tables::read_table(made, names_of(cols), v) || !tables::rows_numbered_from_zero(made) ||
                     !of_layout_types(cols, v)))
        return false;
    // the text type as made: a column of the "string" type (or str) of that
    // type, or objects where the rows made it objects
    const nb::object &text_dtype = r ? r->text_dtype : p->text_dtype;
    PyObject *own = v.cols[(size_t) layout::result_col::SYMBOL].dtype;  // SYMBOL: column 1 of both layouts
    if (text_dtype.is_none() ? own != nullptr : !(own && py::test(own, text_dtype, Py_EQ))) return false;
    if (r)
        view_rows(*r, kept);
    else
        view_fields(cols, kPositionField, p->lots.data(), reinterpret_cast<PyObject *const *>(p->symbols.data()),
                    (Py_ssize_t) p->lots.size(), kept);
    if (!same_values(cols, v, kept)) return false;
    held::vouch(obj.ptr());
    return true;
}

Py_ssize_t table_rows(nb::handle obj) {
    if (const held::Result *r = held::result_of(obj.ptr())) return (Py_ssize_t) r->n;
    if (const held::Position *p = held::position_of(obj.ptr())) return (Py_ssize_t) p->lots.size();
    return py::length(real_table(obj));
}

std::shared_ptr<held::ResultRows> continue_rows(const held::Result &base) {
    if (base.rows->size() == base.n) return base.rows;
    auto rows = std::make_shared<held::ResultRows>();
    rows->reserve(base.n + 1);
    // k < n, and a version's n rows are in its store
    for (std::size_t k = 0; k < base.n; ++k) rows->append(base.rows->row(k), base.rows->symbol(k));
    return rows;
}

std::size_t result_field(int col) { return kResultField[col]; }  // col: a result column, not SYMBOL

core::ResultRow result_row(const TableView &v, Py_ssize_t i) {
    // a standard view: one column per layout column (c), of nrows rows, i < nrows by the caller
    core::ResultRow row;
    for (int c = 0; c < (int) layout::kResultColumns; ++c) {
        const std::size_t field = kResultField[c];
        if (field == kNoField) continue;
        char *to = reinterpret_cast<char *>(&row) + field;
        if (layout::kResult[c].kind == layout::Kind::float64) {
            const double x = v.cols[(size_t) c].f64(i);
            std::memcpy(to, &x, sizeof x);
        } else {
            const std::int64_t x = v.cols[(size_t) c].i64(i);
            std::memcpy(to, &x, sizeof x);
        }
    }
    return row;
}

std::shared_ptr<held::ResultRows> rows_of(const TableView &v) {
    auto rows = std::make_shared<held::ResultRows>();
    rows->reserve((std::size_t) v.nrows + 1);
    for (Py_ssize_t i = 0; i < v.nrows; ++i)  // the view's columns, each of nrows rows
        rows->append(result_row(v, i), v.cols[rc::SYMBOL].obj(i));
    return rows;
}

}  // namespace hv::backtest
