# Every build computes the same floats: no fused multiply-add contraction, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  # x87 arithmetic would change results; hosts may call with a 4-byte aligned stack.
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
endif()

# Reproducible objects: no folder of this machine in debug information or __FILE__ (the build
# folder is mapped last, so it wins where it lies inside the source folder), and no link time
# in Windows images. Two builds of one tree in different folders give the same bytes.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(KV30_SANITIZE)
  # -O1 with line tables only compiles in about half the time of -O2 -g, and a report still
  # names the function, file and line of every frame.
  add_compile_options(-O1 -g1 -fsanitize=${KV30_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KV30_SANITIZE})
endif()
if(KV30_FUZZ)
  # Everything the fuzz targets link is instrumented for libFuzzer's coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings as errors on our own code only: link this interface target.
add_library(kv30_warnings INTERFACE)
target_compile_options(kv30_warnings INTERFACE -Wall -Wextra -Werror -Wno-unused-parameter)

if(WIN32)
  # Link the C and C++ runtimes and winpthread statically: the DLLs import system DLLs only.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
