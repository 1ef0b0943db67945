// Module loading: multi-phase initialisation, one module object per process,
// a body run statement by statement with the failing statement's line in the
// traceback, and the import forms that module bodies use.
#include <halvik/rt.hpp>

#include <cstddef>
#include <cstring>
#include <string>

namespace hv {

namespace {

ModuleSpec &spec_of(PyModuleDef *def) {
    return *reinterpret_cast<ModuleSpec *>(reinterpret_cast<char *>(def) -
                                           offsetof(ModuleSpec, def));
}

PyObject *module_create(PyObject *mspec, PyModuleDef *def) {
    ModuleSpec &s = spec_of(def);
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (s.interp == -1) {
        s.interp = id;
    } else if (s.interp != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded "
                        "into one interpreter per process.");
        return nullptr;
    }
    if (s.module) return Py_NewRef(s.module);
    PyObject *name = PyObject_GetAttrString(mspec, "name");
    if (!name) return nullptr;
    PyObject *m = PyModule_NewObject(name);
    Py_DECREF(name);
    return m;
}

// What the body left bound, kept and handed to the module's import spec as
// its `loader_state`.  The packages that re-export a module's functions
// lazily take them from there (src/halvik/_lazy.py), so that a re-exported
// name is the object the body defined, as an eager `from ... import` in the
// package would have bound it, even when the module's attribute is rebound
// (a test's patch) by the time the name is first looked up.  A module
// imported again (the same object: one module per process) comes with a new
// spec, which gets the same record.
void hand_over_defined(ModuleSpec &s, PyObject *m) {
    if (!s.defined) {
        nb::object names = steal(PyDict_Copy(PyModule_GetDict(m)));
        s.defined = PyDictProxy_New(names.ptr());
        if (!s.defined) throw_current();
    }
    PyObject *spec = PyObject_GetAttrString(m, "__spec__");
    if (!spec) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
        return;
    }
    nb::object held = nb::steal(spec);
    if (spec != Py_None) check(PyObject_SetAttrString(spec, "loader_state", s.defined));
}

int module_exec(PyObject *m) {
    PyModuleDef *def = PyModule_GetDef(m);
    if (!def) return -1;
    ModuleSpec &s = spec_of(def);
    if (s.module) {
        if (s.module == m) {
            try {
                hand_over_defined(s, m);
                return 0;
            } catch (...) {
                set_error_from_current_exception();
                return -1;
            }
        }
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     s.fullname);
        return -1;
    }
    s.module = Py_NewRef(m);
    Body b{s, m, PyModule_GetDict(m)};
    try {
        PyObject *modules = PyImport_GetModuleDict();
        PyObject *cur = PyDict_GetItemString(modules, s.fullname);
        if (!cur) check(PyDict_SetItemString(modules, s.fullname, m));
        s.body(b);
        hand_over_defined(s, m);
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        std::string fn = std::string("init ") + s.fullname;
        add_traceback(fn.c_str(), s.path, b.line, b.dict);
        Py_CLEAR(s.module);
        Py_CLEAR(s.defined);
        return -1;
    }
}

}  // namespace

nanobind::detail::nb_internals *rt_internals() {
    static nanobind::detail::nb_internals *p = nullptr;
    if (!p) {
        nanobind::detail::init_singletons();
        // nanobind keeps its per-domain state anchored on a module object; a
        // private one keeps our modules' namespaces free of its bookkeeping.
        static PyObject *anchor = PyModule_New("halvik._runtime_anchor");
        if (!anchor) return nullptr;
        p = nanobind::detail::nb_module_init(NB_DOMAIN_STR, anchor);
        nanobind::detail::internals = p;
    }
    return p;
}

PyObject *module_init(ModuleSpec &s) {
    if (!s.def.m_name) {
        s.slots[0] = {Py_mod_create, (void *) module_create};
        s.slots[1] = {Py_mod_exec, (void *) module_exec};
        s.slots[2] = {0, nullptr};
        s.def = PyModuleDef{};
        s.def.m_base = PyModuleDef_HEAD_INIT;
        s.def.m_name = s.name;
        s.def.m_doc = s.doc;
        s.def.m_size = 0;
        s.def.m_slots = s.slots;
    }
    return PyModuleDef_Init(&s.def);
}

// ---------------------------------------------------------------------------

