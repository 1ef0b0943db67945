// The credentials out of call_api's errors (masking.hpp).
//
// The search starts at the error and follows what an error carries: its
// arguments, its attributes, the errors it was raised from or during; and
// from there the attributes of objects, and the items of tuples, lists and
// mappings.  A text that holds a credential is masked; an object, tuple, list
// or mapping on the way to one is copied, shallowly, with the masked item in
// the copy, and the copy takes the original's place one level up.  Only the
// errors are changed in place (the attribute or argument that led to a
// credential now holds the copy), so that the error raised stays the object
// that was raised.  One copy is made of each object however often it is
// reached, so what was the same object stays the same (an error's request is
// still its answer's request).
#include "masking.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hv::masking {
namespace {

const char *const kCredentialFields[] = {"cust_id", "auth_key"};
const char *const kMasked = "***";

// How far the search goes: well past a request in a wrapper in an answer in
// an error of a chain, and bounded for what reaches far (pools, connections,
// a recorder's cassette).
constexpr int kMaxDepth = 24;
constexpr std::size_t kMaxObjects = 100000;

bool credential_field(std::string_view name) {
    return std::find(std::begin(kCredentialFields), std::end(kCredentialFields), name) !=
           std::end(kCredentialFields);
}

// "cust_id=a&auth_key=b&jcode=c" -> "cust_id=***&auth_key=***&jcode=c"
std::string masked_form(std::string_view body) {
    std::string out;
    for (std::size_t start = 0;;) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view field = body.substr(start, end - start);
        std::size_t eq = field.find('=');
        if (eq != std::string_view::npos && credential_field(field.substr(0, eq)))
            (out += field.substr(0, eq + 1)) += kMasked;
        else
            out += field;
        if (end == body.size()) return out;
        out += '&';
        start = end + 1;
    }
}

// A form as the web client encodes one: name=value fields joined by '&', in
// the characters that the encoding leaves as they are.
bool is_form(std::string_view text) {
    if (text.find('=') == std::string_view::npos) return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        unsigned char c = (unsigned char) ch;
        return c != 0 && (std::isalnum(c) || std::strchr("%+*._~=&-", c));
    });
}

// "Bearer k", "auth_key=k; x=1", "k" -> "Bearer ***", "auth_key=***; x=1",
// "***" for a credential k: each credential's value where it stands as a
// part of its own, between the text's ends, spaces, commas, semicolons and
// '='; other text that merely holds one (a media type, a length, a longer
// word) is left as it is.  A value that holds such characters itself (a key
// ending in '=') is found whole.
bool mask_parts(std::string &text, const std::vector<std::string> &secrets) {
    const std::string_view separators = " \t,;=";
    auto separator = [&](std::size_t i) { return separators.find(text[i]) != std::string_view::npos; };
    const std::size_t masked_size = std::strlen(kMasked);
    bool changed = false;
    for (const std::string &s : secrets) {
        if (s.empty()) continue;
        for (std::size_t at = text.find(s); at != std::string::npos;) {
            std::size_t end = at + s.size();
            if ((at == 0 || separator(at - 1)) && (end == text.size() || separator(end))) {
                text.replace(at, s.size(), kMasked);
                changed = true;
                at = text.find(s, at + masked_size);
            } else {
                at = text.find(s, at + 1);
            }
        }
    }
    return changed;
}

// Headers that the web client writes from the body or from its own
// defaults, never from the credentials: their values are left as they are.
bool client_header(PyObject *name) {
    static const char *const kClientHeaders[] = {"content-type", "content-length", "user-agent",
                                                 "accept", "accept-encoding", "connection"};
    if (!PyUnicode_Check(name)) return false;
    Py_ssize_t n = 0;
    const char *s = PyUnicode_AsUTF8AndSize(name, &n);
    if (!s) {
        PyErr_Clear();
        return false;
    }
    for (const char *known : kClientHeaders)
        if ((std::size_t) n == std::strlen(known) &&
            std::equal(s, s + n, known, [](char a, char b) { return std::tolower((unsigned char) a) == b; }))
            return true;
    return false;
}

// A (name, value) pair of a client header, as header mappings hold them.
bool client_header_pair(PyObject *obj) {
    return PyTuple_CheckExact(obj) && PyTuple_GET_SIZE(obj) == 2 && client_header(PyTuple_GET_ITEM(obj, 0));
}

