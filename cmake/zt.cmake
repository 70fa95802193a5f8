# zt_subsystem(NAME DEP...): the folder's *.cpp, subfolders included, become
# the static library NAME (when there are any), linked against DEP...; every
# *.cmake file in the folder and its subfolders is then included, so each
# module can add the libraries it needs (for example
# target_link_libraries(media PRIVATE ...)).
function(zt_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
  endif()
  file(GLOB_RECURSE extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(extra IN LISTS extras)
    include(${extra})
  endforeach()
endfunction()
