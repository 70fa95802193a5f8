# zt_layers_check(): reads ZT_LAYERS (lowest first; "a+b" puts a and b in one
# layer) and each ZT_LINKS_<sub>, sets ZT_SUBSYSTEMS (every subsystem, lowest
# first) and ZT_LAYER_<sub> (its layer's number), and stops the configuration
# when a subsystem is to link one that is not below it.
macro(zt_layers_check)
  set(ZT_SUBSYSTEMS)
  set(zt_level 0)
  foreach(layer IN LISTS ZT_LAYERS)
    string(REPLACE "+" ";" zt_members "${layer}")
    foreach(sub IN LISTS zt_members)
      list(APPEND ZT_SUBSYSTEMS ${sub})
      set(ZT_LAYER_${sub} ${zt_level})
    endforeach()
    math(EXPR zt_level "${zt_level} + 1")
  endforeach()
  foreach(sub IN LISTS ZT_SUBSYSTEMS)
    foreach(dep IN LISTS ZT_LINKS_${sub})
      if(NOT DEFINED ZT_LAYER_${dep})
        message(FATAL_ERROR "${sub} links ${dep}, which is no subsystem")
      endif()
      if(NOT ZT_LAYER_${dep} LESS ZT_LAYER_${sub})
        message(FATAL_ERROR "${sub} links ${dep}, which is not below it")
      endif()
    endforeach()
  endforeach()
endmacro()

# zt_subsystem(NAME [EXCLUDE file...]): the folder's *.cpp, subfolders
# included (less the EXCLUDE ones), become the static library NAME (when
# there are any), linked against what ZT_LINKS_NAME names; every *.cmake file
# in the folder and its subfolders is then included, so each module can add
# the outside libraries it needs (for example
# target_link_libraries(media PRIVATE ...)).
function(zt_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zt_subsystem(${name}): links are declared in the root CMakeLists.txt")
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    if(ZT_LINKS_${name})
      target_link_libraries(${name} PUBLIC ${ZT_LINKS_${name}})
    endif()
  endif()
  zt_subsystem_extras()
endfunction()

# Includes every *.cmake file in the current folder and its subfolders.
macro(zt_subsystem_extras)
  file(GLOB_RECURSE extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(extra IN LISTS extras)
    include(${extra})
  endforeach()
endmacro()
