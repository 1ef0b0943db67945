// Texts that the backtests show in more than one place (warnings, log lines),
// written once.  Their wording is fixed: callers compare them byte for byte.
// Texts used in one place only stay beside their use.
#pragma once

namespace hv::core {

// A trade refused because it would leave the cash below 0 without loans
// allowed: the core's booking and the portfolio's own cash check.
inline constexpr char kLoanText[] = "융자 금지 오류: 매매가능 현금 미보유";

// A stock code that the directory does not know, followed by the code: the
// single-stock update and run, the portfolio update and run.
inline constexpr char kInvalidSymbolText[] = "존재하지 않는 주식 종목 단축코드: ";

}  // namespace hv::core
