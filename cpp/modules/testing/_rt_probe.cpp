// A test-only module: a few functions covering every parameter kind of the
// runtime, so the suite can check binding, type tests, defaults, late binding
// and module loading on something small.
#include <halvik/rt.hpp>

namespace {

using namespace hv;

// Returns the bound arguments as a tuple, so tests see what the body saw.
nb::object echo(Call &c) {
    nb::list out;
    for (size_t i = 0; i < c.spec->params.size(); ++i) out.append(c[(int) i]);
    return nb::tuple(out);
}

nb::object late(Call &c) { return HV_G(c, "VALUE"); }

nb::object fails(Call &c) {
    (void) c;
    raise(PyExc_ValueError, "실패");
}

nb::tuple mixed_defaults(Body &) {
    return nb::make_tuple(nb::dict(), 1.5, nb::none(), false);
}

const FuncSpec kMixed{
    "mixed", 10, "mixed(s, n, xs, d={}, v=1.5, o=None, flag=False)",
    {str_("s"), int_("n"), list_("xs", "list[str]"), dict_("d", "dict"), float_("v"),
     exact_or_none("o", "Optional[list]", &PyList_Type), any("flag", "bool")},
    3, "tuple", echo, mixed_defaults};

const FuncSpec kNone{"noargs", 20, nullptr, {}, 0, "int", late};
const FuncSpec kStar{"star", 30, "star(*names)", {varargs("names", "str")}, 0, "tuple", echo};
const FuncSpec kExact{"pair", 40, nullptr, {any("a"), any("b")}, 2, nullptr, echo};
const FuncSpec kFails{"fails", 50, nullptr, {}, 0, nullptr, fails};
const FuncSpec kKeywords{"keywords", 60, "keywords(a, *rest, **named)",
                         {any("a"), varargs("rest"), varkw("named", "int")}, 1, "tuple", echo};
const FuncSpec kOnlyKeywords{"only_keywords", 70, nullptr, {varkw("named")}, 0, nullptr, echo};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   noargs  VALUE (imported from halvik_probe_dep)
void body(Body &b) {
    b.at(2).set("__module_order__", nb::int_(9));
    b.at(3).set("__all__", str_list({"mixed", "noargs", "star", "pair"}));
    b.at(5).import_as("math", "math");
    b.at(7).from_import("halvik_probe_dep", {"VALUE"});
    b.at(kMixed.line).def(kMixed);
    b.at(kNone.line).def(kNone);
    b.at(kStar.line).def(kStar);
    b.at(kExact.line).def(kExact);
    b.at(kFails.line).def(kFails);
    b.at(kKeywords.line).def(kKeywords);
    b.at(kOnlyKeywords.line).def(kOnlyKeywords);
}

ModuleSpec kModule{"_rt_probe", "halvik._testing._rt_probe", "halvik/_testing/_rt_probe",
                   "runtime probe\n\n", body};

}  // namespace

HV_MODULE(_rt_probe, kModule)
