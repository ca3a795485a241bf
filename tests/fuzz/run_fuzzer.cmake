# Runs one libFuzzer target for a bounded number of executions, starting from
# a copy of its committed corpus so that the corpus in the source tree is
# never modified. Called by ctest:
#   cmake -DFUZZER=exe -DCORPUS=dir -DWORK=dir -DRUNS=n -DSEED=n -DMAX_LEN=n -P run_fuzzer.cmake
foreach(var FUZZER CORPUS WORK RUNS SEED MAX_LEN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${CORPUS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -seed=${SEED} -max_len=${MAX_LEN} -timeout=20 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is in ${WORK}/artifacts")
endif()
