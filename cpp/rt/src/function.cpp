// The function object type shared by every module: a callable that carries
// the attributes of a Python function (name, qualified name, module, help
// text, defaults, annotations, globals, code record) and binds its arguments
// the way compiled Python functions do.
#include <halvik/rt.hpp>

#include <structmember.h>

#include <cstring>
#include <string>

namespace hv {

namespace {

// Sizes the stack arrays in fn_vectorcall, which add two slots for *args and **kwargs. Body::make
// refuses functions with more named parameters, so binding needs no bounds check.
constexpr int kMaxParams = 48;

// Filled in by Body::make and released by fn_dealloc. The PyObject pointers from name to dict are
// owned references and may be null after fn_clear, so the getters turn null into None.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    // Borrowed, not copied: the FuncSpec must outlive every function made from it.
    const FuncSpec *spec;
    int npos;        // named parameters (everything but *args and **kwargs)
    int nreq;        // required named parameters
    bool has_varargs;
    bool has_varkw;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *defaults;     // tuple or nullptr
    PyObject *annotations;  // dict
    PyObject *globals;      // module dict
    PyObject *code;
    PyObject *dict;
    PyObject *weakrefs;
    PyObject **argnames;    // interned parameter names (named parameters only)
    int line;               // the def line
    // Owned, and fixed at creation: assigning __name__ or __qualname__ later does not change what
    // tracebacks show.
    std::string *tbname;    // "module.qualname", the name that tracebacks show
    const char *path;       // the module's source path
};

// The parameters of a function as its FuncSpec lists them: named ones, and whether *args and
// **kwargs follow them.
struct Shape {
    int npos = 0;
    bool varargs = false, varkw = false;
    explicit Shape(const FuncSpec &fs) {
        for (const Param &p : fs.params) {
            if (p.kind == Kind::VarArgs) varargs = true;
            else if (p.kind == Kind::VarKw) varkw = true;
            else ++npos;
        }
    }
};

// Builds a code object that runs nothing but describes the signature to tools that read __code__.
// An empty code object is made first and its replace() then fills in the parameter fields.
PyObject *make_code(const FuncSpec &fs, const char *filename, int line) {
    nb::object code = steal((PyObject *) PyCode_NewEmpty(filename, fs.name, line));
    nb::list names;
    for (const Param &p : fs.params) names.append(nb::str(p.name));
    const Shape shape(fs);
    nb::dict kw;
    // The count leaves out *args and **kwargs, which the flags announce, while co_varnames and
    // co_nlocals include them. For (a, b, *args) that gives co_argcount 2 and co_nlocals 3.
    kw["co_argcount"] = shape.npos;
    kw["co_posonlyargcount"] = 0;
    kw["co_kwonlyargcount"] = 0;
    kw["co_nlocals"] = (int) fs.params.size();
    kw["co_varnames"] = nb::tuple(names);
    kw["co_flags"] = CO_OPTIMIZED | CO_NEWLOCALS | (shape.varargs ? CO_VARARGS : 0) |
                     (shape.varkw ? CO_VARKEYWORDS : 0);
    kw["co_qualname"] = nb::str(fs.name);
    nb::object replace = getattr(code, "replace");
    return steal(PyObject_Call(replace.ptr(), nb::tuple().ptr(), kw.ptr())).release().ptr();
}

// --- binding errors, in the interpreter's words ------------------------------

[[noreturn]] void argtuple_invalid(FunctionObject *f, Py_ssize_t num_found) {
    Py_ssize_t num_min = f->nreq, num_max = f->npos;
    Py_ssize_t expected;
    const char *more_or_less;
    if (num_found < num_min) {
        expected = num_min;
        more_or_less = "at least";
    } else {
        expected = num_max;
        more_or_less = "at most";
    }
    if (num_min == num_max && !f->has_varargs) more_or_less = "exactly";
    // The %.1s prints either nothing or the plural "s".
    raise_fmt(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
              f->spec->name, more_or_less, expected, expected == 1 ? "" : "s", num_found);
}

// Looks for key among the parameters from..to-1 and returns its index or -1. The key must be a
// string. Pointer identity is tried over the whole range first, since parameter names are interned
// and keyword names in calls usually are too; text comparison is the slower fallback.
int find_name(FunctionObject *f, PyObject *key, int from, int to) {
    for (int i = from; i < to; ++i)
        if (f->argnames[i] == key) return i;
    for (int i = from; i < to; ++i) {
        int eq = PyUnicode_Compare(f->argnames[i], key);
        // PyUnicode_Compare returns -1 both for "less than" and for failure, so only the error
        // indicator tells them apart.
        if (eq == -1 && PyErr_Occurred()) throw_current();
        if (eq == 0) return i;
    }
    return -1;
}

// Must run inside a catch handler, because it converts the exception in flight. The result is a
// nb::python_error that carries a traceback entry at the function's def line.
[[noreturn]] void fail_call(FunctionObject *f) {
    set_error_from_current_exception();
    add_traceback(f->tbname->c_str(), f->path, f->line, f->globals);
    throw nb::python_error();
}

// Binds a call in stages: positional values, *args and **kwargs containers, keywords, defaults,
// conversions, type tests, then the implementation. The order decides which error a call with
// several mistakes reports. Any exception leaves as a null return with the Python error set.
PyObject *fn_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    auto *f = (FunctionObject *) self;
    const FuncSpec &s = *f->spec;
    // The raw count can carry the vectorcall offset flag in its top bit, which the macro strips.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const int npos = f->npos;

