# cmake -DOUTPUT=<file> -DPARTS=<file;file...> -P JoinFiles.cmake
# Writes the parts, byte for byte and in order, into OUTPUT. The output is
# written beside its final name and renamed into place, so a failed or
# interrupted run never leaves a half-written bundle behind.
if(NOT DEFINED OUTPUT OR NOT DEFINED PARTS)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=<file> -DPARTS=<files> -P JoinFiles.cmake")
endif()
set(partial "${OUTPUT}.partial")
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat ${PARTS}
  OUTPUT_FILE "${partial}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "JoinFiles: cannot join ${PARTS} into ${OUTPUT}")
endif()
file(RENAME "${partial}" "${OUTPUT}")
