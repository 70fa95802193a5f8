# The reply writers refuse a misspelt word, a wrong number of fields, a long
# line written in order, another line's fields or positions and a payload
# where the line has none: each such use must fail to compile with its own
# error, while the correct uses compile. (The file is .cc so that the test
# program, made of the folder's .cpp files, leaves it out.) The errors
# expected are GCC's.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()
set(zt_misuse_src ${CMAKE_CURRENT_SOURCE_DIR}/engine/reply_writer_misuse.cc)
set(zt_misuse_cmd ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -x c++ -I${CMAKE_SOURCE_DIR} ${zt_misuse_src})
add_test(NAME reply_writer_correct_uses COMMAND ${zt_misuse_cmd} -DMISUSE=0)
set(zt_misuse_errors
  "is not a member of .reply_word"
  "word_taking<1>.reply_word::err."
  "word_taking<n>::word_taking.reply_word. .with int n = 3."
  "reply_fields<img_fields>::word.reply_word::file."
  "no match for .operator\\[\\].*msg_fields"
  "invalid conversion from .int. to .reply_fields<ack_fields>::field"
  ".length. is not a member of .ack_fields")
set(zt_misuse 0)
foreach(error IN LISTS zt_misuse_errors)
  math(EXPR zt_misuse "${zt_misuse} + 1")
  add_test(NAME reply_writer_misuse_${zt_misuse} COMMAND ${zt_misuse_cmd} -DMISUSE=${zt_misuse})
  set_tests_properties(reply_writer_misuse_${zt_misuse} PROPERTIES PASS_REGULAR_EXPRESSION "${error}")
endforeach()
