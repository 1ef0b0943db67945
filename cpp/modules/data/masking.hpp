// The credentials out of the errors that leave call_api.
//
// The web client attaches the request it prepared to its errors (and to an
// answer, which an error may carry, together with the request a redirect
// would lead to), and test doubles attach their own records of it (a wrapper
// of the request, a recorded request): the form, credentials and all.  Before
// an error leaves call_api, every request, answer or record that the error,
// the errors chained to it and the errors among its arguments reach is
// replaced there by the error's own copy, with the form's cust_id and
// auth_key masked as "***" and the credentials' values masked in the headers
// that carry them.  Nothing that anyone else holds is changed: the double's
// record, a log record's argument and the caller's objects keep what was
// sent.  The errors themselves stay the objects that were raised, with their
// type and message.
#pragma once

#include <halvik/rt.hpp>

namespace hv::masking {

// Masks the credentials of `form` (call_api's request mapping) in what
// `error` reaches.  Never raises: an object that can't be copied keeps what
// it holds, and the error goes out as it is.
void mask_credentials(nb::handle error, nb::handle form) noexcept;

}  // namespace hv::masking
