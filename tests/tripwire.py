"""A stand-in for a module's name that shows whether a function uses the name
bound when it is called: any use of it raises Tripped(name).  Tripped is no
Exception, so that no `except Exception` on the way absorbs it."""


class Tripped(BaseException):
    pass


class Tripwire:
    """Stands in for a module's name: any use of it raises Tripped(name)."""

    def __init__(self, name):
        object.__setattr__(self, "_tripwire", name)

    def __call__(self, *args, **kwargs):
        raise Tripped(object.__getattribute__(self, "_tripwire"))

    def __getattr__(self, attr):
        raise Tripped(object.__getattribute__(self, "_tripwire"))
