// halvik.data._core_: the one gateway to the ORBIT API, call_api's request
// side (credentials, the secure address, one POST without redirects, the
// answer's success flag) and the module body.  The answer's records become
// a table in answer_table.cpp, and format_columns lives in
// format_columns.cpp.
#include <halvik/rt.hpp>

#include "answer_table.hpp"
#include "format_columns.hpp"

#include <string>
#include <vector>

#include <unistd.h>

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

// requests.post as the module imported it.  While `post` is still that very
// object, call_api posts through a kept-alive session of its own, with the
// same arguments; a `post` that a caller has rebound is called instead.
PyObject *g_requests_post = nullptr;
// One session per thread: a threading.local holding (process id, session).
PyObject *g_sessions = nullptr;

// This thread's session, made anew in a forked child (the parent's pooled
// connections are not the child's to use).  It keeps connections and nothing
// else: no credentials (they travel in the form), no cookies; each request
// resolves certificates and proxies from the environment as requests.post
// does (Session.request merges them on every call), and the transport makes
// one attempt, as requests.post's does.  A pooled connection that the service
// has closed is replaced before the request goes out, which is no retry.
nb::object thread_session() {
    if (!g_sessions) g_sessions = getattr(import("threading"), "local")().release().ptr();
    nb::object pid = steal(PyLong_FromLong((long) getpid()));
    PyObject *held = PyObject_GetAttrString(g_sessions, "held");
    if (held) {
        nb::object h = nb::steal(held);
        if (PyTuple_Check(held) && PyTuple_GET_SIZE(held) == 2 &&
            PyObject_RichCompareBool(PyTuple_GET_ITEM(held, 0), pid.ptr(), Py_EQ) == 1)
            return nb::borrow(PyTuple_GET_ITEM(held, 1));
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
    }
    nb::object session = getattr(import("requests"), "Session")();
    nb::object refuse_all = getattr(import("http.cookiejar"), "DefaultCookiePolicy")(
        nb::arg("allowed_domains") = nb::list());
    getattr(getattr(session, "cookies"), "set_policy")(refuse_all);
    check(PyObject_SetAttrString(g_sessions, "held", nb::make_tuple(pid, session).ptr()));
    return session;
}

// A redirect is never followed: the credentials would go along to wherever it
// points, in the clear for an http address.  Any 3xx answer is a failure.
void refuse_redirect(nb::handle response) {
    PyObject *st = PyObject_GetAttrString(response.ptr(), "status_code");
    if (!st) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_current();
        PyErr_Clear();
        return;
    }
    nb::object status = nb::steal(st);
    if (!PyLong_Check(st)) return;
    int overflow = 0;
    long code = PyLong_AsLongAndOverflow(st, &overflow);
    if (code == -1 && PyErr_Occurred()) throw_current();
    if (overflow || code < 300 || code > 399) return;
    nb::object message = steal(PyUnicode_FromFormat("%ld", code));
    message = nb::str("ORBIT API가 HTTP {} 리다이렉트로 응답함: 인증 정보를 보내지 않도록 따라가지 않음")
                  .attr("format")(message);
    nb::object type = getattr(getattr(import("requests"), "exceptions"), "HTTPError");
    nb::object error = type(message, nb::arg("response") = response);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw nb::python_error();
}

// One POST of the form, redirects off, and its answer.
nb::object post_form(Call &c, nb::handle post, nb::handle address, nb::handle form) {
    nb::object timeout = HV_G(c, "API_TIMEOUT");
    nb::object send = post.ptr() == g_requests_post ? getattr(thread_session(), "post") : nb::borrow(post);
    nb::object response = send(address, form, nb::arg("timeout") = timeout, nb::arg("allow_redirects") = false);
    refuse_redirect(response);
    return response;
}

nb::object call_api(Call &c) {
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

    nb::object response = post_form(c, post, address, payload_all);
    nb::object data = getattr(response, "json")();

    nb::object success = steal(PyObject_GetItem(data.ptr(), HV_STR("success")));
    int ok = PyObject_IsTrue(success.ptr());
    if (ok < 0) throw_current();
    if (!ok) {
        nb::object message = getattr(data, "get")("message");
        raise_args(PyExc_Exception, nb::make_tuple(message));
    }
    nb::object results = steal(PyObject_GetItem(data.ptr(), HV_STR("results")));
    return shaping::answer_table(c, results);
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
//   call_api        get_api, post, urljoin, API_URL, API_TIMEOUT; while
//                   `post` is still the requests.post bound below, the form
//                   goes through this thread's kept-alive session instead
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
    g_requests_post = b.get("post").release().ptr();
    b.at(15);
    getattr(b.get("warnings"), "filterwarnings")("ignore");
    b.at(17).set("API_URL", nb::str(HALVIK_API_URL));
    // (connect, read) seconds: one attempt, never an endless wait
    b.at(18).set("API_TIMEOUT", nb::make_tuple(10.0, 300.0));
    b.at(kCallApi.line).def(kCallApi);
    b.at(shaping::kFormatColumns.line).def(shaping::kFormatColumns);
    shaping::remember(b);
}

ModuleSpec kModule{"_core_", "halvik.data._core_", "halvik/data/_core_", nullptr, body};

}  // namespace

HV_MODULE(_core_, kModule)