class Masker {
public:
    explicit Masker(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

    // Masks in place what the error `e` holds.
    void error(PyObject *e, int depth) {
        if (depth > kMaxDepth || !errors_.insert(e).second) return;
        held_.push_back(nb::borrow(e));
        // its arguments: the texts among them are its message and stay
        nb::object args = steal(PyException_GetArgs(e));
        if (PyTuple_CheckExact(args.ptr())) {
            Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
            std::vector<nb::object> items;
            bool changed = false;
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject *item = PyTuple_GET_ITEM(args.ptr(), i);
                nb::object now = PyUnicode_Check(item) || PyBytes_Check(item) ? nb::borrow(item)
                                                                              : visit(item, depth + 1);
                changed |= now.ptr() != item;
                items.push_back(std::move(now));
            }
            if (changed) PyException_SetArgs(e, tuple_of(items).ptr());
        }
        if (Py_TYPE(e)->tp_dictoffset != 0) {
            nb::object dict = steal(PyObject_GenericGetDict(e, nullptr));
            for (auto &[key, now] : changed_values(dict.ptr(), depth, false))
                check(PyDict_SetItem(dict.ptr(), key.ptr(), now.ptr()));
        }
        if (PyObject *cause = PyException_GetCause(e)) {
            nb::object held = nb::steal(cause);
            error(cause, depth + 1);
        }
        if (PyObject *context = PyException_GetContext(e)) {
            nb::object held = nb::steal(context);
            error(context, depth + 1);
        }
    }

private:
    // `obj`, or its copy with the credentials it holds masked.
    nb::object visit(PyObject *obj, int depth) {
        if (depth > kMaxDepth || ++objects_ > kMaxObjects) return nb::borrow(obj);
        if (PyUnicode_Check(obj)) return text(obj);
        if (PyBytes_Check(obj)) return bytes(obj);
        if (PyExceptionInstance_Check(obj)) {
            error(obj, depth);
            return nb::borrow(obj);
        }
        if (obj == Py_None || PyLong_Check(obj) || PyFloat_Check(obj) || PyType_Check(obj) || PyModule_Check(obj) ||
            PyFunction_Check(obj) || PyCFunction_Check(obj) || PyMethod_Check(obj) || PyCode_Check(obj) ||
            PyFrame_Check(obj) || PyTraceBack_Check(obj) || PyWeakref_Check(obj) || PyAnySet_Check(obj))
            return nb::borrow(obj);
        auto found = done_.find(obj);
        if (found != done_.end()) return found->second;
        // the original stays alive while the search runs (no other object
        // takes its address), and a cycle back to it finds it unchanged
        held_.push_back(nb::borrow(obj));
        done_.emplace(obj, nb::borrow(obj));
        nb::object now = copy_masked(obj, depth);
        done_[obj] = now;
        return now;
    }