void Body::set(const char *name, nb::handle value) {
    check(PyDict_SetItemString(dict, name, value.ptr()));
}

nb::object Body::get(const char *name) const {
    nb::object key = steal(PyUnicode_FromString(name));
    PyObject *v = PyDict_GetItemWithError(dict, key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw_current();
        raise_fmt(PyExc_NameError, "name '%U' is not defined", key.ptr());
    }
    return nb::borrow(v);
}

nb::object Body::import_as(const char *module, const char *as) {
    nb::object m = import(module);
    if (as) set(as, m);
    return m;
}

namespace {

nb::object import_from(nb::handle module, const char *modname, nb::handle name) {
    PyObject *v = PyObject_GetAttr(module.ptr(), name.ptr());
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
    PyErr_Clear();
    // a submodule of that name that the interpreter has already loaded
    std::string full = std::string(modname) + "." + utf8(name);
    PyObject *sub = PyDict_GetItemString(PyImport_GetModuleDict(), full.c_str());
    if (sub) return nb::borrow(sub);
    raise_fmt(PyExc_ImportError, "cannot import name %S", name.ptr());
}

}  // namespace

void Body::from_import(const char *module, std::initializer_list<const char *> names) {
    nb::object m = import(module);
    for (const char *item : names) {
        std::string spec(item), name = spec, alias = spec;
        auto pos = spec.find(" as ");
        if (pos != std::string::npos) {
            name = spec.substr(0, pos);
            alias = spec.substr(pos + 4);
        }
        nb::object key = steal(PyUnicode_InternFromString(name.c_str()));
        nb::object v = import_from(m, module, key);
        set(alias.c_str(), v);
    }
}

void Body::import_star(const char *module) {
    nb::object m = import(module);
    PyObject *all = PyObject_GetAttrString(m.ptr(), "__all__");
    bool skip_private = false;
    nb::object names;
    if (all) {
        names = nb::steal(all);
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
        names = steal(PyMapping_Keys(PyModule_GetDict(m.ptr())));
        skip_private = true;
    }
    nb::object it = steal(PyObject_GetIter(names.ptr()));
    while (PyObject *item = PyIter_Next(it.ptr())) {
        nb::object name = nb::steal(item);
        if (skip_private && PyUnicode_Check(item) && PyUnicode_GET_LENGTH(item) > 0 &&
            PyUnicode_READ_CHAR(item, 0) == '_')
            continue;
        nb::object v = steal(PyObject_GetAttr(m.ptr(), item));
        check(PyDict_SetItem(dict, item, v.ptr()));
    }
    if (PyErr_Occurred()) throw_current();
}

// ---------------------------------------------------------------------------
// Descriptions

namespace {

nb::object text_or_none(const char *s) { return s ? nb::object(nb::str(s)) : nb::object(nb::none()); }

nb::tuple describe_function(const FuncSpec &fs, Body &b) {
    nb::list params;
    for (const Param &p : fs.params) {
        const char *kind = p.kind == Kind::VarArgs ? "*" : p.kind == Kind::VarKw ? "**" : "";
        params.append(nb::make_tuple(p.name, kind, text_or_none(p.ann)));
    }
    nb::object defaults = nb::none();
    if (fs.defaults) {
        try {
            defaults = fs.defaults(b);
        } catch (...) {
            PyErr_Clear();
            defaults = nb::none();
        }
    } else {
        defaults = nb::tuple();
    }
    return nb::make_tuple(fs.name, text_or_none(fs.doc), text_or_none(fs.ret), params, defaults);
}

}  // namespace

}  // namespace hv

PyObject *halvik_describe(PyObject *module) {
    using namespace hv;
    try {
        PyModuleDef *def = PyModule_GetDef(module);
        if (!def) throw_current();
        ModuleSpec &s = spec_of(def);
        if (def->m_slots != s.slots) raise(PyExc_TypeError, "not a module of the halvik runtime");
        nb::dict namespace_;
        Body b{s, module, namespace_.ptr()};
        b.describing = true;
        nb::list functions;
        if (s.functions)
            for (const FuncSpec *fs : s.functions(s)) functions.append(describe_function(*fs, b));
        nb::dict out;
        out["name"] = s.fullname;
        out["doc"] = text_or_none(s.doc);
        out["functions"] = functions;
        return out.release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}
