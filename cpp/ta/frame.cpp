// The indicator module frame (see halvik/ta.hpp): one implementation of the
// module body, the defaults and the call, driven by each module's Indicator.
#include <halvik/pyexpr.hpp>
#include <halvik/ta.hpp>

#include <cstring>

namespace hv::ta {

nb::object Value::make() const {
    switch (kind) {
    case None: return nb::none();
    case Bool: return nb::bool_(i != 0);
    case Int: return steal(PyLong_FromLongLong(i));
    case Float: return steal(PyFloat_FromDouble(f));
    case Str: return steal(PyUnicode_FromString(s));
    case StrList: {
        nb::list out;
        for (const char *item : list) out.append(nb::str(item));
        return out;
    }
    case Required: break;
    }
    raise(PyExc_SystemError, "indicator description: a value is missing");
}

namespace {

const char *default_annotation(P kind) {
    switch (kind) {
    case P::Table: return "pd.DataFrame";
    case P::Columns: return "list[str]";
    case P::Column:
    case P::Str: return "str";
    case P::OptStr: return "Optional[str]";
    case P::Int: return "int";
    case P::Float: return "float";
    case P::OptFloat: return "Optional[float]";
    case P::Flag:
    case P::Inplace: return "bool";
    case P::Any: break;
    }
    return nullptr;
}

hv::Param runtime_param(const Param &p) {
    const char *ann = p.ann ? p.ann : default_annotation(p.kind);
    switch (p.kind) {
    case P::Columns: return hv::list_(p.name, ann);
    case P::Column:
    case P::Str: return hv::str_(p.name, ann);
    case P::OptStr: return hv::exact_or_none(p.name, ann, &PyUnicode_Type);
    case P::Int: return hv::int_(p.name, ann);
    case P::Float: return hv::float_(p.name, ann);
    case P::OptFloat: return hv::exact_or_none(p.name, ann, &PyFloat_Type);
    case P::Table:
    case P::Flag:
    case P::Any:
    case P::Inplace: break;
    }
    return hv::any(p.name, ann);
}

// The line of the first body statement; the module help text stands above it.
constexpr int kFirstLine = 3;

nb::tuple make_defaults(Body &b) {
    const Module &m = static_cast<const Module &>(b.spec);
    const auto &params = m.ind.params;
    nb::object out = steal(PyTuple_New((Py_ssize_t) params.size() - m.fn.nrequired));
    for (size_t i = m.fn.nrequired; i < params.size(); ++i)
        PyTuple_SET_ITEM(out.ptr(), (Py_ssize_t) i - m.fn.nrequired, params[i].dflt.make().release().ptr());
    return nb::borrow<nb::tuple>(out);
}

PyObject *intern(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o) throw_current();
    return o;
}

// The objects a call uses, made once when the module first loads and kept for
// the life of the process.
void prepare(Module &m) {
    if (m.ready) return;
    const Indicator &d = m.ind;
    m.lib_name = intern(d.lib ? d.lib : d.func);
    nb::object names = steal(PyTuple_New((Py_ssize_t) d.kw.size()));
    std::vector<PyObject *> consts;
    for (size_t k = 0; k < d.kw.size(); ++k) {
        PyTuple_SET_ITEM(names.ptr(), (Py_ssize_t) k, intern(d.kw[k].key));
        consts.push_back(d.kw[k].param ? nullptr : d.kw[k].constant.make().release().ptr());
    }
    if (!d.series_kw.empty()) {
        nb::object both = steal(PyTuple_New((Py_ssize_t) (d.series_kw.size() + d.kw.size())));
        Py_ssize_t k = 0;
        for (const char *key : d.series_kw) PyTuple_SET_ITEM(both.ptr(), k++, intern(key));
        for (size_t i = 0; i < d.kw.size(); ++i)
            PyTuple_SET_ITEM(both.ptr(), k++, Py_NewRef(PyTuple_GET_ITEM(names.ptr(), (Py_ssize_t) i)));
        m.kwnames_series = both.release().ptr();
    }
    m.kwnames = d.kw.empty() ? nullptr : names.release().ptr();
    m.kw_consts = std::move(consts);
    if (d.label_prefix) m.label_prefix_s = intern(d.label_prefix);
    m.ready = true;
}

// The body of every indicator module.  Names looked up in the module's
// namespace (then the builtins) at call time, so that rebinding one, as a
// caller or a test may, changes what the indicator does:
//   ta   the library: the description's function is read from it at each
//        call, once the column series have been read
//   pd   pd.concat for a result joined to the table (Join::Concat), and
//        pd.Series in the hook of `cross_value`
void run_body(Body &b) {
    Module &m = static_cast<Module &>(b.spec);
    prepare(m);
    int line = kFirstLine;
    for (const Stmt &s : m.ind.body) {
        b.at(line++);
        switch (s.op) {
        case Op::All: {
            nb::list all;
            all.append(nb::str(m.ind.func));
            b.set("__all__", all);
            break;
        }
        case Op::Typing: b.from_import("typing", {s.name}); break;
        case Op::Pandas: b.import_as("pandas", "pd"); break;
        case Op::PandasTa: b.import_as("pandas_ta", "ta"); break;
        }
    }
    b.at(m.fn.line).def(m.fn);
}

std::vector<const FuncSpec *> module_functions(const ModuleSpec &spec) {
    return {&static_cast<const Module &>(spec).fn};
}

// pd.concat([df, out], axis=1)
nb::object concat(Call &c, nb::handle df, nb::handle out) {
    static PyObject *axis_names = [] {
        PyObject *t = PyTuple_New(1);
        if (t) PyTuple_SET_ITEM(t, 0, intern("axis"));
        return t;
    }();
    static PyObject *one = PyLong_FromLong(1);
    if (!axis_names || !one) throw_current();
    nb::object pd = HV_G(c, "pd");
    nb::object fn = steal(PyObject_GetAttr(pd.ptr(), HV_STR("concat")));
    nb::object pair = steal(PyList_New(2));
    PyList_SET_ITEM(pair.ptr(), 0, Py_NewRef(df.ptr()));
    PyList_SET_ITEM(pair.ptr(), 1, Py_NewRef(out.ptr()));
    PyObject *argv[2] = {pair.ptr(), one};
    return steal(PyObject_Vectorcall(fn.ptr(), argv, 1, axis_names));
}

nb::object call(Call &c) {
    const Module &m = *static_cast<const Func *>(c.spec)->module;
    const Indicator &d = m.ind;

    nb::object df = nb::borrow(c[m.i_table]);
    if (!c.truth(m.i_inplace))
        df = steal(PyObject_CallMethodNoArgs(df.ptr(), HV_STR("copy")));
    if (d.hook) return d.hook(c, m, df);

    // The name a stored column gets, settled before anything is read or
    // called (a length too long to write out fails here, not in the library).
    nb::object label;
    if (d.join == Join::Store) {
        label = nb::borrow(c[m.i_label]);
        if (label.is_none() && m.label_prefix_s) {
            nb::object text = steal(PyObject_Str(c[m.i_label_suffix].ptr()));
            label = steal(PyUnicode_Concat(m.label_prefix_s, text.ptr()));
        }
    }

    // The series of the column lists, in list order, before the library
    // function is looked up; a place kept for every other positional item.
    // A list as long as `series_kw` gives its series by keyword instead.
    std::vector<nb::object> argv, named;
    argv.reserve(m.pos_items.size() + 4 + d.kw.size());
    std::vector<size_t> later;
    for (const Module::PosItem &it : m.pos_items) {
        if (it.kind == P::Columns) {
            nb::object keys = nb::borrow(c[it.param]);
            const Py_ssize_t n = PyList_GET_SIZE(keys.ptr());
            const bool by_name = !d.series_kw.empty() && (size_t) n == d.series_kw.size();
            // by name: the names as they are now, one series for each keyword
            if (by_name) keys = steal(PyList_GetSlice(keys.ptr(), 0, n));
            std::vector<nb::object> &to = by_name ? named : argv;
            // the size at each step: a column's lookup may run code that changes the caller's list
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.ptr()); ++i) {
                nb::object key = nb::borrow(PyList_GET_ITEM(keys.ptr(), i));
                to.push_back(py::item(df, key));
            }
        } else {
            later.push_back(argv.size());
            argv.emplace_back();
        }
    }

    nb::object ta = HV_G(c, "ta");
    nb::object fn = steal(PyObject_GetAttr(ta.ptr(), m.lib_name));

    size_t j = 0;  // j < later.size(): one place was kept per item that is not a column list
    for (const Module::PosItem &it : m.pos_items) {
        if (it.kind == P::Columns) continue;
        nb::handle v = c[it.param];
        argv[later[j++]] = it.kind == P::Column ? py::item(df, v) : nb::borrow(v);
    }
    const size_t npos = argv.size();
    PyObject *const kwnames = named.empty() ? m.kwnames : m.kwnames_series;
    for (nb::object &series : named) argv.push_back(std::move(series));
    for (size_t k = 0; k < d.kw.size(); ++k) {
        if (d.kw[k].to_float)
            argv.push_back(steal(PyNumber_Float(c[m.kw_params[k]].ptr())));
        else
            argv.push_back(nb::borrow(m.kw_params[k] >= 0 ? c[m.kw_params[k]].ptr() : m.kw_consts[k]));
    }

    std::vector<PyObject *> stack(argv.size());
    for (size_t i = 0; i < argv.size(); ++i) stack[i] = argv[i].ptr();
    nb::object out = steal(PyObject_Vectorcall(fn.ptr(), stack.data(), npos, kwnames));

    switch (d.join) {
    case Join::Concat: return concat(c, df, out);
    case Join::Store:
        setitem(df, label, out);
        return df;
    case Join::StoreByName: {
        nb::object name = steal(PyObject_GetAttr(out.ptr(), HV_STR("name")));
        setitem(df, name, out);
        return df;
    }
    }
    return df;
}

