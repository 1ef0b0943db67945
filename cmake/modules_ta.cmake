# The technical-indicator modules.
#
# Every indicator module is one description (a hv::ta::Module named after the
# module) in the shared library halvik_ta, which also holds the frame that
# turns descriptions into modules (cpp/ta/frame.cpp, halvik/ta.hpp).  A module's
# own shared object is only its initialisation entry, generated from
# cmake/ta_module.cpp.in.  Adding a module: its description in the group's
# table source, and one line in HALVIK_TA_MODULES.

# The frame and the description tables, one source per group.
set(HALVIK_TA_SOURCES
  cpp/ta/frame.cpp
  cpp/ta/momentum.cpp
  cpp/ta/moving_average.cpp
  cpp/ta/candle.cpp
  cpp/ta/volatility.cpp
  cpp/ta/trend.cpp
  cpp/ta/volume.cpp
  cpp/ta/statistics.cpp
  cpp/ta/performance.cpp
  cpp/ta/utility.cpp
)

#   module name             group: package halvik.analysis.stock.ta.<group>
#                           (a dotted group is a full package name)
set(HALVIK_TA_MODULES
  ta_momentum_01            momentum
  ta_momentum_02            momentum
  ta_momentum_03            momentum
  ta_momentum_04            momentum
  ta_moving_average_01      moving_average
  ta_moving_average_02      moving_average
  ta_moving_average_03      moving_average
  ta_moving_average_04      moving_average
  ta_moving_average_05      moving_average
  ta_moving_average_06      moving_average
  ta_moving_average_07      moving_average
  ta_moving_average_08      moving_average
  ta_candle_01              candle
  ta_volatility_01          volatility
  ta_volatility_02          volatility
  ta_volatility_03          volatility
  ta_volatility_04          volatility
  ta_volatility_05          volatility
  ta_volatility_06          volatility
  ta_volatility_07          volatility
  ta_volatility_08          volatility
  ta_volatility_09          volatility
  ta_volatility_10          volatility
  ta_volatility_11          volatility
  ta_volatility_12          volatility
  ta_volatility_13          volatility
  ta_trend_01               trend
  ta_trend_02               trend
  ta_trend_03               trend
  ta_trend_04               trend
  ta_trend_05               trend
  ta_trend_06               trend
  ta_trend_07               trend
  ta_trend_08               trend
  ta_trend_09               trend
  ta_trend_10               trend
  ta_trend_11               trend
  ta_trend_12               trend
  ta_trend_13               trend
  ta_trend_14               trend
  ta_volume_01              volume
  ta_volume_02              volume
  ta_volume_03              volume
  ta_volume_04              volume
  ta_volume_05              volume
  ta_volume_06              volume
  ta_volume_07              volume
  ta_volume_08              volume
  ta_volume_09              volume
  ta_volume_10              volume
  ta_volume_11              volume
  ta_volume_12              volume
  ta_volume_13              volume
  ta_volume_14              volume
  ta_statistics_01          statistics
  ta_statistics_02          statistics
  ta_statistics_03          statistics
  ta_statistics_04          statistics
  ta_statistics_05          statistics
  ta_statistics_06          statistics
  ta_statistics_07          statistics
  ta_statistics_08          statistics
  ta_statistics_09          statistics
  ta_performance_01         performance
  ta_performance_02         performance
  ta_performance_03         performance
  ta_utility_01             utility
  ta_utility_02             utility
  ta_utility_03             utility
  ta_utility_04             utility
  ta_utility_05             utility
  ta_utility_06             utility
)

# Test-only modules that exercise the frame's other forms (halvik._testing).
if(HALVIK_TEST_MODULES)
  list(APPEND HALVIK_TA_SOURCES cpp/ta/probes.cpp)
  set(HALVIK_TA_PROBES
    _ta_probe_opt             halvik._testing
    _ta_probe_store           halvik._testing
    _ta_probe_named           halvik._testing
    _ta_probe_hook            halvik._testing
  )
endif()

function(halvik_ta_add_modules)
  set(entries ${HALVIK_TA_MODULES} ${HALVIK_TA_PROBES})
  set(selected)
  while(entries)
    list(POP_FRONT entries name group)
    if(NOT HALVIK_ONLY OR name IN_LIST HALVIK_ONLY)
      list(APPEND selected ${name} ${group})
    endif()
  endwhile()
  if(NOT selected)
    return()
  endif()

  add_library(halvik_ta SHARED ${HALVIK_TA_SOURCES})
  target_include_directories(halvik_ta PUBLIC ${CMAKE_SOURCE_DIR}/cpp/ta/include)
  target_link_libraries(halvik_ta PUBLIC halvik_rt)
  halvik_shared_library(halvik_ta)

  while(selected)
    list(POP_FRONT selected name group)
    if(group MATCHES "[.]")  # a full package name
      string(REPLACE "." "/" pkgdir ${group})
    else()
      set(pkgdir halvik/analysis/stock/ta/${group})
    endif()
    set(TA_MODULE ${name})
    set(src ${CMAKE_BINARY_DIR}/ta_modules/${name}.cpp)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/ta_module.cpp.in ${src} @ONLY)
    halvik_module(${name} ${pkgdir} ${src})
    target_link_libraries(${name} PRIVATE halvik_ta)
  endwhile()
endfunction()

halvik_ta_add_modules()
