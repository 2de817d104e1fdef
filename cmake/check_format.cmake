# Fails when a C++ source differs from what clang-format makes of it (.clang-format at the top).
#   cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P cmake/check_format.cmake
# Every *.h and *.cpp of our folders is checked: the layers named in docs/architecture.md
# (so a new folder is covered as soon as the doc names it) plus tests, bench and fuzz.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/architecture_layers.cmake)
set(folders ${layers} tests bench fuzz)

set(files "")
foreach(folder ${folders})
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND files ${found})
endforeach()
# Generated sample data: one number per line, formatted by its generator.
list(FILTER files EXCLUDE REGEX "^resources/samples/excitation_data\\.cpp$")
list(SORT files)

# One clang-format process for all files: starting one per file took minutes on a busy machine.
# Each finding is reported as "<file>:<line>:<column>: error: ...".
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE findings)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: (error|warning):" lines "${findings}")
  set(unformatted "")
  foreach(line ${lines})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning):$" "" file "${line}")
    list(APPEND unformatted ${file})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  if(NOT unformatted)
    message(FATAL_ERROR "clang-format failed (status ${status}):\n${findings}")
  endif()
  list(JOIN unformatted "\n  " unformatted)
  message(FATAL_ERROR "not in the house layout (run clang-format -i on them):\n  ${unformatted}")
endif()
list(LENGTH files count)
message(STATUS "${count} files follow .clang-format")
