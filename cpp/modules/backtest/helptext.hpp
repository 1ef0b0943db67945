// Pieces of the backtest functions' help texts, written once, in the
// four-blank indentation of a function's help text.  Macros, so that each
// help text stays one literal.
#pragma once

// The trading rules of a whole-period run, between blank lines.
#define HV_HELP_RUN_RULES \
    "\n" \
    "    - 일간 종가정보 기반\n" \
    "    - 하루에 한 번, 종가 기준으로 체결\n" \
    "    - 매수와 매도를 당일에 같이 하는 것은 불가능\n" \
    "    - 실현손익은 선입선출(FIFO: First-In-First-Out)방식으로 계산\n" \
    "\n"

// The opening of an example section, as a reStructuredText code block (whose
// lines are indented by eight) or as a Markdown fence (by four).
#define HV_HELP_EXAMPLE_RST "    ##### 예제 코드\n\n    .. code-block:: python\n\n"
#define HV_HELP_EXAMPLE_MD "    ##### 예제 코드\n\n    ```python\n"
