# Helpers that place every library and module at its package path, both in the
# build tree's staging package and in the installed wheel.

# halvik_place(<target> <package dir> <rpath>): the built library goes to that
# directory of the package, in the staging tree and in the wheel, and finds
# the shared libraries through <rpath>.
function(halvik_place target dir rpath)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${HV_STAGE}/${dir}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} LIBRARY DESTINATION ${dir})
endfunction()

# A shared library that modules load: installed in halvik/_lib.
function(halvik_shared_library target)
  halvik_place(${target} ${HV_LIBDIR} "$ORIGIN")
endfunction()

# halvik_module(<name> <package dir> <sources...>)
function(halvik_module name pkgdir)
  if(HALVIK_ONLY AND NOT name IN_LIST HALVIK_ONLY)
    return()
  endif()
  nanobind_add_module(${name} NB_SHARED NOMINSIZE ${ARGN})
  target_link_libraries(${name} PRIVATE halvik_rt)
  # relative path from the module's directory back to halvik/_lib
  file(RELATIVE_PATH rel /${pkgdir} /${HV_LIBDIR})
  halvik_place(${name} ${pkgdir} "$ORIGIN/${rel}")
  set_property(GLOBAL APPEND PROPERTY HALVIK_MODULE_TARGETS ${name})
endfunction()

# Mirror the package's Python files (and its typing marker) into the staging
# tree as links.
function(halvik_stage_python_sources)
  file(GLOB_RECURSE pyfiles CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/halvik/*.py
       ${CMAKE_SOURCE_DIR}/src/halvik/py.typed)
  foreach(f IN LISTS pyfiles)
    get_filename_component(d ${HV_STAGE}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${d})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${f} ${HV_STAGE}/${f} SYMBOLIC)
  endforeach()
endfunction()

# The type stubs (.pyi): written into the staging tree from the built modules'
# own descriptions once every module is built (cmake/stubgen.py, with the
# building interpreter alone), and installed with the package.  A partial
# build (HALVIK_ONLY) writes none.
function(halvik_type_stubs)
  if(HALVIK_ONLY)
    message(STATUS "halvik: no type stubs for a partial build (HALVIK_ONLY)")
    return()
  endif()
  get_property(modules GLOBAL PROPERTY HALVIK_MODULE_TARGETS)
  set(stamp ${CMAKE_BINARY_DIR}/stubs.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${HALVIK_PYTHON_LAUNCHER} ${Python_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/stubgen.py ${HV_STAGE} ${HV_STAGE}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${modules} halvik_rt
            ${CMAKE_SOURCE_DIR}/cmake/stubgen.py ${CMAKE_SOURCE_DIR}/cmake/stub_types.py
            ${CMAKE_SOURCE_DIR}/src/halvik/__init__.py
    COMMENT "Writing the type stubs"
    VERBATIM)
  add_custom_target(halvik_stubs ALL DEPENDS ${stamp})
  install(DIRECTORY ${HV_STAGE}/halvik/ DESTINATION halvik
          FILES_MATCHING PATTERN "*.pyi"
          PATTERN "_lib" EXCLUDE PATTERN "_testing" EXCLUDE)
endfunction()