// A description that does not hold together is reported when the module is
// imported, as an error of its loading.
std::string check_description(Module &m) {
    const Indicator &d = m.ind;
    const std::string who = std::string(m.name) + ": ";
    bool seen_default = false;
    for (const Param &p : d.params) {
        if (p.dflt.kind == Value::Required) {
            if (seen_default) return who + "required parameter '" + p.name + "' after a default";
        } else {
            seen_default = true;
        }
        if (p.kind == P::Any && !p.ann) return who + "parameter '" + p.name + "' needs an annotation";
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (d.params[i].kind == P::Table && m.i_table < 0) m.i_table = (int) i;
        if (d.params[i].kind == P::Inplace && m.i_inplace < 0) m.i_inplace = (int) i;
    }
    if (m.i_table < 0 || m.i_inplace < 0) return who + "a table and an inplace parameter are needed";
    for (const char *name : d.pos) {
        int i = m.index(name);
        if (i < 0) return who + "unknown positional parameter '" + name + "'";
        m.pos_items.push_back({i, d.params[i].kind});
    }
    if (!d.series_kw.empty()) {
        int lists = 0;
        for (const Module::PosItem &it : m.pos_items) lists += it.kind == P::Columns;
        if (lists != 1) return who + "series by keyword need exactly one column list";
    }
    for (const Kw &k : d.kw) {
        if (!k.param) {
            if (k.constant.kind == Value::Required) return who + "keyword '" + k.key + "' has no value";
            m.kw_params.push_back(-1);
            continue;
        }
        int i = m.index(k.param);
        if (i < 0) return who + "unknown keyword parameter '" + k.param + "'";
        m.kw_params.push_back(i);
    }
    if (d.join == Join::Store) {
        m.i_label = d.label ? m.index(d.label) : -1;
        if (m.i_label < 0) return who + "the stored column needs a label parameter";
        if (d.label_prefix) {
            m.i_label_suffix = d.label_suffix ? m.index(d.label_suffix) : -1;
            if (m.i_label_suffix < 0) return who + "unknown label parameter";
        }
    }
    return {};
}

}  // namespace