    // The pointers in vals are borrowed from the caller, the defaults tuple or owned. The objects
    // made here are held by owned until the implementation has returned.
    PyObject *vals[kMaxParams + 2];
    nb::object owned[kMaxParams + 2];
    try {
        try {
            // A function without named parameters or *args has its own wording, so this test must
            // come before the general count check.
            if (npos == 0 && !f->has_varargs) {
                if (nargs > 0)
                    raise_fmt(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", s.name, nargs);
                if (nkw > 0 && !f->has_varkw)
                    raise_fmt(PyExc_TypeError, "%.200s() takes no keyword arguments", s.name);
            }
            if (nargs > npos && !f->has_varargs) argtuple_invalid(f, nargs);
            const Py_ssize_t ntake = nargs < npos ? nargs : npos;
            // Null marks a parameter as not yet filled; the keyword and default stages both rely
            // on it.
            for (int i = 0; i < npos; ++i) vals[i] = nullptr;
            for (Py_ssize_t i = 0; i < ntake; ++i) vals[i] = args[i];
            if (f->has_varargs) {
                // With npos 2 and five positional arguments, extra is 3 and the tuple gets args[2]
                // to args[4]. With two or fewer it is an empty tuple, never null.
                Py_ssize_t extra = nargs > npos ? nargs - npos : 0;
                owned[npos] = steal(PyTuple_New(extra));
                for (Py_ssize_t i = 0; i < extra; ++i)
                    PyTuple_SET_ITEM(owned[npos].ptr(), i, Py_NewRef(args[npos + i]));
                vals[npos] = owned[npos].ptr();
            }
            // The **kwargs slot follows *args when there is one: with npos 2 it is slot 3,
            // otherwise slot 2.
            const int kwslot = npos + (f->has_varargs ? 1 : 0);
            if (f->has_varkw) {
                owned[kwslot] = steal(PyDict_New());
                vals[kwslot] = owned[kwslot].ptr();
            }
            if (nkw) {
                // In the vectorcall convention keyword values follow the positional ones in the
                // same array, in the order of kwnames.
                PyObject *const *kwvals = args + nargs;
                Py_ssize_t left = nkw;
                // parameters not filled by position, in signature order
                for (int i = (int) ntake; i < npos && left > 0; ++i) {
                    for (Py_ssize_t k = 0; k < nkw; ++k) {
                        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
                        if (key == f->argnames[i] ||
                            (PyUnicode_Check(key) && PyUnicode_Compare(key, f->argnames[i]) == 0)) {
                            vals[i] = kwvals[k];
                            --left;
                            break;
                        }
                    }
                    // A failed comparison looks like a mismatch in the loop above, so the
                    // indicator is checked before a missing argument is reported over it.
                    if (PyErr_Occurred()) throw_current();
                    // The count reported is the parameter's index, not the number of arguments
                    // passed: two required parameters called with only the second by keyword
                    // report 0 given.
                    if (!vals[i] && i < f->nreq) argtuple_invalid(f, i);
                }
                // whatever is left, in the caller's order
                for (Py_ssize_t k = 0; k < nkw; ++k) {
                    PyObject *key = PyTuple_GET_ITEM(kwnames, k);
                    if (!PyUnicode_Check(key))
                        raise_fmt(PyExc_TypeError, "%.200s() keywords must be strings", s.name);
                    // A match at or after ntake was stored by the loop above. A match before ntake
                    // was already filled by position, which is an error even when the function
                    // takes **kwargs.
                    int idx = find_name(f, key, (int) ntake, npos);
                    if (idx >= 0) continue;
                    if (find_name(f, key, 0, (int) ntake) >= 0)
                        raise_fmt(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                                  s.name, key);
                    if (f->has_varkw) {
                        check(PyDict_SetItem(vals[kwslot], key, kwvals[k]));
                        continue;
                    }
                    raise_fmt(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, key);
                }
            } else if (ntake < f->nreq) {
                argtuple_invalid(f, ntake);
            }
            // defaults
            if (ntake < npos) {
                Py_ssize_t ndef = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
                for (int i = (int) ntake; i < npos; ++i) {
                    if (vals[i]) continue;
                    // Defaults belong to the last parameters. With npos 4 and two defaults,
                    // parameter 2 takes d = 2 - (4 - 2) = 0 and parameter 3 takes d = 1.
                    Py_ssize_t d = i - (npos - ndef);
                    // Also catches required parameters that the keyword loop did not reach. For
                    // three required parameters called with one positional value and the second by
                    // keyword, index 2 gives d = 2 - 3 = -1 and the error says 2 given.
                    if (d < 0 || d >= ndef) argtuple_invalid(f, i);
                    vals[i] = PyTuple_GET_ITEM(f->defaults, d);
                }
            }
            // real-number conversion first, in parameter order
            for (int i = 0; i < npos; ++i) {
                const Param &p = s.params[i];
                if (p.kind != Kind::Float) continue;
                double v = PyFloat_CheckExact(vals[i]) ? PyFloat_AS_DOUBLE(vals[i]) : PyFloat_AsDouble(vals[i]);
                // -1.0 is a legitimate value as well as the failure result, hence the second test.
                if (v == -1.0 && PyErr_Occurred()) throw_current();
                owned[i] = steal(PyFloat_FromDouble(v));
                vals[i] = owned[i].ptr();
            }
            // then the exact type tests, in parameter order
            for (int i = 0; i < npos; ++i) {
                const Param &p = s.params[i];
                if (p.kind != Kind::Exact && p.kind != Kind::ExactOrNone) continue;
                PyObject *v = vals[i];
                // Types are compared by identity, so subclasses are refused: True passed for an
                // exact int parameter fails with "expected int, got bool".
                if (Py_TYPE(v) == p.type) continue;
                if (p.kind == Kind::ExactOrNone && v == Py_None) continue;
                raise_fmt(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                          p.name, p.type->tp_name, Py_TYPE(v)->tp_name);
            }
            Call call{self, &s, vals, f->globals};
            return s.impl(call).release().ptr();
        } catch (...) {
            fail_call(f);
        }
    } catch (nb::python_error &e) {
        e.restore();
        return nullptr;
    }
}

// --- the type ----------------------------------------------------------------

int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = (FunctionObject *) self;
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->dict);
    return 0;
}

