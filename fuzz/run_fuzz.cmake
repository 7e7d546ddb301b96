# Runs a libFuzzer binary for a bounded time on a fresh copy of a seed corpus and fails on any
# crash, leak or sanitizer report: cmake -DFUZZER=... -DCORPUS=... -DSECONDS=... -P this.
file(REMOVE_RECURSE "${CORPUS}.run")
file(COPY "${CORPUS}/" DESTINATION "${CORPUS}.run")
execute_process(
  COMMAND "${FUZZER}" "${CORPUS}.run" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (exit ${rc})")
endif()
