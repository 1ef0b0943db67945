// halvik.data._core_: the one gateway to the ORBIT API, call_api's request
// side (credentials, the secure address, one POST without redirects, the
// answer's success flag) and the module body.  The kept-alive session lives
// in kept_alive.cpp, the credentials masked in its errors in masking.cpp, the
// answer's records become a table in answer_table.cpp, and format_columns
// lives in format_columns.cpp.
#include <halvik/rt.hpp>

#include "answer_table.hpp"
#include "format_columns.hpp"
#include "kept_alive.hpp"
#include "masking.hpp"
#include "store_hook.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace hv;

#ifndef HALVIK_API_URL
#define HALVIK_API_URL "https://orbit.invalid"
#endif

const char *const kCallApiDoc =
    "ORBIT API 호출함수\n"
    "\n"
    "    :param str url: 세부 API 주소\n"
    "    :param Dict[str, str] payload: 입력인수\n"
    "    :param Optional[List[Tuple[str, str, Any]]] column_info: 데이터프레임 컬럼 정보 딕셔너리\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬 기준 컬럼 이름 문자열 또는 문자열 리스트\n"
    "    :param bool ascending: 정렬 순서, True이면 상승\n"
    "    :param Callable preprocessing_1: 1번 전처리\n"
    "    :param Callable preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 데이터프레임\n"
    "    :param bool no_convert: True이면 원본 데이터프레임 반환\n"
    "    ";

// ---------------------------------------------------------------------------
// call_api
// ---------------------------------------------------------------------------

// The credentials go only to a secure address.
void require_https(nb::handle address) {
    nb::object text = steal(PyObject_Str(address.ptr()));
    std::string a = utf8(text);
    auto colon = a.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : a.substr(0, colon);
    for (char &ch : scheme) ch = (char) std::tolower((unsigned char) ch);
    if (scheme != "https")
        raise_fmt(PyExc_ValueError,
                  "ORBIT API는 https 주소로만 호출할 수 있음 (scheme=%s)",
                  scheme.empty() ? "''" : ("'" + scheme + "'").c_str());
}

// requests.exceptions.<name>: the web client's error types.
nb::object web_error(const char *name) {
    return getattr(getattr(import("requests"), "exceptions"), name);
}

// The built-in default address names a host of the reserved .invalid domain,
// which never resolves: a query to such a host fails at once with the web
// client's connection error, saying how to set the address, and sends
// nothing.  The host is the one the web client would look up: the address
// as requests prepares it (escapes of plain characters undone, names
// IDNA-mapped) and urllib3 reads it, without its closing dots.
PyObject *g_set_addresses = nullptr;  // addresses found to name another host (a bounded set)

void refuse_unset_address(nb::handle address) {
    if (!g_set_addresses && !(g_set_addresses = PyDict_New())) throw_current();
    bool text = PyUnicode_CheckExact(address.ptr());
    if (text && PyDict_GetItemWithError(g_set_addresses, address.ptr())) return;
    if (PyErr_Occurred()) throw_current();
    std::string h;
    try {
        nb::object prepared = getattr(import("requests.models"), "PreparedRequest")();
        getattr(prepared, "prepare_url")(address, nb::none());
        nb::object host = getattr(getattr(import("urllib3.util"), "parse_url")(getattr(prepared, "url")), "host");
        if (!PyUnicode_Check(host.ptr())) return;
        h = utf8(host);
    } catch (nb::python_error &) {
        return;  // an address the web client will refuse in its own words
    }
    for (char &ch : h) ch = (char) std::tolower((unsigned char) ch);
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h != "invalid" && !h.ends_with(".invalid")) {
        if (!text) return;
        if (PyDict_GET_SIZE(g_set_addresses) >= 256) PyDict_Clear(g_set_addresses);
        check(PyDict_SetItem(g_set_addresses, address.ptr(), Py_True));
        return;
    }
    raise_args(web_error("ConnectionError").ptr(),
               nb::make_tuple(nb::str("ORBIT API 주소가 설정되지 않음 (host={!r}): halvik을 불러오기 전에 "
                                      "환경 변수 HALVIK_API_URL에 https://<서비스 주소>를 지정하거나, 설치할 때 "
                                      "-Ccmake.define.HALVIK_API_URL=https://<서비스 주소> 로 빌드하거나, "
                                      "halvik.data._core_.API_URL에 서비스 주소를 지정해야 함")
                                  .attr("format")(nb::str(h.data(), h.size()))));
}

