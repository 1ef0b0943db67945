// halvik.analysis.stock.backtest.splitmerge: a position table adjusted for a
// stock split or a reverse split (share consolidation).  The arithmetic is
// the core's (split_lots, merge_lots).  The module body, at the end, is the
// module's table of lines.
#include <halvik/rt.hpp>
#include <halvik/pyexpr.hpp>

#include <halvik/core/booking.hpp>

#include <cstring>
#include <optional>
#include <vector>

#include "cells.hpp"
#include "helptext.hpp"

namespace {

using namespace hv;
namespace core = hv::core;
namespace bt = hv::backtest;

const char *const kSplitDoc =
    "액면분할을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 분할비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return pd.DataFrame: 변환 후 포지션 정보 데이터프레임\n"
    "\n"
    HV_HELP_EXAMPLE_MD
    "    import halvik as hv\n"
    "\n"
    "    df_result1, df_position1 = hv.backtest_update_stock_daily(\"158430\", 3, \"2023-09-05\", init_cash=100_000)\n"
    "    print(df_result1)\n"
    "    print(df_position1)\n"
    "    df_position2 = hv.handle_stock_split(5, df_position1)\n"
    "    print(df_position2)\n"
    "    df_result3, df_position3 = hv.backtest_update_stock_daily(\n"
    "        \"158430\", 0, \"2023-09-06\", df_result=df_result1, df_position=df_position2\n"
    "    )\n"
    "    ```\n"
    "    ";

const char *const kMergeDoc =
    "액면병합을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 병합비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return tuple[pd.DataFrame, float]: 변환 후 포지션 정보 데이터프레임과\n"
    "        병합되지 못한 잔여 주식수(병합비율로 나눈 값)\n"
    "\n"
    HV_HELP_EXAMPLE_MD
    "    import halvik as hv\n"
    "\n"
    "    df_result1, df_position1 = hv.backtest_update_stock_daily(\"111870\", 30, \"2023-08-16\", init_cash=100_000)\n"
    "    print(df_result1)\n"
    "    print(df_position1)\n"
    "    df_position2, remainder = hv.handle_stock_merge(15, df_position1)\n"
    "    print(df_position2, remainder)\n"
    "    df_result3, df_position3 = hv.backtest_update_stock_daily(\n"
    "        \"111870\", 0, \"2023-08-17\", df_result=df_result1, df_position=df_position2\n"
    "    )\n"
    "    ```\n"
    "    ";

// The ratio as int64; a ratio below 1 has no meaning (0 would divide by
// zero, a negative one would turn holdings negative).
std::int64_t checked_ratio(nb::handle ratio) {
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(ratio.ptr(), &overflow);
    if (r == -1 && PyErr_Occurred()) throw_current();
    if (overflow < 0 || (!overflow && r < 1))
        raise(PyExc_ValueError, "ratio 인수 오류: 1 이상이어야 함 (" + repr_utf8(ratio) + ")");
    return int64_arg(ratio, "ratio");
}

[[noreturn]] void raise_core(core::Status s, const std::string &msg) {
    raise(s == core::Status::overflow ? PyExc_OverflowError : PyExc_ValueError, msg);
}

// The values of an int64 column, or nothing when the column holds another type.
std::optional<std::vector<std::int64_t>> int64_values(nb::handle series) {
    nb::object dtype = getattr(series, "dtype");
    nb::object want = getattr(import("numpy"), "dtype")("int64");
    int same = PyObject_RichCompareBool(dtype.ptr(), want.ptr(), Py_EQ);
    if (same < 0) throw_current();
    if (!same) return std::nullopt;
    return bt::int64_items(getattr(series, "to_numpy")());
}

// The whole numbers of a column of any type, element by element.
std::vector<std::int64_t> whole_values(nb::handle series, const char *name) {
    if (auto v = int64_values(series)) return *v;
    nb::object items = py::tolist(series);
    std::vector<std::int64_t> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
        out.push_back(bt::cell_int64(PyList_GET_ITEM(items.ptr(), i), bt::CellInt::whole_via_float, name));
    return out;
}

nb::object int64_array(const std::vector<std::int64_t> &v) {
    nb::object arr = getattr(import("numpy"), "empty")(v.size(), nb::arg("dtype") = "int64");
    Py_buffer b;
    check(PyObject_GetBuffer(arr.ptr(), &b, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
    if (!v.empty()) std::memcpy(b.buf, v.data(), v.size() * 8);
    PyBuffer_Release(&b);
    return arr;
}

nb::object handle_stock_split(Call &c) {
    nb::handle ratio_obj = c[0], df_position = c[1];
    const std::int64_t ratio = checked_ratio(ratio_obj);
    nb::object out = getattr(df_position, "copy")();

    nb::object qty = getattr(df_position, "QTY");
    auto qty_values = int64_values(qty);
    if (!qty_values) {
        // not the layout's integers: the library's arithmetic, as written
        setitem(out, "QTY", getattr(steal(PyNumber_Multiply(qty.ptr(), ratio_obj.ptr())), "astype")(
                                nb::handle((PyObject *) &PyLong_Type)));
    }
    nb::object price = getattr(df_position, "TRADE_PRICE");
    auto price_values = int64_values(price);
    if (!price_values) {
        setitem(out, "TRADE_PRICE", getattr(steal(PyNumber_TrueDivide(price.ptr(), ratio_obj.ptr())), "astype")(
                                        nb::handle((PyObject *) &PyLong_Type)));
    }
    if (!qty_values && !price_values) return out;

    // the lots of the int64 columns through the core: both columns, when both
    // are read, of n rows
    const std::size_t n = qty_values ? qty_values->size() : price_values->size();
    if (qty_values && price_values) bt::require_rows((Py_ssize_t) price_values->size(), (Py_ssize_t) n, "TRADE_PRICE");
    std::vector<core::Lot> lots(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (qty_values) lots[i].qty = (*qty_values)[i];
        if (price_values) lots[i].trade_price = (*price_values)[i];
    }
    core::SplitResult r = core::split_lots(ratio, lots);
    // the quantities times the ratio: too large a ratio is what leaves 64 bits
    if (r.status == core::Status::overflow && r.error == core::pynum::kIntTooLarge) raise_overflow(c, {0});
    if (r.status != core::Status::ok) raise_core(r.status, r.error);
    std::vector<std::int64_t> v(n);
    if (qty_values) {
        for (std::size_t i = 0; i < n; ++i) v[i] = r.lots[i].qty;
        setitem(out, "QTY", int64_array(v));
    }
    if (price_values) {
        for (std::size_t i = 0; i < n; ++i) v[i] = r.lots[i].trade_price;
        setitem(out, "TRADE_PRICE", int64_array(v));
    }
    return out;
}

nb::object handle_stock_merge(Call &c) {
    nb::handle ratio_obj = c[0], df_position = c[1];
    const std::int64_t ratio = checked_ratio(ratio_obj);
    nb::object pd = HV_G(c, "pd");
    nb::object merged = getattr(HV_G(c, "EMPTY_DF_POSITION"), "copy")();

    // QTY is read first, so anything that is not a table fails with the
    // attribute error of that read, as a table without the column does
    nb::object qty_col = getattr(df_position, "QTY");
    const Py_ssize_t nrows = PyObject_Length(df_position.ptr());
    if (nrows < 0) throw_current();
    std::vector<core::Lot> lots;
    nb::object dates, symbols;
    if (nrows > 0) {
        // every column of the lots' rows: as many as QTY, so that lot i (and
        // a merged lot's source, a lot) is a row of each
        std::vector<std::int64_t> qty = whole_values(qty_col, "QTY");
        const Py_ssize_t rows = (Py_ssize_t) qty.size();
        std::vector<std::int64_t> fee = whole_values(getattr(df_position, "FEE"), "FEE");
        bt::require_rows((Py_ssize_t) fee.size(), rows, "FEE");
        std::vector<std::int64_t> price = whole_values(getattr(df_position, "TRADE_PRICE"), "TRADE_PRICE");
        bt::require_rows((Py_ssize_t) price.size(), rows, "TRADE_PRICE");
        dates = bt::column_cells(getattr(df_position, "DATE"), rows, "DATE");
        symbols = bt::column_cells(getattr(df_position, "SYMBOL"), rows, "SYMBOL");
        lots.resize(qty.size());
        for (std::size_t i = 0; i < lots.size(); ++i) {
            lots[i].qty = qty[i];
            lots[i].fee = fee[i];
            lots[i].trade_price = price[i];
        }
    }
    core::MergeResult r = core::merge_lots(ratio, lots);
    if (r.status != core::Status::ok) raise_core(r.status, r.error);

    if (!r.lots.empty()) {
        // DATE and SYMBOL of the parcel that completed each merged one
        nb::list date_col, symbol_col, keep_col;
        std::vector<std::int64_t> qty, price, hist, fee;
        for (std::size_t k = 0; k < r.lots.size(); ++k) {
            const Py_ssize_t src = (Py_ssize_t) r.source[k];
            date_col.append(nb::handle(PyList_GET_ITEM(dates.ptr(), src)));
            symbol_col.append(nb::handle(PyList_GET_ITEM(symbols.ptr(), src)));
            keep_col.append(true);
            qty.push_back(r.lots[k].qty);
            price.push_back(r.lots[k].trade_price);
            hist.push_back(r.lots[k].hist_value);
            fee.push_back(r.lots[k].fee);
        }
        nb::dict cols;
        cols["DATE"] = date_col;
        cols["SYMBOL"] = symbol_col;
        cols["QTY"] = int64_array(qty);
        cols["TRADE_PRICE"] = int64_array(price);
        cols["HIST_VALUE"] = int64_array(hist);
        cols["FEE"] = int64_array(fee);
        cols["NOT_DELETE"] = keep_col;
        nb::object rows = getattr(pd, "DataFrame")(cols, nb::arg("columns") = getattr(merged, "columns"));
        merged = getattr(pd, "concat")(nb::make_tuple(merged, rows));
    }
    merged = getattr(merged, "reset_index")(nb::arg("drop") = true);
    return nb::make_tuple(merged, nb::float_(r.remainder));
}

const FuncSpec kSplit{
    "handle_stock_split", kDefLineInBody, kSplitDoc, {int_("ratio", "int"), any("df_position", "pd.DataFrame")}, 2,
    "pd.DataFrame", handle_stock_split};

const FuncSpec kMerge{
    "handle_stock_merge", kDefLineInBody, kMergeDoc, {int_("ratio", "int"), any("df_position", "pd.DataFrame")}, 2,
    "tuple[pd.DataFrame, float]", handle_stock_merge};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   handle_stock_split  none
//   handle_stock_merge  pd, EMPTY_DF_POSITION
void body(Body &b) {
    b.at(1).import_as("pandas", "pd");
    b.at(3).import_star("halvik.analysis.stock.backtest.fixvals");
    b.at(7).def(kSplit);
    b.at(43).def(kMerge);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return {&kSplit, &kMerge}; }

ModuleSpec kModule{"splitmerge", "halvik.analysis.stock.backtest.splitmerge",
                   "halvik/analysis/stock/backtest/splitmerge", nullptr, body, functions};

}  // namespace

HV_MODULE(splitmerge, kModule)
