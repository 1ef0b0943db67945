// call_api's side of the local market-data store.  The store itself is
// Python (halvik.store); all that is here is how a query reaches it, so that
// with the store off call_api does what it always did, at the cost of one
// look-up in sys.modules.
#include "store_hook.hpp"

#include "answer_table.hpp"

#include <memory>

namespace hv::store_hook {

namespace {

// What the store's `send` needs of the call it serves; `live` only while
// the call is under way (a `send` kept beyond it refuses to run).
struct Pending {
    Call *call;
    Send send;
    bool live;
};

nb::object send_for(const std::shared_ptr<Pending> &p, nb::handle url, nb::handle payload) {
    if (!p->live) raise(PyExc_RuntimeError, "halvik.store: send() outside the query it was given to");
    namespace arg = shaping::call_api_arg;
    const Call &c = *p->call;
    const Py_ssize_t n = (Py_ssize_t) c.spec->params.size();
    std::vector<PyObject *> args(c.args, c.args + n);
    args[arg::URL] = url.ptr();
    args[arg::PAYLOAD] = payload.ptr();
    Call sub{c.fn, c.spec, args.data(), c.globals};
    return p->send(sub);
}

}  // namespace

std::optional<nb::object> records(Call &c, Send send) {
    PyObject *module = PyImport_GetModule(HV_STR("halvik.store"));
    if (!module) {
        if (PyErr_Occurred()) throw_current();
        return {};
    }
    // (None while off, and unbound while the module is still being imported)
    nb::object hook = getattr_or_none(nb::steal(module), "_hook");
    if (hook.is_none()) return {};

    namespace arg = shaping::call_api_arg;
    auto pending = std::make_shared<Pending>(Pending{&c, send, true});
    struct Done {
        Pending &p;
        ~Done() { p.live = false; }
    } done{*pending};
    nb::object send_fn = nb::cpp_function(
        [pending](nb::handle url, nb::handle payload) { return send_for(pending, url, payload); });
    nb::object out = hook(c[arg::URL], c[arg::PAYLOAD], send_fn);
    if (out.ptr() == Py_NotImplemented) return {};
    return out;
}

void from_environment() {
    nb::object named = getattr(getattr(import("os"), "environ"), "get")("HALVIK_STORE");
    if (!PyUnicode_Check(named.ptr()) || PyUnicode_GET_LENGTH(named.ptr()) == 0) return;
    getattr(import("halvik.store"), "_from_environment")();
}

}  // namespace hv::store_hook
