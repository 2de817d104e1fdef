# Sets `layers` to the folders of the "Layers, lowest first:" line of docs/architecture.md.
# Included by the source checks run with cmake -P (SOURCE_DIR set by the caller).
file(STRINGS ${SOURCE_DIR}/docs/architecture.md layer_line REGEX "^Layers, lowest first:")
if(NOT layer_line)
  message(FATAL_ERROR "docs/architecture.md has no line starting with 'Layers, lowest first:'")
endif()
string(REGEX REPLACE "^Layers, lowest first: *" "" layer_line "${layer_line}")
string(REGEX REPLACE " +" ";" layers "${layer_line}")