    nb::object copy_masked(PyObject *obj, int depth) {
        if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
            bool tuple = PyTuple_CheckExact(obj), pair = client_header_pair(obj);
            Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
            std::vector<nb::object> items;
            bool changed = false;
            for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(obj); ++i) {
                nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(obj, i));
                nb::object now = pair && i == 1 ? item : visit(item.ptr(), depth + 1);
                changed |= !now.is(item);
                items.push_back(std::move(now));
            }
            if (!changed || (Py_ssize_t) items.size() != PySequence_Fast_GET_SIZE(obj)) return nb::borrow(obj);
            if (tuple) return tuple_of(items);
            nb::object list = steal(PyList_New(0));
            for (nb::object &item : items) check(PyList_Append(list.ptr(), item.ptr()));
            return list;
        }
        if (PyDict_Check(obj)) {
            auto changes = changed_values(obj, depth, true);
            if (changes.empty()) return nb::borrow(obj);
            try {
                nb::object copy = PyDict_CheckExact(obj) ? steal(PyDict_Copy(obj))
                                                         : getattr(import("copy"), "copy")(nb::handle(obj));
                for (auto &[key, now] : changes) check(PyObject_SetItem(copy.ptr(), key.ptr(), now.ptr()));
                return copy;
            } catch (nb::python_error &) {
                return nb::borrow(obj);  // a mapping that can't be copied keeps what it holds
            }
        }
        if (Py_TYPE(obj)->tp_dictoffset == 0) return nb::borrow(obj);
        nb::object dict = steal(PyObject_GenericGetDict(obj, nullptr));
        if (!PyDict_Check(dict.ptr())) return nb::borrow(obj);
        auto changes = changed_values(dict.ptr(), depth, false);
        if (changes.empty()) return nb::borrow(obj);
        nb::object copy = shallow_copy(obj, dict.ptr());
        if (!copy.is_valid()) return nb::borrow(obj);
        nb::object copy_dict = steal(PyObject_GenericGetDict(copy.ptr(), nullptr));
        for (auto &[key, now] : changes) check(PyDict_SetItem(copy_dict.ptr(), key.ptr(), now.ptr()));
        return copy;
    }

    // The items of `dict` whose values hold a credential, with their masked
    // values.  In a mapping (`mapping`), the value of a client header stays.
    std::vector<std::pair<nb::object, nb::object>> changed_values(PyObject *dict, int depth, bool mapping) {
        std::vector<std::pair<nb::object, nb::object>> changes;
        nb::object items = steal(PyDict_Items(dict));
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.ptr()); i < n; ++i) {
            PyObject *item = PyList_GET_ITEM(items.ptr(), i);
            PyObject *key = PyTuple_GET_ITEM(item, 0), *value = PyTuple_GET_ITEM(item, 1);
            if (mapping && client_header(key)) continue;
            nb::object now = visit(value, depth + 1);
            if (now.ptr() != value) changes.emplace_back(nb::borrow(key), std::move(now));
        }
        return changes;
    }

    // A copy of a plain object: its class made anew without its __init__,
    // with a copy of its attributes; what copy.copy makes of anything else
    // (no object when it can't be copied).
    nb::object shallow_copy(PyObject *obj, PyObject *dict) {
        PyTypeObject *type = Py_TYPE(obj);
        try {
            if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && type->tp_new == PyBaseObject_Type.tp_new &&
                type->tp_basicsize == PyBaseObject_Type.tp_basicsize) {
                nb::object empty = steal(PyTuple_New(0));
                nb::object copy = steal(type->tp_new(type, empty.ptr(), nullptr));
                nb::object attributes = steal(PyDict_Copy(dict));
                check(PyObject_GenericSetDict(copy.ptr(), attributes.ptr(), nullptr));
                return copy;
            }
            return getattr(import("copy"), "copy")(nb::handle(obj));
        } catch (nb::python_error &) {
            return {};
        }
    }

    nb::object tuple_of(const std::vector<nb::object> &items) {
        nb::object t = steal(PyTuple_New((Py_ssize_t) items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(t.ptr(), i, items[i].inc_ref().ptr());
        return t;
    }

    // The masked text, when `text` holds a credential: a form's credential
    // fields, and the parts that equal a credential's value.
    bool masked(std::string_view text, std::string &out) {
        bool field = text.find("cust_id=") != std::string_view::npos ||
                     text.find("auth_key=") != std::string_view::npos;
        bool value = std::any_of(secrets_.begin(), secrets_.end(),
                                 [&](const std::string &s) { return text.find(s) != std::string_view::npos; });
        if (!field && !value) return false;
        out.assign(text);
        bool changed = false;
        if (field && is_form(text)) {
            std::string form = masked_form(text);
            changed = form != text;
            out = std::move(form);
        }
        if (value) changed |= mask_parts(out, secrets_);
        return changed;
    }

    nb::object text(PyObject *obj) {
        Py_ssize_t n = 0;
        const char *s = PyUnicode_AsUTF8AndSize(obj, &n);
        if (!s) {
            PyErr_Clear();  // a text without UTF-8 (a lone surrogate) is no form
            return nb::borrow(obj);
        }
        std::string out;
        if (!masked({s, (std::size_t) n}, out)) return nb::borrow(obj);
        return steal(PyUnicode_FromStringAndSize(out.data(), (Py_ssize_t) out.size()));
    }

    nb::object bytes(PyObject *obj) {
        std::string out;
        if (!masked({PyBytes_AS_STRING(obj), (std::size_t) PyBytes_GET_SIZE(obj)}, out)) return nb::borrow(obj);
        return steal(PyBytes_FromStringAndSize(out.data(), (Py_ssize_t) out.size()));
    }

    std::vector<std::string> secrets_;
    std::unordered_map<PyObject *, nb::object> done_;
    std::unordered_set<PyObject *> errors_;
    std::vector<nb::object> held_;
    std::size_t objects_ = 0;
};

}  // namespace

void mask_credentials(nb::handle error, nb::handle form) noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        std::vector<std::string> secrets;
        for (const char *field : kCredentialFields) {
            PyObject *v = PyDict_Check(form.ptr()) ? PyDict_GetItemString(form.ptr(), field) : nullptr;
            if (v && PyUnicode_Check(v) && PyUnicode_GET_LENGTH(v) > 0) secrets.push_back(utf8(v));
        }
        if (PyExceptionInstance_Check(error.ptr())) Masker(std::move(secrets)).error(error.ptr(), 0);
    } catch (nb::python_error &) {
        // what could not be masked stays as it is: the error itself still goes out
    } catch (...) {
    }
    PyErr_Restore(type, value, traceback);
}

}  // namespace hv::masking
