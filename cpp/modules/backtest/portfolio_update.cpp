// backtest_update_stock_port_daily: advances a portfolio backtest by one day.
//
// The day's orders are screened (sells first, zero quantities, invalid and
// duplicated codes dropped), each remaining order is booked through the
// single-stock update with an initial cash of 0 and loans allowed, and the
// portfolio's one cash account decides whether an order may be paid for.
// Then every stock's table gets a row for every portfolio date and the
// "TOTAL" table is rebuilt.
#include "portfolio.hpp"

#include <halvik/core/messages.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "cells.hpp"
#include "frames.hpp"
#include "helptext.hpp"
#include "layout.hpp"

namespace hv::portfolio {

namespace {

namespace L = hv::backtest::layout;

enum P { ORDERS, DATE, DICT_RESULT, DICT_POSITION, INIT_CASH, TRADE_CLOSE, ALLOW_LOAN, BROKER, EXCHANGE, TAX,
         SLIPPAGE, USE_NOTADJ, LOGGER, LOGNAME, LOGPATH, LOGLEVEL, RETURN_LOGGER };

const char *const kDoc =
    "복수 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수\n"
    "\n"
    "    :param list[tuple[str, int]] symbols_and_orders: (주식 종목 단축코드, 주문수량) 리스트, "
    "주문수량이 양수이면 매수, 음수이면 매도\n"
    "    :param DATE_IN date: 주문일\n"
    "    :param Optional[dict[str, pd.DataFrame]] dict_df_result: 종목별 백테스트 결과 데이터프레임 딕셔너리"
    "(\"TOTAL\" 포함), 디폴트 None이면 새 백테스트\n"
    "    :param Optional[dict[str, pd.DataFrame]] dict_df_position: 종목별 잔고 데이터프레임 딕셔너리, 디폴트 None\n"
    "    :param int init_cash: 초기 현금, 디폴트 0, dict_df_result에 \"TOTAL\"이 있으면 무시\n"
    "    :param bool trade_close: True이면 주문수량을 무시하고 잔고 전량 매도, 디폴트 False\n"
    "    :param bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용, 디폴트 False\n"
    "    :param float broker_fee_percent: 증권사 수수료율(%), 디폴트 0\n"
    "    :param float exchange_fee_percent: 유관기관 수수료율(%), 디폴트 0\n"
    "    :param float trade_tax_percent: 매도시 증권거래세율(%), 디폴트 0\n"
    "    :param int slippage_tick: 슬리피지 호가 틱 수, 디폴트 0\n"
    "    :param bool use_notadj: True이면 수정주가가 아닌 원래 종가로 체결, 디폴트 False\n"
    "    :param Optional[logging.Logger] logger: 로거, 디폴트 None이면 새로 생성\n"
    "    :param Optional[str] logname: 새로 생성할 로거의 이름, 디폴트 None\n"
    "    :param Optional[str] logpath: 새로 생성할 로거의 로그 파일 경로, 디폴트 None\n"
    "    :param Optional[int] loglevel: 새로 생성할 로거의 로그 레벨, 디폴트 logging.INFO\n"
    "    :param Optional[bool] return logger: True이면 로거도 반환, 디폴트 False\n"
    "    :return tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]]: "
    "종목별 백테스트 결과 데이터프레임 딕셔너리와 종목별 잔고 데이터프레임 딕셔너리\n"
    "\n"
    HV_HELP_EXAMPLE_RST
    "        import halvik as hv\n"
    "\n"
    "        dict_df_result, dict_df_position = hv.backtest_update_stock_port_daily(\n"
    "            [(\"005930\", 10)], \"2023-01-02\", init_cash=100_000_000\n"
    "        )\n"
    "        dict_df_result[\"005930\"]\n"
    "        dict_df_position[\"005930\"]\n"
    "\n"
    "        dict_df_result, dict_df_position = hv.backtest_update_stock_port_daily(\n"
    "            [(\"000660\", 20)], \"2023-01-03\", dict_df_result, dict_df_position\n"
    "        )\n"
    "        dict_df_result[\"005930\"]\n"
    "        dict_df_position[\"005930\"]\n"
    "        dict_df_result[\"000660\"]\n"
    "        dict_df_position[\"000660\"]\n"
    "        dict_df_result[\"TOTAL\"]\n"
    "    ";

constexpr const char *kDuplicatedText = "중복된 주식 종목 단축코드: ";

// The integer in the last row of a result table's column: read in memory
// from a standard table, through the library otherwise.
nb::object last_int(nb::handle df, int column) {
    bt::TableView v;
    if (bt::fast_tables_available() && bt::view_standard_table(df, L::kResult, v) && v.nrows > 0)
        return nb::int_(v.cols[(size_t) column].i64(v.nrows - 1));
    const char *name = L::kResult[column].name;
    nb::object last = py::item(getattr(py::item(df, name), "iloc"), nb::int_(-1));
    return nb::int_(bt::cell_int64(last, bt::CellInt::int_call, name));
}

// The time stamps that portfolio_dates made on its last call, by their
// nanoseconds (ascending).  A day adds a date or none to the portfolio's
// dates, so the next call takes the stamps of the days before from here and
// makes only the new ones.
struct Stamps {
    std::vector<std::int64_t> ns;
    std::vector<nb::object> stamps;
};
Stamps &last_stamps() {
    static Stamps *s = new Stamps;
    return *s;
}

// Time stamps of the nanoseconds `ns` (ascending), as pandas makes them.
std::vector<nb::object> make_stamps(const std::vector<std::int64_t> &ns) {
    std::vector<nb::object> out;
    if (ns.empty()) return out;
    nb::object raw = steal(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(ns.data()),
                                                     (Py_ssize_t) (ns.size() * sizeof(std::int64_t))));
    nb::object values = getattr(import("numpy"), "frombuffer")(raw, "datetime64[ns]");
    nb::object list = getattr(getattr(import("pandas"), "DatetimeIndex")(values), "tolist")();
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list.ptr()); ++k) out.push_back(nb::borrow(PyList_GET_ITEM(list.ptr(), k)));
    return out;
}

