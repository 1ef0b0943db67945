// Pieces of the backtest functions' help texts, written once: the opening of
// an example section, as a reStructuredText code block (whose lines are
// indented by eight) or as a Markdown fence (by four), in the four-blank
// indentation of a function's help text.  Macros, so that each help text
// stays one literal.
#pragma once

#define HV_HELP_EXAMPLE_RST "    ##### 예제 코드\n\n    .. code-block:: python\n\n"
#define HV_HELP_EXAMPLE_MD "    ##### 예제 코드\n\n    ```python\n"
