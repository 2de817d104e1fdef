# Fails when a C++ source differs from what clang-format makes of it (.clang-format at the top).
#   cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P cmake/check_format.cmake
# Every *.h and *.cpp of our folders is checked.
cmake_minimum_required(VERSION 3.25)
set(files "")
foreach(folder vst engine options gui plugin editor host render resources tests bench fuzz)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND files ${found})
endforeach()
# Generated sample data: one number per line, formatted by its generator.
list(FILTER files EXCLUDE REGEX "^resources/samples/excitation_data\\.cpp$")

set(unformatted "")
foreach(file ${files})
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${file}
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    string(APPEND unformatted "\n  ${file}")
  endif()
endforeach()
if(unformatted)
  message(FATAL_ERROR "not in the house layout (run clang-format -i on them):${unformatted}")
endif()
list(LENGTH files count)
message(STATUS "${count} files follow .clang-format")
