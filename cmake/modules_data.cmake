# The market-data modules.
#             module name      package directory     sources
halvik_module(_core_           halvik/data            cpp/modules/data/_core_.cpp)
if(TARGET _core_)
  target_compile_definitions(_core_ PRIVATE HALVIK_API_URL="${HALVIK_API_URL}")
endif()