int fn_clear(PyObject *self) {
    auto *f = (FunctionObject *) self;
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->dict);
    return 0;
}

void fn_dealloc(PyObject *self) {
    auto *f = (FunctionObject *) self;
    // Untracked first, so that the collector cannot visit the object while its fields are being
    // released.
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    // Freed here and not in fn_clear: strings cannot be part of a reference cycle, and find_name
    // reads these entries without a null check.
    if (f->argnames) {
        for (int i = 0; i < f->npos; ++i) Py_XDECREF(f->argnames[i]);
        delete[] f->argnames;
    }
    delete f->tbname;
    PyObject_GC_Del(self);
}

PyObject *fn_repr(PyObject *self) {
    auto *f = (FunctionObject *) self;
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Gives functions stored in a class their method behaviour: access through an instance yields a
// bound method, access through the class yields the function itself.
PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == Py_None || obj == nullptr) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *get_none(PyObject *, void *) { Py_RETURN_NONE; }

// Defines a getter that returns a new reference and shows a null field as None, which is how a
// function without defaults reports __defaults__.
#define HV_FIELD_GETTER(field)                                                 \
    PyObject *get_##field(PyObject *self, void *) {                           \
        PyObject *v = ((FunctionObject *) self)->field;                        \
        return Py_NewRef(v ? v : Py_None);                                     \
    }
