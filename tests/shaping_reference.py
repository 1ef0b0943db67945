"""A straightforward pandas rendering of the table-shaping rules.

It is the yardstick for the native shaping in halvik.data._core_: the tests
check that both give identical tables, and bench/core_bench.py times one
against the other (it finds this module through bench/benchkit.py).
"""
import datetime

import pandas as pd
from pandas.api.types import is_datetime64_any_dtype, is_integer_dtype, is_string_dtype


def _time_text(s):
    return (s // 100).apply(str).str.pad(6, fillchar="0")


def format_columns_reference(df, column_info, sort_key=None, ascending=True,
                             preprocessing_1=None, preprocessing_2=None):
    column_order = [name for _, name, _ in column_info]
    rename_dict = {code: name for code, name, _ in column_info if code}
    df = df.rename(columns=rename_dict)
    if preprocessing_1 is not None:
        preprocessing_1(df)
    for code, name, _ in column_info:
        if not code:
            df[name] = None
    type_dict = {name: marker for _, name, marker in column_info}
    if preprocessing_2 is not None:
        preprocessing_2(df)
    type_dict_copy = dict(type_dict)
    for name, marker in type_dict.items():
        if marker == datetime.datetime:
            if name == "DATE":
                if is_string_dtype(df["DATE"]):
                    df["DATE"] = pd.to_datetime(df["DATE"])
                else:
                    df["DATE"] = pd.to_datetime(df["DATE"].apply(str))
            elif name == "DATETIME":
                if "DATE" in df.columns:
                    if is_string_dtype(df["DATE"]):
                        df["DATE"] = pd.to_datetime(df["DATE"])
                    if is_string_dtype(df["DATETIME"]):
                        df["DATETIME"] = df["DATETIME"].apply(int)
                    if is_datetime64_any_dtype(df["DATE"]):
                        date_text = df["DATE"].dt.strftime("%Y%m%d")
                    elif is_integer_dtype(df["DATE"]):
                        date_text = pd.to_datetime(df["DATE"].apply(str)).dt.strftime("%Y%m%d")
                    else:
                        raise Exception("DATETIME 열을 처리할 수 없음.")
                    df["DATETIME"] = pd.to_datetime(date_text + _time_text(df["DATETIME"]),
                                                    format="%Y%m%d%H%M%S")
                else:
                    if is_string_dtype(df["DATETIME"]):
                        df["DATETIME"] = df["DATETIME"].apply(int)
                    df["DATETIME"] = pd.to_datetime(_time_text(df["DATETIME"]), format="%H%M%S")
            else:
                raise Exception("datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함.")
            del type_dict_copy[name]
        elif marker == datetime.time:
            if name != "TIME":
                raise Exception("time 형식의 열이름은 TIME 이어야만 함.")
            if "DATETIME" in df.columns and is_datetime64_any_dtype(df["DATETIME"]):
                df["TIME"] = df["DATETIME"].dt.time
            else:
                raise Exception("TIME 열을 처리할 수 없음.")
            del type_dict_copy[name]
    for name in type_dict_copy:
        if name not in df.columns:
            df[name] = None
    df = df.astype(type_dict_copy)[column_order]
    if sort_key is not None:
        df = df.sort_values(sort_key, ascending=ascending)
    return df.reset_index(drop=True)
