// Help-text pieces shared by the stock query modules: Markdown tables (a
// column table's among them), the "- API URL" list, the parameter lines of
// a span of days, a fetcher's text and the example section, all in the
// four-blank indentation of a function's help text.
#pragma once

#include "query.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hv::helptext {

inline constexpr const char *kIndent = "    ";

// One Markdown table: a header row, the rule and one line per row.
inline std::string table(const std::vector<std::string> &head,
                         const std::vector<std::vector<std::string>> &rows) {
    auto line = [](const std::vector<std::string> &cells) {
        std::string out = kIndent;
        out += "|";
        for (const auto &cell : cells) out += " " + cell + " |";
        return out + "\n";
    };
    std::string out = line(head);
    std::vector<std::string> rule(head.size(), "---");
    out += line(rule);
    for (const auto &r : rows) out += line(r);
    return out;
}

// "- API URL" followed by one line per path, each as inline code.
inline std::string api_urls(const std::vector<const char *> &paths) {
    std::string out = std::string(kIndent) + "- API URL\n";
    for (const char *p : paths) out += std::string(kIndent) + "    - `" + p + "`\n";
    return out;
}

// "##### 예제 코드" and the interactive-prompt lines.
inline std::string example(std::initializer_list<const char *> calls) {
    std::string out = std::string(kIndent) + "##### 예제 코드\n\n";
    out += std::string(kIndent) + ">>> import halvik as hv\n";
    for (const char *call : calls) out += std::string(kIndent) + ">>> " + call + "\n";
    return out;
}

// A titled table of codes and their meaning ("- CHG_TYPE 등락구분 값의 의미").
inline std::string code_table(const char *title,
                              const std::vector<std::pair<const char *, const char *>> &codes) {
    std::vector<std::vector<std::string>> rows;
    for (const auto &[value, meaning] : codes) rows.push_back({value, meaning});
    return std::string(kIndent) + "- " + title + "\n\n" + table({"값", "의미"}, rows);
}

// The word a help text writes for each column type, in Ty order.
struct TypeWords {
    const char *date, *str, *i64, *f64, *time;
};

// The table of a query's columns: name, label and type word of each.
inline std::string column_table(std::span<const query::Col> cols, const TypeWords &words) {
    const char *const word[] = {words.date, words.str, words.i64, words.f64, words.time};
    std::vector<std::vector<std::string>> rows;
    for (const query::Col &col : cols) rows.push_back({col.name, col.label, word[(int) col.ty]});
    return table({"필드명", "의미", "타입"}, rows);
}

// The start_date and end_date lines of a query over a span of days; `what`
// is what the query does over them ("조회", "집계").
inline std::string span_params(const char *what) {
    const std::string in = kIndent;
    std::string s = in + ":param DATE_IN start_date: " + what + " 시작일 문자열.\n";
    s += in + "    생략하면 " + what + " 종료일로부터 1년 전 날짜.\n";
    s += in + ":param DATE_IN end_date: " + what + " 종료일 문자열.\n";
    s += in + "    생략하면 함수를 호출한 시점의 날짜.\n";
    return s;
}

// The help text of a fetcher, the function that a public query calls with
// the service path: each parameter after `url` ("type name") has a text of
// its own or, given nullptr, refers to the public query `ref`, and so does
// the return value.
inline std::string fetcher_doc(const char *summary, const char *url_line,
                               std::initializer_list<std::pair<const char *, const char *>> params,
                               const char *ret, const char *ref) {
    const std::string in = kIndent, see = std::string(ref) + " 참조\n";
    std::string s = std::string(summary) + "\n\n";
    s += in + ":param str url: " + url_line + "\n";
    for (const auto &[p, own] : params) s += in + ":param " + p + ": " + (own ? std::string(own) + "\n" : see);
    s += in + ":return " + ret + ": " + see;
    return s + in;
}

}  // namespace hv::helptext
