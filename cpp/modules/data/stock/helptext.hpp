// Help-text pieces shared by the stock query modules: Markdown tables, the
// "- API URL" list and the example section, all in the four-blank indentation
// of a function's help text.
#pragma once

#include <initializer_list>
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

}  // namespace hv::helptext
