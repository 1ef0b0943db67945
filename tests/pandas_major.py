"""What the tests need to know of the installed pandas: its major version,
future.infer_string as it stands by default (on from pandas 3) and the
other way, and where it holds text."""
import pandas as pd

PANDAS_MAJOR = int(pd.__version__.split(".")[0])
INFER_STRING_DEFAULT = PANDAS_MAJOR >= 3
INFER_STRING_FLIPPED = not INFER_STRING_DEFAULT

#: The type of the dates that pandas' parser (to_datetime) gives the service's
#: texts, and so the DATE and DATETIME columns of the query tables.
PARSED_DATES = "datetime64[ns]" if PANDAS_MAJOR < 3 else "datetime64[us]"

#: Does pandas hold the text columns that it makes in pyarrow arrays (pandas 3
#: where pyarrow can be imported)?
TEXT_BY_PYARROW = getattr(pd.Series(["a"]).dtype, "storage", None) == "pyarrow"
