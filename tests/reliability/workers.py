"""What the worker processes of the address tests run: a fresh interpreter
with nothing but the environment it was started with."""


def daily_rows(_):
    import halvik as hv
    import halvik.data._core_ as core

    return core.API_URL, len(hv.daily_stock("005930", "20230102", "20230110"))
