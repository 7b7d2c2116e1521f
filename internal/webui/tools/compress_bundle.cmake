# Stores the gzip and Brotli forms of every compressible file under DIST
# beside it ("x.js.gz", "x.js.br"), so the server can answer a client that
# accepts them without compressing anything while it runs. A form is kept
# only when it is smaller than the file; small files and formats that are
# compressed already stay single.
#
#   cmake -DDIST=<dir> -DGZIP=<gzip> [-DBROTLI=<brotli>] -P compress_bundle.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var DIST GZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "compress_bundle: ${var} is not set")
  endif()
endforeach()

# Below this size the headers of an answer outweigh what compression saves.
set(min_size 512)

file(GLOB_RECURSE files LIST_DIRECTORIES false "${DIST}/*")
foreach(f IN LISTS files)
  if(NOT f MATCHES "\\.(js|mjs|css|html|svg|json|txt|map|xml|ico|ttf|otf)$")
    continue()
  endif()
  file(SIZE "${f}" size)
  if(size LESS min_size)
    continue()
  endif()
  # -n: no name or time in the header, so the same input gives the same bytes.
  execute_process(COMMAND "${GZIP}" -9 -n -c "${f}" OUTPUT_FILE "${f}.gz"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compress_bundle: gzip failed on ${f}")
  endif()
  file(SIZE "${f}.gz" gz_size)
  if(NOT gz_size LESS size)
    file(REMOVE "${f}.gz")
  endif()
  if(BROTLI)
    execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${f}.br" "${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "compress_bundle: brotli failed on ${f}")
    endif()
    file(SIZE "${f}.br" br_size)
    if(NOT br_size LESS size)
      file(REMOVE "${f}.br")
    endif()
  endif()
endforeach()
