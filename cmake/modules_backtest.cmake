# The backtest modules.
#             module name      package directory                  sources
set(HV_BT cpp/modules/backtest)
halvik_module(fixvals          halvik/analysis/stock/backtest    ${HV_BT}/fixvals.cpp)
halvik_module(splitmerge       halvik/analysis/stock/backtest    ${HV_BT}/splitmerge.cpp ${HV_BT}/cells.cpp)
halvik_module(solobook         halvik/analysis/stock/backtest    ${HV_BT}/solobook.cpp ${HV_BT}/solobook_day.cpp
                                                                 ${HV_BT}/solobook_update.cpp ${HV_BT}/solobook_run.cpp
                                                                 ${HV_BT}/solobook_stats.cpp ${HV_BT}/solobook_plot.cpp
                                                                 ${HV_BT}/common.cpp ${HV_BT}/cells.cpp
                                                                 ${HV_BT}/frames.cpp)
halvik_module(portfolio        halvik/analysis/stock/backtest    ${HV_BT}/portfolio.cpp ${HV_BT}/portfolio_fill.cpp
                                                                 ${HV_BT}/portfolio_total.cpp ${HV_BT}/portfolio_update.cpp
                                                                 ${HV_BT}/portfolio_run.cpp
                                                                 ${HV_BT}/common.cpp ${HV_BT}/cells.cpp
                                                                 ${HV_BT}/frames.cpp)
# The tables read and made in memory (frames.cpp) go through the tables library.
foreach(m solobook portfolio)
  if(TARGET ${m})
    target_link_libraries(${m} PRIVATE halvik_tables)
  endif()
endforeach()
# The booking arithmetic is the core's.
foreach(m splitmerge solobook portfolio)
  if(TARGET ${m})
    target_link_libraries(${m} PRIVATE halvik_core)
  endif()
endforeach()
