# The layer check, in two forms that judge the same rule:
#
#   cmake -DVYK_SOURCE_ROOT=<src> -DVYK_LAYER_MAP=<map> -P check_layers.cmake
#     reads every file under the source root (headers, sources, .inc files,
#     whatever their name) and resolves each of its #include "..." and
#     #include <...> lines as the compiler does: a quoted name in the
#     including file's own folder first, then under the source root, the
#     include root of every layer; an angle name under the source root only;
#     ".." taken away. It runs in the build (vyk_layer_check).
#
#   cmake -DVYK_SOURCE_ROOT=<src> -DVYK_LAYER_MAP=<map> -DVYK_BUILD_TREE=<tree>
#         -DVYK_NINJA=<ninja> -P check_layers.cmake
#     reads what the compiler itself resolved for the objects of a built tree:
#     ninja keeps every object's depfile in its deps log (`ninja -t deps`), so
#     an include that no reading of the text resolves (a macro's name, say)
#     is judged too. It runs after the build, as a test: ninja rewrites its
#     deps log when it loads it, which a running build must not see.
#
# Each catches what the other cannot: the first sees a header that includes
# upwards but is compiled only by higher layers, the second an include
# whatever its spelling.
#
# The map (written by vyk_close_layers() in VykLayers.cmake) names the
# layers in order with their folders, their direct DEPS and whether they
# compile objects. A file belongs to the layer whose folder is the longest
# prefix of its path. The check fails, listing every offence, when
#   - (source root) a file lies in a folder that no layer owns,
#   - a file (or an object of the layer's target vyk_<layer>) includes a file
#     of a layer that is neither its own layer nor one that its layer reaches
#     through DEPS, or
#   - (built tree) a layer that compiles objects has none in the deps log, or
#     one that resolved no file of the layer's own folders: such a tree was
#     not built, or its paths are not the source root's, and cannot be judged.
# Included files outside the source root (vyk.h, system headers, generated
# headers) are not checked.
cmake_minimum_required(VERSION 3.25)

if(NOT VYK_SOURCE_ROOT OR NOT VYK_LAYER_MAP)
  message(FATAL_ERROR "usage: cmake -DVYK_SOURCE_ROOT=<src> -DVYK_LAYER_MAP=<map> "
                      "[-DVYK_BUILD_TREE=<tree> -DVYK_NINJA=<ninja>] -P check_layers.cmake")
endif()
include(${VYK_LAYER_MAP})

set(all_dirs "")
foreach(layer ${VYK_LAYERS})
  foreach(dir ${VYK_LAYER_${layer}_DIRS})
    list(APPEND all_dirs ${dir})
    set(owner_of_${dir} ${layer})
  endforeach()
  # Layers come bottom-up, so every dependency's reach is known already.
  set(reach_${layer} ${layer})
  foreach(dep ${VYK_LAYER_${layer}_DEPS})
    list(APPEND reach_${layer} ${reach_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${layer})
endforeach()

# The layer owning `path` (relative to the source root), or "" for none.
function(layer_of path out)
  set(best "")
  set(best_length 0)
  foreach(dir ${all_dirs})
    string(LENGTH "${dir}" length)
    string(FIND "${path}/" "${dir}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${owner_of_${dir}})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(offences "")
if(NOT DEFINED VYK_BUILD_TREE)
  file(GLOB_RECURSE files RELATIVE ${VYK_SOURCE_ROOT} ${VYK_SOURCE_ROOT}/*)
  foreach(file ${files})
    set(known_${file} ON)
  endforeach()
  foreach(file ${files})
    layer_of(${file} layer)
    if(NOT layer)
      list(APPEND offences "src/${file}: its folder belongs to no layer (declare it with vyk_layer)")
      continue()
    endif()
    get_filename_component(folder ${file} DIRECTORY)
    file(STRINGS ${VYK_SOURCE_ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${includes})
      string(REGEX MATCH "[<\"]([^>\"]*)[>\"]" spelled "${line}")
      set(name "${CMAKE_MATCH_1}")
      set(candidates ${name})
      if(spelled MATCHES "^\"" AND folder)
        set(candidates ${folder}/${name} ${name})
      endif()
      foreach(candidate ${candidates})
        cmake_path(SET candidate NORMALIZE "${candidate}")
        if(known_${candidate})
          layer_of(${candidate} target)
          if(target AND NOT target IN_LIST reach_${layer})
            list(APPEND offences "src/${file}: layer ${layer} includes ${spelled}, src/${candidate} of layer ${target}")
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
else()
  execute_process(COMMAND ${VYK_NINJA} -C ${VYK_BUILD_TREE} -t deps
                  RESULT_VARIABLE status OUTPUT_VARIABLE deps_log ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Layer check: cannot read the deps log of ${VYK_BUILD_TREE}:\n${error}")
  endif()
  # An entry is a line "<object>: #deps N, deps mtime T (VALID)" followed by
  # the files it resolved, one a line, indented. A file's path is absolute,
  # or relative to the build tree where the compiler was handed relative
  # paths (ccache's base_dir does that); ninja keeps both in canonical form.
  string(REPLACE "\n" ";" lines "${deps_log}")
  get_filename_component(tree ${VYK_BUILD_TREE} ABSOLUTE)
  get_filename_component(root ${VYK_SOURCE_ROOT} ABSOLUTE)
  file(RELATIVE_PATH relative_root ${tree} ${root})
  set(roots "    ${root}/" "    ${relative_root}/")
  set(layer "")
  foreach(line ${lines})
    set(path "")
    foreach(prefix ${roots})
      string(FIND "${line}" "${prefix}" at)
      if(at EQUAL 0)
        string(LENGTH "${prefix}" length)
        string(SUBSTRING "${line}" ${length} -1 path)
        break()
      endif()
    endforeach()
    if(NOT path STREQUAL "")
      if(NOT layer)
        continue()
      endif()
      if(NOT DEFINED layer_of_${path})
        layer_of(${path} layer_of_${path})
      endif()
      set(target "${layer_of_${path}}")
      if(target STREQUAL layer)
        set(own_${object} ON)
      elseif(target AND NOT target IN_LIST reach_${layer} AND NOT reported_${layer}_${path})
        set(reported_${layer}_${path} ON)
        list(APPEND offences "${object}: layer ${layer} compiled src/${path} of layer ${target}")
      endif()
    elseif(line MATCHES "^(CMakeFiles/vyk_([A-Za-z0-9_]+)\\.dir/.*): #deps ")
      set(object ${CMAKE_MATCH_1})
      set(layer ${CMAKE_MATCH_2})
      if(layer IN_LIST VYK_LAYERS)
        list(APPEND objects_of_${layer} ${object})
      else()
        set(layer "")
      endif()
    elseif(NOT line MATCHES "^ ")
      set(layer "")
    endif()
  endforeach()
  foreach(layer ${VYK_LAYERS})
    if(VYK_LAYER_${layer}_COMPILED AND NOT objects_of_${layer})
      list(APPEND offences "layer ${layer}: no object of vyk_${layer} in the deps log (build the tree first)")
    endif()
    foreach(object ${objects_of_${layer}})
      if(NOT own_${object})
        list(APPEND offences "${object}: resolved no file of layer ${layer} under ${root}")
      endif()
    endforeach()
  endforeach()
endif()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Layer check failed:\n  ${text}")
endif()
