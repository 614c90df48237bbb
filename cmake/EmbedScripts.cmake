# Turns page scripts (real .js files that can be read and linted) into
# `constexpr std::string_view` constants. The generated header is rewritten only
# when its content changes, so touching a script rebuilds just its users.
#
#   quarnel_embed_scripts(<target> NAMESPACE <ns> HEADER <relative path> SCRIPTS <files...>)
#
# Each script `foo-bar.js` becomes the constant `foo_bar` in <ns>.

# The same file does the generating, run in script mode (cmake -P) by the
# build step with OUTPUT, NAMESPACE and SCRIPTS (separated by '|') set.
if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" SCRIPTS "${SCRIPTS}")
  set(body "// Generated from the page scripts by cmake/EmbedScripts.cmake; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
  foreach(script IN LISTS SCRIPTS)
    get_filename_component(name ${script} NAME_WE)
    string(REPLACE "-" "_" name ${name})
    file(READ ${script} text)
    # A raw string literal keeps the script byte for byte; the delimiter is one
    # that no script contains.
    string(FIND "${text}" ")__qjs__" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${script} contains the raw-string delimiter")
    endif()
    string(APPEND body "\ninline constexpr std::string_view ${name} = R\"__qjs__(${text})__qjs__\";\n")
  endforeach()
  string(APPEND body "\n}  // namespace ${NAMESPACE}\n")
  if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
    if(old STREQUAL body)
      return()
    endif()
  endif()
  file(WRITE ${OUTPUT} "${body}")
  return()
endif()

set(QUARNEL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(quarnel_embed_scripts target)
  cmake_parse_arguments(ARG "" "NAMESPACE;HEADER" "SCRIPTS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${out_dir}/${ARG_HEADER})
  string(REPLACE ";" "|" scripts_arg "${ARG_SCRIPTS}")
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} -DNAMESPACE=${ARG_NAMESPACE}
            "-DSCRIPTS=${scripts_arg}" -P ${QUARNEL_EMBED_SCRIPT}
    DEPENDS ${ARG_SCRIPTS} ${QUARNEL_EMBED_SCRIPT}
    COMMENT "Embedding page scripts into ${ARG_HEADER}"
    VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${header})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${out_dir})
endfunction()
