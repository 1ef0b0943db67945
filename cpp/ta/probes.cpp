// Test-only indicator modules (halvik._testing): one per form of the frame that
// the shipped tables do not use yet, so the suite can check them before the
// indicator groups that need them arrive.  Their library calls go to `ta`,
// which a test replaces by a recorder.
#include <halvik/ta.hpp>

namespace hv::ta {

namespace {

// Optional floats, a renamed keyword, keywords in an order of their own,
// parameters taken but not passed, untested values, typing imports.
Indicator opt_probe() {
    return {
        .group = "halvik._testing",
        .func = "probe_opt",
        .doc = "\n    probe\n    ",
        .params = {df(), column("CLOSE"), opt_float("na"), opt_float("scaler"), int_("offset", 0),
                   any("mode", "Literal['exp', 'lin']", val("lin")), flag("strict", false),
                   float_("long", 2.0), inplace()},
        .pos = {"column"},
        .kw = {"long", {"scalar", "scaler"}, "na", "strict"},
        .body = {Op::All, {Op::Typing, "Literal"}, {Op::Typing, "Optional"}, Op::Pandas,
                 Op::PandasTa},
        .lib = "hwc",
    };
}

// Three required parameters, a value passed by position, a constant keyword,
// the result stored under a caller's column name.
Indicator store_probe() {
    return {
        .group = "halvik._testing",
        .func = "probe_store",
        .doc = nullptr,
        .params = {df(), column_req("column"), float_req("value"), str_("out_column", "ABOVE"),
                   inplace()},
        .pos = {"column", "value"},
        .kw = {konst("asint", val(false))},
        .join = Join::Store,
        .label = "out_column",
        .lib = "above_value",
    };
}

// The result stored under its own name; a module help text of its own.
Indicator named_probe() {
    return {
        .group = "halvik._testing",
        .func = "probe_named",
        .doc = nullptr,
        .params = {df(), column("CLOSE"), int_("length", 30), float_("q", 0.0), inplace()},
        .pos = {"column"},
        .kw = {"length", "q"},
        .join = Join::StoreByName,
        .moddoc = "Named probe 지표\n\n",
        .lib = "quantile",
    };
}

// A result computed with the data-frame library alone: the hook of `cross`.
Indicator hook_probe() {
    return {
        .group = "halvik._testing",
        .func = "probe_cross",
        .doc = nullptr,
        .params = {df(), column_req("column_a"), column_req("column_b"),
                   str_("out_column_up", "CROSS_UP"), str_("out_column_down", "CROSS_DOWN"),
                   inplace()},
        .pos = {},
        .hook = cross_columns,
        .body = {Op::All, Op::Pandas},
    };
}

}  // namespace

Module _ta_probe_opt{"_ta_probe_opt", opt_probe()};
Module _ta_probe_store{"_ta_probe_store", store_probe()};
Module _ta_probe_named{"_ta_probe_named", named_probe()};
Module _ta_probe_hook{"_ta_probe_hook", hook_probe()};

}  // namespace hv::ta
