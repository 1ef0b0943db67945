// halvik.analysis.stock.backtest.fixvals: the fixed data of the daily
// backtests: the cost defaults, the layouts of the result and position tables
// and an empty table of each layout.  Everything is made once, at load.
#include <halvik/rt.hpp>

#include "layout.hpp"

namespace {

using namespace hv;
namespace layout = hv::backtest::layout;

// [(name, type), ...] in column order.  DATE takes the numpy dtype object,
// SYMBOL and NOT_DELETE the built-in types, numbers numpy's scalar types.
nb::list make_layout(const layout::Column *cols, std::size_t n, nb::handle np) {
    nb::object date_type = getattr(np, "dtype")("datetime64[ns]");
    nb::list out;
    for (std::size_t i = 0; i < n; ++i) {
        nb::object type;
        switch (cols[i].kind) {
            case layout::Kind::date: type = date_type; break;
            case layout::Kind::text: type = nb::borrow((PyObject *) &PyUnicode_Type); break;
            case layout::Kind::flag: type = nb::borrow((PyObject *) &PyBool_Type); break;
            case layout::Kind::int64: type = getattr(np, "int64"); break;
            case layout::Kind::float64: type = getattr(np, "float64"); break;
        }
        out.append(nb::make_tuple(nb::str(cols[i].name), type));
    }
    return out;
}

// pd.DataFrame(np.zeros(0, dtype=np.dtype(<layout>)))
nb::object empty_table(Body &b, const char *layout_name) {
    nb::object np = b.get("np"), pd = b.get("pd");
    nb::object record = getattr(np, "dtype")(b.get(layout_name));
    return getattr(pd, "DataFrame")(getattr(np, "zeros")(0, nb::arg("dtype") = record));
}

// The module has no functions: nothing is looked up in its namespace after
// load.  The backtest modules take its names with `from ... import *`, and
// their functions look them up in their own namespaces.
void body(Body &b) {
    b.at(1).import_as("numpy", "np");
    b.at(2).import_as("pandas", "pd");
    for (const layout::CostDefault &d : layout::kCostDefaults)
        b.at(d.line).set(d.name, d.integer ? nb::object(nb::int_((long long) d.value)) : nb::object(nb::float_(d.value)));
    b.at(9).set("DF_RESULT_INFO", make_layout(layout::kResult, layout::kResultColumns, b.get("np")));
    b.at(32).set("DF_POSITION_INFO", make_layout(layout::kPosition, layout::kPositionColumns, b.get("np")));
    b.at(42).set("EMPTY_DF_RESULT", empty_table(b, "DF_RESULT_INFO"));
    b.at(43).set("EMPTY_DF_POSITION", empty_table(b, "DF_POSITION_INFO"));
}

ModuleSpec kModule{"fixvals", "halvik.analysis.stock.backtest.fixvals",
                   "halvik/analysis/stock/backtest/fixvals", nullptr, body};

}  // namespace

HV_MODULE(fixvals, kModule)
