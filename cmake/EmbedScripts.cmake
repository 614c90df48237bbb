# Turns page scripts (real .js files that can be read and linted) into
# `constexpr std::string_view` constants. The generated header is rewritten only
# when its content changes, so touching a script rebuilds just its users.
#
#   quarnel_embed_scripts(<target> NAMESPACE <ns> HEADER <relative path> SCRIPTS <files...>)
#
# Each script `foo-bar.js` becomes the constant `foo_bar` in <ns>.

set(QUARNEL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake)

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
