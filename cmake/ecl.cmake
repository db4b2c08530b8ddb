# ECL, the Embeddable Common Lisp: the host's Lisp runtime and the compiler of
# every Lisp file of the host and of the module.
find_program(ECL_CONFIG ecl-config REQUIRED)
find_program(ECL_EXECUTABLE ecl REQUIRED)
execute_process(COMMAND ${ECL_CONFIG} --cflags OUTPUT_VARIABLE ECL_CFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${ECL_CONFIG} --ldflags OUTPUT_VARIABLE ECL_LDFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(ECL_CFLAGS)
separate_arguments(ECL_LDFLAGS)

# lisp_compile(<out-var> PRELUDE <lisp files loaded first> SOURCES <files in load order>)
# Compiles the sources in one ECL process, in order, so that macros, structures
# and packages of earlier files are known to later ones, as at run time.
# Each file gives an object and a generated C++ file that exports
# <base>_initialize (a leading digit becomes X). <out-var> receives both lists.
function(lisp_compile OUT)
  cmake_parse_arguments(LC "" "NAME" "PRELUDE;SOURCES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/lisp)
  set(outputs "")
  set(pairs "")
  foreach(src ${LC_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    list(APPEND outputs ${outdir}/${base}.o ${outdir}/${base}_entry.cpp)
    list(APPEND pairs ${abs})
  endforeach()
  set(prelude "")
  foreach(p ${LC_PRELUDE})
    get_filename_component(abs ${p} ABSOLUTE)
    list(APPEND prelude ${abs})
  endforeach()
  string(REPLACE ";" "," prelude_arg "${prelude}")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/compile-lisp.sh ${ECL_EXECUTABLE} ${outdir}
            "${prelude_arg}" ${pairs}
    DEPENDS ${pairs} ${prelude} ${PROJECT_SOURCE_DIR}/cmake/compile-lisp.sh
            ${PROJECT_SOURCE_DIR}/cmake/compile-lisp.lsp
    COMMENT "Compiling Lisp (${LC_NAME})"
    VERBATIM)
  set(${OUT} ${outputs} PARENT_SCOPE)
endfunction()
