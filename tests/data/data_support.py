"""Helpers that the data modules' tests share."""


def paths(srv):
    """The paths of the requests that the stand-in has had, in order."""
    return [r["path"] for r in srv.requests]


def record_call_api(monkeypatch, module):
    """call_api as `module` reaches it, with every call and its answer
    recorded: returns the list of (args, kwargs, answer) it fills."""
    seen = []
    real = module.call_api

    def call_api(*args, **kwargs):
        out = real(*args, **kwargs)
        seen.append((args, kwargs, out))
        return out

    monkeypatch.setattr(module, "call_api", call_api)
    return seen
