# Configures scratch trees of this source with the options a user may give
# and checks what each makes of them: the build type when none is named, a
# fuzz tree asked of a compiler that is not clang, the benchmarks without
# the tests (and without GoogleTest), and run.sh's tree. Nothing is built.
#   cmake -DSOURCE_DIR=. -DSCRATCH=build/configure-check -DGENERATOR=Ninja -P configure_check.cmake

# Each case: a name, then its options and what it must give, each a word:
#   -D...        an option to configure with
#   fails:TEXT   configure fails, saying TEXT
#   type:T       it succeeds with CMAKE_BUILD_TYPE T in the cache
#   target:T     the tree builds the target T
#   no-target:T  and does not build T
set(cases
  "no build type named|type:Release"
  "a build type named|-DCMAKE_BUILD_TYPE=Debug|type:Debug"
  "fuzz targets with g++|-DLORVEY_FUZZ=ON|-DCMAKE_CXX_COMPILER=g++|-DCMAKE_C_COMPILER=gcc|fails:clang"
  "benches without the tests|-DLORVEY_TESTS=OFF|-DLORVEY_BENCH=ON|target:image_decode_bench|target:icon_grid_bench|no-target:test_platform"
  "benches without GoogleTest|-DLORVEY_TESTS=OFF|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE|fails:GoogleTest"
  "run.sh's tree|-DCMAKE_BUILD_TYPE=Release|-DLORVEY_TESTS=OFF|-DLORVEY_BENCH=OFF|type:Release|target:lorvey-remote|no-target:image_decode_bench|no-target:test_platform")

set(faults)
set(n 0)
foreach(case ${cases})
  string(REPLACE "|" ";" words "${case}")
  list(POP_FRONT words name)
  math(EXPR n "${n} + 1")
  set(tree ${SCRATCH}/${n})
  file(REMOVE_RECURSE ${tree})
  set(options)
  foreach(word ${words})
    if(word MATCHES "^-D")
      list(APPEND options ${word})
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR} ${options}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  foreach(word ${words})
    if(word MATCHES "^fails:(.*)")
      if(rc EQUAL 0)
        list(APPEND faults "${name}: configured, where it should stop")
      elseif(NOT out MATCHES "${CMAKE_MATCH_1}")
        list(APPEND faults "${name}: stopped without naming ${CMAKE_MATCH_1}:\n${out}")
      endif()
    elseif(word MATCHES "^-D")
    elseif(NOT rc EQUAL 0)
      list(APPEND faults "${name}: configure failed:\n${out}")
      break()
    elseif(word MATCHES "^type:(.*)")
      set(want ${CMAKE_MATCH_1})
      file(STRINGS ${tree}/CMakeCache.txt type REGEX "^CMAKE_BUILD_TYPE:")
      if(NOT type MATCHES "=${want}$")
        list(APPEND faults "${name}: ${type}, not ${want}")
      endif()
    elseif(word MATCHES "^(no-)?target:(.*)")
      # Every target has a folder in the CMakeFiles of its directory, whatever the generator.
      file(GLOB found LIST_DIRECTORIES true ${tree}/CMakeFiles/${CMAKE_MATCH_2}.dir
                                            ${tree}/*/CMakeFiles/${CMAKE_MATCH_2}.dir)
      if(CMAKE_MATCH_1 AND found)
        list(APPEND faults "${name}: builds ${CMAKE_MATCH_2}")
      elseif(NOT CMAKE_MATCH_1 AND NOT found)
        list(APPEND faults "${name}: does not build ${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
