"""What the tests need to know of the installed pandas: its major version,
and future.infer_string as it stands by default (on from pandas 3) and the
other way."""
import pandas as pd

PANDAS_MAJOR = int(pd.__version__.split(".")[0])
INFER_STRING_DEFAULT = PANDAS_MAJOR >= 3
INFER_STRING_FLIPPED = not INFER_STRING_DEFAULT