Module::Module(const char *short_name, Indicator indicator)
    : ModuleSpec{short_name, nullptr, nullptr, nullptr, &run_body, &module_functions},
      ind(std::move(indicator)) {
    // a dotted group is a package of its own (the test-only modules)
    fullname_s = std::strchr(ind.group, '.') ? std::string(ind.group) : std::string("halvik.analysis.stock.ta.") + ind.group;
    fullname_s += std::string(".") + short_name;
    path_s = fullname_s;
    for (char &ch : path_s)
        if (ch == '.') ch = '/';
    doc_s = ind.moddoc ? ind.moddoc : std::string(ind.func) + " 지표\n\n";
    fullname = fullname_s.c_str();
    path = path_s.c_str();
    doc = doc_s.c_str();

    int nrequired = 0;
    for (const Param &p : ind.params) {
        fn.params.push_back(runtime_param(p));
        if (p.dflt.kind == Value::Required) ++nrequired;
    }
    fn.name = ind.func;
    fn.line = kFirstLine + (int) ind.body.size() + 2;
    fn.doc = ind.doc;
    fn.nrequired = nrequired;
    fn.ret = "pd.DataFrame";
    fn.impl = &call;
    fn.defaults = nrequired < (int) ind.params.size() ? &make_defaults : nullptr;
    fn.module = this;
    fault = check_description(*this);
}

int Module::index(const char *name) const {
    for (size_t i = 0; i < ind.params.size(); ++i)
        if (std::strcmp(ind.params[i].name, name) == 0) return (int) i;
    return -1;
}

PyObject *module_init(Module &m) {
    // This library's own copies of nanobind's cached singletons.
    nanobind::detail::init_singletons();
    nanobind::detail::internals = rt_internals();
    if (!nanobind::detail::internals) return nullptr;
    if (!m.fault.empty()) {
        PyErr_Format(PyExc_SystemError, "indicator description %s", m.fault.c_str());
        return nullptr;
    }
    return hv::module_init(m);
}

}  // namespace hv::ta