// A redirect is never followed: the credentials would go along to wherever it
// points, in the clear for an http address.  Any 3xx answer is a failure.
void refuse_redirect(nb::handle response) {
    nb::object status = getattr_or_none(response, "status_code");
    PyObject *st = status.ptr();
    if (!PyLong_Check(st)) return;
    int overflow = 0;
    long code = PyLong_AsLongAndOverflow(st, &overflow);
    if (code == -1 && PyErr_Occurred()) throw_current();
    if (overflow || code < 300 || code > 399) return;
    nb::object message = steal(PyUnicode_FromFormat("%ld", code));
    message = nb::str("ORBIT API가 HTTP {} 리다이렉트로 응답함: 인증 정보를 보내지 않도록 따라가지 않음")
                  .attr("format")(message);
    nb::object type = web_error("HTTPError");
    nb::object error = type(message, nb::arg("response") = response);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw nb::python_error();
}

// One POST of the form, redirects off, and its answer: through this
// thread's kept-alive session while `post` is the library's own function
// and its send path the libraries' own, otherwise by calling `post` itself.
nb::object post_form(Call &c, nb::handle post, nb::handle address, nb::handle form) {
    nb::object timeout = HV_G(c, "API_TIMEOUT");
    bool library = kept_alive::is_library_post(post);
    if (library) refuse_unset_address(address);
    nb::object response;
    if (library && kept_alive::send_path_own()) response = kept_alive::post(address, form, timeout);
    if (!response.is_valid())
        response = nb::borrow(post)(address, form, nb::arg("timeout") = timeout, nb::arg("allow_redirects") = false);
    refuse_redirect(response);
    return response;
}

// The request side of call_api: the answer's `results`.
nb::object request_results(Call &c) {
    nb::handle url = c[shaping::call_api_arg::URL], payload = c[shaping::call_api_arg::PAYLOAD];

    nb::object credentials = HV_G(c, "get_api")();
    std::vector<nb::object> cred = unpack(credentials, 2);

    nb::dict payload_all;
    payload_all["cust_id"] = cred[0];
    payload_all["auth_key"] = cred[1];
    check(PyDict_Update(payload_all.ptr(), payload.ptr()));

    nb::object post = HV_G(c, "post");
    nb::object urljoin = HV_G(c, "urljoin");
    nb::object api_url = HV_G(c, "API_URL");
    nb::object address = urljoin(api_url, url);
    require_https(address);

    nb::object data;
    try {
        nb::object response = post_form(c, post, address, payload_all);
        data = getattr(response, "json")();
    } catch (nb::python_error &e) {
        masking::mask_credentials(e.value(), payload_all);
        throw;
    }

    nb::object success = steal(PyObject_GetItem(data.ptr(), HV_STR("success")));
    int ok = PyObject_IsTrue(success.ptr());
    if (ok < 0) throw_current();
    if (!ok) {
        nb::object message = getattr(data, "get")("message");
        raise_args(PyExc_Exception, nb::make_tuple(message));
    }
    return steal(PyObject_GetItem(data.ptr(), HV_STR("results")));
}

nb::object call_api(Call &c) {
    // a local store, when one is on, gives the records of the kinds it keeps
    if (auto stored = store_hook::records(c, request_results)) return shaping::answer_table(c, *stored);
    return shaping::answer_table(c, request_results(c));
}

// The service's address as the module loads: HALVIK_API_URL from the
// environment when it is set and not empty, so that worker processes started
// with that environment reach the same service; else the build's setting.
// call_api checks it at every call, as any address bound later.
nb::object api_url() {
    nb::object from_env = getattr(getattr(import("os"), "environ"), "get")("HALVIK_API_URL");
    if (PyUnicode_Check(from_env.ptr()) && PyUnicode_GET_LENGTH(from_env.ptr()) > 0) return from_env;
    return nb::str(HALVIK_API_URL);
}

// ---------------------------------------------------------------------------

