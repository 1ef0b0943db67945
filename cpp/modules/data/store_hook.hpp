// call_api's side of the local market-data store (the Python package
// halvik.store): while a store is turned on, the queries of the kinds it
// keeps take their records from it, and it asks the service for what it
// lacks through call_api's own request path.
#pragma once

#include <halvik/rt.hpp>

#include <optional>

namespace hv::store_hook {

// The request path of call_api for the query in `c` (its URL and PAYLOAD):
// credentials, one POST, the answer's checks; the answer's `results`.
using Send = nb::object (*)(Call &c);

// The records that the store gives for the query of `c`, or nothing: no
// store is on (halvik.store not loaded, or its hook unset), or the query is
// not of a kind it keeps.  Queries it sends go through `send`, each with the
// store's path and request fields in place of the caller's.
std::optional<nb::object> records(Call &c, Send send);

// The module body's statement: turns the store on from the environment
// (HALVIK_STORE, HALVIK_STORE_OFFLINE) when HALVIK_STORE names a file.
void from_environment();

}  // namespace hv::store_hook
