# The market-data modules.
#             module name      package directory     sources
halvik_module(_core_           halvik/data            cpp/modules/data/_core_.cpp
                                                      cpp/modules/data/answer_table.cpp
                                                      cpp/modules/data/kept_alive.cpp
                                                      cpp/modules/data/masking.cpp
                                                      cpp/modules/data/store_hook.cpp
                                                      cpp/modules/data/format_columns.cpp)
halvik_module(symbol           halvik/data/stock      cpp/modules/data/stock/symbol.cpp)
halvik_module(daily            halvik/data/stock      cpp/modules/data/stock/daily.cpp)
halvik_module(intra            halvik/data/stock      cpp/modules/data/stock/intra.cpp)
halvik_module(period           halvik/data/stock      cpp/modules/data/stock/period.cpp)
halvik_module(sum              halvik/data/stock      cpp/modules/data/stock/sum.cpp)
if(TARGET _core_)
  target_compile_definitions(_core_ PRIVATE HALVIK_API_URL="${HALVIK_API_URL}")
endif()
# call_api's answer route makes its tables through the tables library.
if(TARGET _core_)
  target_link_libraries(_core_ PRIVATE halvik_tables)
endif()
# The calendar arithmetic (_core_) and the interpreter's rounding (period) are
# the core's.
foreach(m _core_ period)
  if(TARGET ${m})
    target_link_libraries(${m} PRIVATE halvik_core)
  endif()
endforeach()