HV_FIELD_GETTER(name)
HV_FIELD_GETTER(qualname)
HV_FIELD_GETTER(doc)
HV_FIELD_GETTER(defaults)
HV_FIELD_GETTER(annotations)
HV_FIELD_GETTER(globals)
HV_FIELD_GETTER(code)
#undef HV_FIELD_GETTER

int set_text(PyObject **slot, PyObject *value, const char *what) {
    // Deleting the attribute arrives as a null value and is refused like a value that is not a
    // string.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}
int set_name(PyObject *self, PyObject *v, void *) {
    return set_text(&((FunctionObject *) self)->name, v, "__name__");
}
int set_qualname(PyObject *self, PyObject *v, void *) {
    return set_text(&((FunctionObject *) self)->qualname, v, "__qualname__");
}
int set_doc(PyObject *self, PyObject *v, void *) {
    // Deleting the help text resets it to None, and any object is accepted, unlike the name
    // setters.
    Py_XSETREF(((FunctionObject *) self)->doc, Py_NewRef(v ? v : Py_None));
    return 0;
}
int set_annotations(PyObject *self, PyObject *v, void *) {
    if (!v || !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(((FunctionObject *) self)->annotations, Py_NewRef(v));
    return 0;
}
PyObject *get_type_params(PyObject *, void *) { return PyTuple_New(0); }

// Pickled (and copied) by reference, as plain functions are: the qualified
// name, which pickle resolves in the module named by __module__.
PyObject *fn_reduce(PyObject *self, PyObject *) {
    return Py_NewRef(((FunctionObject *) self)->qualname);
}

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__type_params__", get_type_params, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `__module__` is read and written through the instance (below). Its member
// entry is there only while the type is made, so that the type is not taken
// for one without a module (a DeprecationWarning, an error under -W error);
// function_type() then replaces it with a text, as every type's is, for tools
// that name a value by the module and name of its type.
PyMemberDef fn_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The module that a function names, where a plain function keeps it in a member:
// None when deleted, any object when set.
bool is_module_attr(PyObject *name) {
    if (name == HV_STR("__module__")) return true;
    // another interned text (nearly every attribute name) is another name
    if (!PyUnicode_Check(name) || (PyUnicode_CheckExact(name) && PyUnicode_CHECK_INTERNED(name))) return false;
    return PyUnicode_CompareWithASCIIString(name, "__module__") == 0;
}

// __module__ has to bypass the generic lookup, which would find the text in the type's own dict
// and report the runtime library for every function.
PyObject *fn_getattro(PyObject *self, PyObject *name) {
    if (!is_module_attr(name)) return PyObject_GenericGetAttr(self, name);
    PyObject *v = ((FunctionObject *) self)->module;
    return Py_NewRef(v ? v : Py_None);
}

// A null value means deletion: the field becomes null and then reads as None. Through the generic
// path the value would land in the instance dict, where fn_getattro does not look.
int fn_setattro(PyObject *self, PyObject *name, PyObject *value) {
    if (!is_module_attr(name)) return PyObject_GenericSetAttr(self, name, value);
    Py_XSETREF(((FunctionObject *) self)->module, Py_XNewRef(value));
    return 0;
}

// Where the type itself says it comes from: the runtime library, in the
// package's directory of shared libraries.
constexpr const char *kTypeModule = "halvik._lib";

// The type is built on first use and shared from then on, so is_function can compare one pointer.
PyTypeObject *function_type() {
    static PyTypeObject *type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, (void *) fn_dealloc},
            {Py_tp_traverse, (void *) fn_traverse},
            {Py_tp_clear, (void *) fn_clear},
            {Py_tp_repr, (void *) fn_repr},
            {Py_tp_call, (void *) PyVectorcall_Call},
            {Py_tp_descr_get, (void *) fn_descr_get},
            {Py_tp_getset, (void *) fn_getset},
            {Py_tp_members, (void *) fn_members},
            {Py_tp_methods, (void *) fn_methods},
            {Py_tp_getattro, (void *) fn_getattro},
            {Py_tp_setattro, (void *) fn_setattro},
            {0, nullptr},
        };
        // METHOD_DESCRIPTOR lets the interpreter call a function found on a class with the
        // instance put in front, without creating a bound method. It is only valid because
        // fn_descr_get binds in just that way.
        PyType_Spec spec = {
            "halvik_function", sizeof(FunctionObject), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                Py_TPFLAGS_DISALLOW_INSTANTIATION,
            slots};
        auto *t = (PyTypeObject *) PyType_FromSpec(&spec);
        if (t) {
            nb::object module = steal(PyUnicode_FromString(kTypeModule));
            // The type is immutable, so ordinary attribute assignment would be refused and its
            // dict is written directly. PyType_Modified then invalidates cached lookups that could
            // still show the old entry.
            if (PyDict_SetItemString(t->tp_dict, "__module__", module.ptr()) < 0) Py_CLEAR(t);
            else PyType_Modified(t);
        }
        return t;
    }();
    if (!type) throw_current();
    return type;
}

}  // namespace

