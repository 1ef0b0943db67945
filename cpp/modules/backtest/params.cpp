/*
 * Turns the kParams table into parameter lists, default tuples and help texts for defining the
 * functions, and into cost rates, checks and message text for their calls. The signature walks
 * keep the rows that has() accepts, so a row's rank among them is its position in the list and in
 * the call. A bound call goes through rates into a CostRules, which require_finite_rates or
 * check_run_amounts can then refuse by raising ValueError.
 */
#include "params.hpp"

#include "layout.hpp"

#include <halvik/pyexpr.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace hv::backtest::params {

std::vector<Param> params(Fn f) {
    std::vector<Param> out;
    for (const Decl &d : kParams) {
        if (!has(f, d)) continue;
        const char *name = d.name.data();  // the names are literals
        switch (d.test) {
            case Test::any: out.push_back(any(name, d.ann)); break;
            case Test::str: out.push_back(str_(name, d.ann)); break;
            case Test::int_: out.push_back(int_(name, d.ann)); break;
            case Test::float_: out.push_back(float_(name, d.ann)); break;
            case Test::list_: out.push_back(list_(name, d.ann)); break;
            case Test::dict_or_none: out.push_back(exact_or_none(name, d.ann, &PyDict_Type)); break;
            case Test::str_or_none: out.push_back(exact_or_none(name, d.ann, &PyUnicode_Type)); break;
            case Test::int_or_none: out.push_back(exact_or_none(name, d.ann, &PyLong_Type)); break;
        }
    }
    return out;
}

namespace {

// A default from a module constant: an int parameter's is None or exactly
// an int, a float parameter's is held as a float.
nb::object constant_default(Body &b, const Decl &d) {
    nb::object v;
    // A name absent from kCostDefaults leaves v invalid, so the lookup below still runs.
    if (b.describing) {  // the value that fixvals binds under the name
        for (const layout::CostDefault &c : layout::kCostDefaults)
            if (std::strcmp(c.name, d.constant) == 0)
                v = c.integer ? nb::object(nb::int_((long long) c.value)) : nb::object(nb::float_(c.value));
    }
    if (!v.is_valid()) v = b.get(d.constant);
    if (d.test != Test::float_) {
        // The exact check also refuses bool, a subclass of int: True raises TypeError.
        if (!v.is_none() && !PyLong_CheckExact(v.ptr()))
            raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "int", Py_TYPE(v.ptr())->tp_name);
        return v;
    }
    double x = PyFloat_CheckExact(v.ptr()) ? PyFloat_AS_DOUBLE(v.ptr()) : PyFloat_AsDouble(v.ptr());
    // -1.0 is also a legitimate value, so only the pending Python error tells a failed conversion.
    if (x == -1.0 && PyErr_Occurred()) throw_current();
    return nb::float_(x);
}

}  // namespace

nb::tuple defaults(Fn f, Body &b) {
    // book_day has 14 parameters, all required, so its tuple is empty; solo_update has 18 with 1
    // required, giving 17 defaults.
    const int n = count(f), first = kRequired[(int) f];
    std::vector<nb::object> values((size_t) (n - first));
    // the constants when the function is defined: the integer ones first,
    // then the rates
    for (bool floats : {false, true})
        for (int k = first; k < n; ++k) {
            // Slot k - first keeps signature order although slippage_tick is read before the
            // rates; the read order only decides which bad constant raises first.
            const Decl &d = row(f, k);
            if (d.dflt == Default::constant && (d.test == Test::float_) == floats)
                values[(size_t) (k - first)] = constant_default(b, d);
        }
    nb::tuple out = nb::borrow<nb::tuple>(steal(PyTuple_New(n - first)));
    for (int k = first; k < n; ++k) {
        nb::object &v = values[(size_t) (k - first)];
        switch (row(f, k).dflt) {
            case Default::none: v = nb::none(); break;
            case Default::zero: v = nb::int_(0); break;
            case Default::false_: v = nb::bool_(false); break;
            case Default::constant: break;
        }
        // PyTuple_SET_ITEM takes over the reference, hence release(); every slot must be filled,
        // as a new tuple starts with null ones.
        PyTuple_SET_ITEM(out.ptr(), k - first, v.release().ptr());
    }
    return out;
}

const char *help_text(Fn f, const char *head, const char *tail) {
    std::string *text = new std::string(head);  // lives as long as the function objects
    for (const Decl &d : kParams) {
        if (!has(f, d)) continue;
        *text += "    :param ";
        *text += d.help[(int) f];
        *text += "\n";
    }
    *text += tail;
    return text->c_str();
}

// ---------------------------------------------------------------------------
// The cost rules of a call
// ---------------------------------------------------------------------------

core::CostRules rates(Fn f, const Call &c) {
    core::CostRules out;
    int k = 0;
    for (const Decl &d : kParams) {
        if (!has(f, d)) continue;
        // slippage_tick has no rate field and is skipped, but k still advances for it as for every
        // row f has. For solo_update, broker_fee_percent is at k = 8.
        if (d.rate) out.*d.rate = c.f(k);
        ++k;
    }
    return out;
}

void require_finite_rates(const core::CostRules &costs) {
    for (const Decl &d : kParams) {
        if (!d.rate) continue;
        const double value = costs.*d.rate;
        if (std::isfinite(value)) continue;
        raise(PyExc_ValueError,
              std::string(d.name) + " 인수 오류: 유한한 수가 아님 (" + repr_utf8(nb::float_(value)) + ")");
    }
}

void check_run_amounts(nb::handle init_cash, const core::CostRules &costs) {
    if (py::test(init_cash, nb::int_(0), Py_LT)) raise(PyExc_ValueError, "초기 현금이 음수");
    // NaN < 0 is false, so NaN passes here and is refused by the finite check below; negative
    // infinity gets the negative message.
    for (const Decl &d : kParams)
        if (d.rate && costs.*d.rate < 0) raise(PyExc_ValueError, d.negative);
    require_finite_rates(costs);
}

std::string cost_args_text(const Call &c) {
    std::string out;
    for (const Decl &d : kParams) {
        if (!d.cost) continue;
        // Matching by name finds the position without knowing the Fn. Testing d.cost instead of
        // d.rate includes slippage_tick.
        for (std::size_t i = 0; i < c.spec->params.size(); ++i)
            if (d.name == c.spec->params[i].name) {
                if (!out.empty()) out += ", ";
                out += std::string(d.name) + "=" + repr_utf8(c[(int) i]);
            }
    }
    return out;
}

}  // namespace hv::backtest::params
