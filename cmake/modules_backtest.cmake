# The backtest modules.
set(HV_BT cpp/modules/backtest)

# What the single-stock and the portfolio modules share (the parameter table,
# the calls of the one-day updates, the cells and the tables made in memory),
# compiled once: a static library of position-independent objects that both
# modules link.  Each module keeps its own copy of the library's state.
if(NOT HALVIK_ONLY OR "solobook" IN_LIST HALVIK_ONLY OR "portfolio" IN_LIST HALVIK_ONLY)
  # Tables held in memory between the two modules' functions (held.hpp): a
  # shared library, so that both modules know one kind of held table.
  add_library(halvik_backtest_held SHARED ${HV_BT}/held.cpp)
  target_link_libraries(halvik_backtest_held PUBLIC halvik_rt)
  target_include_directories(halvik_backtest_held PUBLIC $<TARGET_PROPERTY:halvik_core,INTERFACE_INCLUDE_DIRECTORIES>)
  halvik_shared_library(halvik_backtest_held)

  add_library(halvik_backtest_shared STATIC
    ${HV_BT}/params.cpp ${HV_BT}/common.cpp ${HV_BT}/cells.cpp ${HV_BT}/frames.cpp)
  # compiled as the modules' own sources are
  set_target_properties(halvik_backtest_shared PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden)
  nanobind_disable_stack_protector(halvik_backtest_shared)
  # the booking arithmetic is the core's; the tables made in memory go
  # through the tables library
  target_link_libraries(halvik_backtest_shared PUBLIC halvik_rt halvik_core halvik_tables halvik_backtest_held)

  # A whole-period run's prices, asked once per stock (run_prices.hpp): the
  # run under way on each thread is one for both modules (a shared library),
  # the rest is compiled with the shared pieces.
  add_library(halvik_backtest_run_scope SHARED ${HV_BT}/run_scope.cpp)
  target_link_libraries(halvik_backtest_run_scope PUBLIC halvik_rt)
  halvik_shared_library(halvik_backtest_run_scope)
  target_sources(halvik_backtest_shared PRIVATE ${HV_BT}/run_prices.cpp)
  target_link_libraries(halvik_backtest_shared PUBLIC halvik_backtest_run_scope ${CMAKE_DL_LIBS})
endif()

#             module name      package directory                  sources
halvik_module(fixvals          halvik/analysis/stock/backtest    ${HV_BT}/fixvals.cpp)
halvik_module(splitmerge       halvik/analysis/stock/backtest    ${HV_BT}/splitmerge.cpp ${HV_BT}/cells.cpp)
halvik_module(solobook         halvik/analysis/stock/backtest    ${HV_BT}/solobook.cpp ${HV_BT}/solobook_day.cpp
                                                                 ${HV_BT}/solobook_update.cpp ${HV_BT}/solobook_run.cpp
                                                                 ${HV_BT}/solobook_stats.cpp ${HV_BT}/solobook_plot.cpp
                                                                 ${HV_BT}/solobook_plot_labels.cpp)
halvik_module(portfolio        halvik/analysis/stock/backtest    ${HV_BT}/portfolio.cpp ${HV_BT}/portfolio_fill.cpp
                                                                 ${HV_BT}/portfolio_total.cpp ${HV_BT}/portfolio_update.cpp
                                                                 ${HV_BT}/portfolio_run.cpp)
foreach(m solobook portfolio)
  if(TARGET ${m})
    target_link_libraries(${m} PRIVATE halvik_backtest_shared)
  endif()
endforeach()
# splitmerge books with the core too
if(TARGET splitmerge)
  target_link_libraries(splitmerge PRIVATE halvik_core)
endif()