// True, False and None are answered without a call. Other objects may run Python code in __bool__
// or __len__, and an error raised there is thrown.
bool Call::truth(int i) const {
    PyObject *v = args[i];
    if (v == Py_True) return true;
    if (v == Py_False || v == Py_None) return false;
    int r = PyObject_IsTrue(v);
    if (r < 0) throw_current();
    return r != 0;
}

// The same index selects the value and its parameter name, so the overflow message names the
// argument at fault.
std::int64_t Call::i64(int i) const { return int64_arg(args[i], spec->params[(size_t) i].name); }

// Gives text such as "a=1, b='x'" for error messages, in the order of the indices passed. repr can
// run Python code, and its failure is thrown instead.
std::string Call::args_text(std::initializer_list<int> params) const {
    std::string out;
    for (int i : params) {
        if (!out.empty()) out += ", ";
        out += std::string(spec->params[(size_t) i].name) + "=" + repr_utf8(args[i]);
    }
    return out;
}

// Follows the order of names, not of the signature; a name that matches no parameter is left out
// silently.
std::string Call::named_args_text(std::initializer_list<const char *> names) const {
    std::string out;
    for (const char *name : names)
        for (std::size_t i = 0; i < spec->params.size(); ++i)
            if (std::strcmp(spec->params[i].name, name) == 0) {
                if (!out.empty()) out += ", ";
                out += std::string(name) + "=" + repr_utf8(args[i]);
            }
    return out;
}

void raise_overflow(const std::string &args) {
    raise(PyExc_OverflowError, "64비트 정수 범위를 벗어나는 계산 (" + args + ")");
}

void raise_overflow(const Call &c, std::initializer_list<int> params) { raise_overflow(c.args_text(params)); }