// The distinct DATE values of the tables, ascending, each as the first table
// that holds it gives it (date-time columns give time stamps).  Standard
// tables are read in memory and their dates made time stamps at once.
nb::list portfolio_dates(Call &c, nb::handle tables) {
    std::vector<std::int64_t> all, ns, merged;     // ascending, distinct
    std::map<std::int64_t, nb::object> given;      // first met in a table read through the library
    for (auto [code, table] : nb::borrow<nb::dict>(tables)) {
        if (table.is_none()) continue;
        bt::TableView v;
        if (bt::fast_tables_available() && bt::view_standard_table(table, L::kResult, v)) {
            ns.resize((size_t) v.nrows);
            for (Py_ssize_t i = 0; i < v.nrows; ++i) ns[(size_t) i] = v.cols[L::result_col::DATE].i64(i);
        } else {
            nb::object values = getattr(py::item(table, "DATE"), "tolist")();
            ns = bt::date_ns(c, py::item(table, "DATE"));
            for (size_t k = 0; k < ns.size(); ++k)
                if (!std::binary_search(all.begin(), all.end(), ns[k]) && !given.count(ns[k]))
                    given[ns[k]] = nb::borrow(PyList_GET_ITEM(values.ptr(), (Py_ssize_t) k));
        }
        if (!std::is_sorted(ns.begin(), ns.end())) std::sort(ns.begin(), ns.end());
        merged.clear();
        std::set_union(all.begin(), all.end(), ns.begin(), ns.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        all.swap(merged);
    }
    // the stamps: those of the last call where the nanoseconds match, the
    // others made now (in one go, as pandas makes them)
    Stamps &last = last_stamps();
    std::vector<nb::object> stamps(all.size());
    std::vector<std::int64_t> missing;
    for (size_t k = 0, j = 0; k < all.size(); ++k) {
        if (given.count(all[k])) continue;
        while (j < last.ns.size() && last.ns[j] < all[k]) ++j;
        if (j < last.ns.size() && last.ns[j] == all[k])
            stamps[k] = last.stamps[j];
        else
            missing.push_back(all[k]);
    }
    std::vector<nb::object> made = make_stamps(missing);
    nb::list dates;
    Stamps kept;
    for (size_t k = 0, m = 0; k < all.size(); ++k) {
        auto it = given.find(all[k]);
        if (it != given.end()) {
            dates.append(it->second);
            continue;
        }
        if (!stamps[k].is_valid()) stamps[k] = made[m++];
        dates.append(stamps[k]);
        kept.ns.push_back(all[k]);
        kept.stamps.push_back(stamps[k]);
    }
    last = std::move(kept);
    return dates;
}

// One booking through the single-stock update, by keyword.
std::pair<nb::object, nb::object> book(Call &c, nb::handle symbol, nb::handle order, nb::handle day,
                                       nb::handle df_result, nb::handle df_position, nb::handle logger) {
    const nb::int_ no_cash(0);
    return bt::call_update(c, HV_STR("backtest_update_stock_daily"),
                           {{"symbol", symbol}, {"order", order}, {"date", day}, {"df_result", df_result},
                            {"df_position", df_position}},
                           {no_cash, c[TRADE_CLOSE], Py_True, c[BROKER], c[EXCHANGE], c[TAX], c[SLIPPAGE],
                            c[USE_NOTADJ], logger});
}

nb::object update(Call &c) {
    bt::require_finite_rates(core::Rates{c.f(BROKER), c.f(EXCHANGE), c.f(TAX)});

    // 1. logger
    nb::object logger = nb::borrow(c[LOGGER]);
    if (logger.is_none()) logger = HV_G(c, "get_logger")(c[LOGNAME], c[LOGPATH], c[LOGLEVEL]);
    // 2. the day
    nb::object day = HV_G(c, "_date2dt")(c[DATE]);
    const std::string day_str = str_utf8(getattr(day, "strftime")("%Y-%m-%d"));

    // 3. sells before buys; zero (and NaN) quantities dropped
    nb::handle given = c[ORDERS];
    nb::list order_sell, order_buy;
    {
        nb::list items = nb::borrow<nb::list>(steal(PyList_GetSlice(given.ptr(), 0, PyList_GET_SIZE(given.ptr()))));
        nb::object zero = nb::int_(0);
        for (nb::handle el : items) {
            nb::object q = py::item(el, nb::int_(1));
            if (py::test(q, zero, Py_GT))
                order_buy.append(el);
            else if (py::test(q, zero, Py_LT))
                order_sell.append(el);
        }
    }
    nb::list orders = nb::borrow<nb::list>(order_sell + order_buy);

    // 4. invalid codes
    nb::object stock_symbols = HV_G(c, "_get_stock_symbols")();
    std::vector<Py_ssize_t> remove_index;
    std::vector<nb::object> codes, quantities;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(orders.ptr()); ++i) {
        std::vector<nb::object> pair = unpack(PyList_GET_ITEM(orders.ptr(), i), 2);
        int known = PySequence_Contains(stock_symbols.ptr(), pair[0].ptr());
        if (known < 0) throw_current();
        if (!known) {
            const std::string message = core::kInvalidSymbolText + str_utf8(pair[0]);
            bt::warn_and_log(c, logger, message, "HalvikInvalidSymbol", "<HalvikInvalidSymbol> " + message);
            remove_index.push_back(i);
        }
        codes.push_back(pair[0]);
        quantities.push_back(pair[1]);
    }
    for (auto it = remove_index.rbegin(); it != remove_index.rend(); ++it) {
        check(PySequence_DelItem(orders.ptr(), *it));
        codes.erase(codes.begin() + *it);
        quantities.erase(quantities.begin() + *it);
    }

    // 5. duplicated codes: every order of such a code is dropped
    if (!codes.empty()) {
        nb::dict counts;
        for (const nb::object &code : codes) {
            PyObject *n = PyDict_GetItemWithError(counts.ptr(), code.ptr());
            if (!n && PyErr_Occurred()) throw_current();
            counts[code] = nb::int_(n ? PyLong_AsLong(n) + 1 : 1);
        }
        nb::set duplicated_symbols;
        for (auto [code, n] : counts) {
            if (nb::cast<long>(n) <= 1) continue;
            const std::string message = kDuplicatedText + str_utf8(code);
            bt::warn_and_log(c, logger, message, "HalvikDuplicatedSymbolInPort",
                         "<HalvikDuplicatedSymbolInPort> " + message);
            duplicated_symbols.add(code);
        }
        if (nb::len(duplicated_symbols) > 0) {
            nb::list kept;
            std::vector<nb::object> kc, kq;
            for (size_t i = 0; i < codes.size(); ++i) {
                int dup = PySet_Contains(duplicated_symbols.ptr(), codes[i].ptr());
                if (dup < 0) throw_current();
                if (dup) continue;
                kept.append(nb::handle(PyList_GET_ITEM(orders.ptr(), (Py_ssize_t) i)));
                kc.push_back(codes[i]);
                kq.push_back(quantities[i]);
            }
            orders = kept;
            codes = std::move(kc);
            quantities = std::move(kq);
        }
    }

    // 6. initial cash, working mappings, running cash
    nb::object init_cash = nb::borrow(c[INIT_CASH]);
    nb::dict dict_df_result =
        c[DICT_RESULT].is_none() ? nb::dict() : nb::borrow<nb::dict>(c[DICT_RESULT]);
    nb::str total_key("TOTAL");
    if (!c[DICT_RESULT].is_none() && dict_df_result.contains(total_key) &&
        py::length(dict_df_result[total_key]) > 0) {
        nb::object total = dict_df_result[total_key];
        bt::TableView tv;
        const bool standard = bt::view_standard_table(total, L::kResult, tv);
        init_cash = bt::initial_cash(c, total, standard ? &tv : nullptr);
        if (!PyLong_CheckExact(init_cash.ptr()))
            raise_fmt(PyExc_TypeError, "Expected %s, got %.200s", "int", Py_TYPE(init_cash.ptr())->tp_name);
    } else {
        c.i64(INIT_CASH);  // the running cash is kept in 64-bit columns
    }
    nb::dict dict_df_position =
        c[DICT_POSITION].is_none() ? nb::dict() : nb::borrow<nb::dict>(c[DICT_POSITION]);
    nb::dict result_updated = nb::borrow<nb::dict>(steal(PyDict_Copy(dict_df_result.ptr())));
    nb::dict position_updated = nb::borrow<nb::dict>(steal(PyDict_Copy(dict_df_position.ptr())));
    nb::object cur_cash = result_updated.contains(total_key)
                              ? last_int(result_updated[total_key], L::result_col::CASH)
                              : init_cash;

    // A stock of the portfolio booked with quantity 0 from the caller's
    // tables; gives the new result table.
    auto book_without_order = [&](nb::handle code, nb::handle table) {
        nb::object position = py::item(dict_df_position, code);
        auto [r, pos] = book(c, code, nb::int_(0), day, table, position, logger);
        if (!r.is_none()) result_updated[code] = r;
        if (!pos.is_none()) position_updated[code] = pos;
        return r;
    };

    if (codes.empty()) {
        // 7. a day without orders: every stock is booked with quantity 0
        for (auto [code, table] : dict_df_result) {
            if (py::test(code, total_key, Py_EQ)) continue;
            book_without_order(code, table);
        }
    } else {
        // 8. the orders, sells first, each checked against the running cash
        for (size_t i = 0; i < codes.size(); ++i) {
            nb::handle code = codes[i];
            nb::object order;
            if (PyLong_CheckExact(quantities[i].ptr())) {
                order = quantities[i];
            } else {
                PyObject *v = PyNumber_Long(quantities[i].ptr());
                if (!v) {
                    PyErr_Clear();
                    raise(PyExc_ValueError, "주문수량 오류: " + str_utf8(quantities[i]));
                }
                order = nb::steal(v);
            }
            nb::object df_r = dict_df_result.contains(code) ? nb::object(dict_df_result[code])
                                                            : getattr(HV_G(c, "EMPTY_DF_RESULT"), "copy")();
            nb::object df_p = dict_df_position.contains(code) ? nb::object(dict_df_position[code])
                                                              : getattr(HV_G(c, "EMPTY_DF_POSITION"), "copy")();
            auto [r, pos] = book(c, code, order, day, df_r, df_p, logger);
            nb::object cur_cashflow = last_int(r, L::result_col::CASHFLOW);
            // The loan rule goes by the trade's own cash flow: only a trade
            // that takes money out and leaves the cash below zero needs a
            // loan; a sale that brings money in never does, even while the
            // cash is below zero.
            if (py::test(cur_cashflow, nb::int_(0), Py_LT) && py::test(cur_cash + cur_cashflow, nb::int_(0), Py_LT) &&
                c[ALLOW_LOAN].ptr() == Py_False) {
                bt::warn_and_log(c, logger, core::kLoanText, "HalvikNotAllowLoan",
                             "[" + day_str + "] <HalvikNotAllowLoan> " + core::kLoanText);
                getattr(logger, "info")("재계산");
                std::tie(r, pos) = book(c, code, nb::int_(0), day, df_r, df_p, logger);
                // what stands is the second booking (under the closing flag
                // still a sale of the whole holding): count its cash flow
                cur_cashflow = last_int(r, L::result_col::CASHFLOW);
            }
            cur_cash = cur_cash + cur_cashflow;
            if (!r.is_none()) result_updated[code] = r;
            if (!pos.is_none()) position_updated[code] = pos;
        }
        // A closing day closes every holding: the stocks of the portfolio
        // without an order are booked with the closing flag too, in the
        // caller's key order.  The flag sells whatever the order, so no loan
        // refusal could change these bookings.
        if (c.truth(TRADE_CLOSE)) {
            nb::set ordered;
            for (const nb::object &code : codes) ordered.add(code);
            for (auto [code, table] : dict_df_result) {
                if (py::test(code, total_key, Py_EQ)) continue;
                int has = PySet_Contains(ordered.ptr(), code.ptr());
                if (has < 0) throw_current();
                if (has) continue;
                nb::object r = book_without_order(code, table);
                cur_cash = cur_cash + last_int(r, L::result_col::CASHFLOW);
            }
        }
    }

    // 9. every date of the working tables, ascending
    nb::list dates = portfolio_dates(c, result_updated);

    // 10. fill-in of every stock table
    nb::dict result_new;
    if (nb::len(dates) > 0) {
        nb::object interpolate = HV_G(c, "interpolate_df_result");
        const FillInLogger fill_in_logger(logger);  // a missing price is logged here too
        for (auto [code, table] : result_updated) {
            if (py::test(code, total_key, Py_EQ)) continue;
            result_new[code] = interpolate(table, py::item(position_updated, code), dates);
        }
    }
    if (nb::len(result_new) > 0) {
        // 11. the portfolio total
        result_new[total_key] =
            HV_G(c, "calc_df_result_total")(result_new, nb::arg("init_cash") = init_cash);
    } else {
        // 12. no stock yet: one zero TOTAL row with the running cash, in the
        // result table's layout (column order and types), so that the rows of
        // later days join it without turning its columns into objects
        nb::object earlier;
        if (result_updated.contains(total_key)) earlier = result_updated[total_key];
        result_new[total_key] = total_with_zero_row(c, earlier, bt::day_of(day, bt::DateRead::toordinal), cur_cash);
    }

    // 13.
    if (c.truth(RETURN_LOGGER)) return nb::make_tuple(result_new, position_updated, logger);
    return nb::make_tuple(result_new, position_updated);
}

}  // namespace

const FuncSpec kUpdate{
    "backtest_update_stock_port_daily",
    kDefLineInBody,
    kDoc,
    bt::update_params({list_("symbols_and_orders", "list[tuple[str, int]]"), any("date", "DATE_IN"),
                       exact_or_none("dict_df_result", "Optional[dict[str, pd.DataFrame]]", &PyDict_Type),
                       exact_or_none("dict_df_position", "Optional[dict[str, pd.DataFrame]]", &PyDict_Type)}),
    2,
    "tuple[dict[str, pd.DataFrame], dict[str, pd.DataFrame]] | tuple[dict[str, pd.DataFrame], "
    "dict[str, pd.DataFrame], logging.Logger]",
    update,
    bt::update_defaults};

}  // namespace hv::portfolio