nb::tuple call_api_defaults(Body &) {
    return nb::make_tuple(nb::dict(), nb::none(), nb::none(), true, nb::none(), nb::none(), false);
}

const FuncSpec kCallApi{
    "call_api", 30, kCallApiDoc,
    {str_("url", "str"), dict_("payload", "Dict[str, str]"),
     exact_or_none("column_info", "Optional[List[Tuple[str, str, Any]]]", &PyList_Type),
     any("sort_key", "Optional[Union[str, List[str]]]"), any("ascending", "bool"),
     any("preprocessing_1", "Optional[Callable]"), any("preprocessing_2", "Optional[Callable]"),
     any("no_convert", "bool")},
    1, "pd.DataFrame", call_api, call_api_defaults};

// Names looked up in the module's namespace (then the builtins) at call time,
// so that rebinding one, as a caller or a test may, changes what the
// functions do:
//   call_api        (halvik.store's _hook first, while that module is
//                   loaded: the local store, store_hook.cpp)
//                   get_api, post, urljoin, API_URL, API_TIMEOUT; while
//                   `post` is the web client's own post function
//                   (requests.api.post) and its send path the libraries'
//                   own, the form goes through this thread's kept-alive
//                   session instead
//   call_api's      pd (pd.DataFrame of the records) and format_columns
//   answer          (answer_table.cpp); the direct route stands in for both
//                   only while pd, datetime, is_string_dtype,
//                   is_datetime64_any_dtype, is_integer_dtype,
//                   format_columns, str and int are all still what they were
//                   at load (and unbound ones unbound), and while the route
//                   is on (_FAST_ROUTE, bound last)
//   format_columns  pd, datetime, is_string_dtype, is_datetime64_any_dtype,
//                   is_integer_dtype, str, int
void body(Body &b) {
    b.at(1).set("__all__", str_list({"call_api", "format_columns"}));
    b.at(3).import_as("datetime", "datetime");
    b.at(4).import_as("warnings", "warnings");
    b.at(5).from_import("collections", {"OrderedDict"});
    b.at(6).from_import("typing", {"Any", "Callable", "Dict", "List", "Optional", "Tuple", "Union"});
    b.at(7).from_import("urllib.parse", {"urljoin"});
    b.at(9).import_as("pandas", "pd");
    b.at(11).from_import("halvik.api", {"get_api"});
    b.at(12).from_import("pandas.api.types",
                         {"is_datetime64_any_dtype", "is_integer_dtype", "is_string_dtype"});
    b.at(13).from_import("requests", {"post"});
    kept_alive::remember(b);
    b.at(15);
    getattr(b.get("warnings"), "filterwarnings")("ignore");
    b.at(17).set("API_URL", api_url());
    // (connect, read) seconds: one attempt, never an endless wait
    b.at(18).set("API_TIMEOUT", nb::make_tuple(10.0, 300.0));
    // HALVIK_STORE: the local store, turned on as the data modules load
    b.at(19);
    store_hook::from_environment();
    b.at(kCallApi.line).def(kCallApi);
    b.at(shaping::kFormatColumns.line).def(shaping::kFormatColumns);
    shaping::remember(b);
}

std::vector<const FuncSpec *> functions(const ModuleSpec &) { return {&kCallApi, &shaping::kFormatColumns}; }

ModuleSpec kModule{"_core_", "halvik.data._core_", "halvik/data/_core_", nullptr, body, functions};

}  // namespace

HV_MODULE(_core_, kModule)

// For the backtests' run prices (cpp/modules/backtest/run_prices.hpp): would
// a query now go the kept-alive route's way, `post` as this module names it
// now being the library's own and its send path the libraries' own?  1 or
// 0; -1 with the error set.  Exported so that the test stays this module's
// own, one test for both.
extern "C" __attribute__((visibility("default"))) int halvik_core_send_path_own(void) {
    try {
        if (!kModule.module) return 0;
        PyObject *post = PyDict_GetItemWithError(PyModule_GetDict(kModule.module), HV_STR("post"));
        if (!post) return PyErr_Occurred() ? -1 : 0;
        return hv::kept_alive::is_library_post(post) && hv::kept_alive::send_path_own() ? 1 : 0;
    } catch (...) {
        hv::set_error_from_current_exception();
        return -1;
    }
}
