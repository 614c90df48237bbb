# The layers of src/, lowest first. A layer uses only itself and the layers
# before it, and the build holds every target to that:
#
# - Each layer has an include root of its own in the build folder, holding
#   just that layer (`<root>/<layer>` is a link to `src/<layer>`). A target
#   sees the roots of its own layer and of the layer targets it links, so
#   including a header of a layer it does not link fails to compile.
# - quarnel_check_layers() fails the configuration when a layer target links
#   a target of a layer above it, or when a target outside the toolkit
#   backend links the toolkit, the engine or GLib.
#
# The GTK backend (src/window/platform/gtk) is a layer of its own between the
# window core and the application: it sees the window layer's root, but its
# headers cannot be compiled anywhere else, since only it links the toolkit.
#
#   quarnel_layer(<target> <layer>)   declares a target's layer and gives it
#                                     the layer's include root
#   quarnel_check_layers()            checks the links of every layer target

set(QUARNEL_LAYERS support context bridge window gtk app groups)
set(QUARNEL_TOOLKIT_TARGETS PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::GLIB)

function(quarnel_layer_root layer out)
  # The backend's headers sit inside the window layer's folder.
  set(name ${layer})
  if(layer STREQUAL "gtk")
    set(name window)
  endif()
  set(root "${PROJECT_BINARY_DIR}/include-roots/${name}")
  if(NOT EXISTS "${root}/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

function(quarnel_layer target layer)
  if(NOT layer IN_LIST QUARNEL_LAYERS)
    message(FATAL_ERROR "${target}: no layer named ${layer}")
  endif()
  quarnel_layer_root(${layer} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
  set_property(TARGET ${target} PROPERTY QUARNEL_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY QUARNEL_LAYER_TARGETS ${target})
endfunction()

function(quarnel_check_layers)
  get_property(targets GLOBAL PROPERTY QUARNEL_LAYER_TARGETS)
  set(faults "")
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} QUARNEL_LAYER)
    list(FIND QUARNEL_LAYERS ${layer} rank)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    list(REMOVE_DUPLICATES links)
    foreach(used IN LISTS links)
      # Private links of a static library appear as $<LINK_ONLY:target>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" used "${used}")
      if(used IN_LIST QUARNEL_TOOLKIT_TARGETS AND NOT layer STREQUAL "gtk")
        list(APPEND faults "${target} (${layer}) links ${used}: only the GTK backend uses the toolkit")
      endif()
      if(NOT TARGET ${used})
        continue()
      endif()
      get_target_property(used_layer ${used} QUARNEL_LAYER)
      if(NOT used_layer)
        continue()
      endif()
      list(FIND QUARNEL_LAYERS ${used_layer} used_rank)
      if(used_rank GREATER rank)
        list(APPEND faults "${target} (${layer}) links ${used} (${used_layer}), a layer above it")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The layers of src/ are broken:\n  ${text}")
  endif()
endfunction()