nb::object Call::g(const char *name) const {
    nb::object key = steal(PyUnicode_InternFromString(name));
    return lookup_global(globals, key.ptr());
}

bool is_function(PyObject *obj) { return Py_TYPE(obj) == function_type(); }

// Returns null for anything but a function of this type, so it also serves as a type test. The
// pointer is borrowed.
const FuncSpec *function_spec(PyObject *obj) {
    return is_function(obj) ? ((FunctionObject *) obj)->spec : nullptr;
}

// A borrowed reference; the function must stay alive while it is used.
PyObject *function_globals(PyObject *obj) {
    return is_function(obj) ? ((FunctionObject *) obj)->globals : nullptr;
}

// For use inside a catch handler, and it never returns. The current exception goes on unchanged
// when fn is another kind of callable, and otherwise gains fn's traceback entry.
void fail_as(PyObject *fn) {
    if (!is_function(fn)) throw;
    fail_call((FunctionObject *) fn);
}

// Everything that can run Python code or fail early, such as the defaults and the code object, is
// prepared before the function is allocated, so an exception there leaves no half-filled object
// behind.
nb::object Body::make(const FuncSpec &fs) {
    const Shape shape(fs);
    const int npos = shape.npos;
    if (npos > kMaxParams) raise(PyExc_SystemError, "too many parameters");

    nb::dict ann;
    for (const Param &p : fs.params)
        if (p.ann) ann[p.name] = nb::str(p.ann);
    if (fs.ret) ann["return"] = nb::str(fs.ret);
    nb::object defaults;
    // Evaluated once, when the function is made, as a def statement does; all calls then share the
    // same default objects.
    if (fs.defaults) defaults = fs.defaults(*this);
    // kDefLineInBody marks a spec without a line of its own; the line the body has reached is used
    // instead.
    const int def_line = fs.line != kDefLineInBody ? fs.line : line;
    nb::object code = nb::steal(make_code(fs, spec.path, def_line));

    PyTypeObject *tp = function_type();
    // PyObject_GC_New sets up only the object header, so each field below must be assigned before
    // the object is tracked or released.
    auto *f = PyObject_GC_New(FunctionObject, tp);
    if (!f) throw_current();
    f->vectorcall = fn_vectorcall;
    f->spec = &fs;
    f->npos = npos;
    f->nreq = fs.nrequired;
    f->has_varargs = shape.varargs;
    f->has_varkw = shape.varkw;
    f->name = PyUnicode_FromString(fs.name);
    f->qualname = Py_NewRef(f->name);
    f->module = PyUnicode_FromString(spec.fullname);
    f->doc = fs.doc ? PyUnicode_FromString(fs.doc) : Py_NewRef(Py_None);
    f->defaults = defaults.is_valid() && !defaults.is_none() ? defaults.release().ptr() : nullptr;
    f->annotations = ann.release().ptr();
    f->globals = Py_NewRef(dict);
    f->code = code.release().ptr();
    f->dict = nullptr;
    f->weakrefs = nullptr;
    // Holds named parameters only. fn_dealloc releases npos entries, so both must use the same
    // count.
    f->argnames = new PyObject *[npos > 0 ? npos : 1];
    for (int i = 0; i < npos; ++i) f->argnames[i] = PyUnicode_InternFromString(fs.params[i].name);
    f->path = spec.path;
    f->line = def_line;
    f->tbname = new std::string(std::string(spec.fullname) + "." + fs.name);
    // Tracking comes after the last field is set, since the collector may call fn_traverse at any
    // later allocation.
    PyObject_GC_Track((PyObject *) f);
    // Ownership passes to out before the check below, so that a throw there releases the function
    // and all it holds.
    nb::object out = nb::steal((PyObject *) f);
    if (!f->name || !f->module || !f->doc) throw_current();
    return out;
}

nb::object Body::def(const FuncSpec &fs) {
    nb::object fn = make(fs);
    set(fs.name, fn);
    return fn;
}

}  // namespace hv
