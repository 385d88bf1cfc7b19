# Runs one fuzz target for a bounded time: cmake -DFUZZER=... -DSCRATCH=...
# -DSEEDS=... -DFINDINGS=... -P run_fuzzer.cmake. TAVREL_FUZZ_SECONDS in the
# environment sets the time (default 10). Fails when the target finds a crash,
# a leak, undefined behaviour or an input slower than 10 s.
set(seconds 10)
if(DEFINED ENV{TAVREL_FUZZ_SECONDS})
  set(seconds $ENV{TAVREL_FUZZ_SECONDS})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${seconds} -timeout=10 -print_final_stats=1
          -artifact_prefix=${FINDINGS} ${SCRATCH} ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${status}); the input is in ${FINDINGS}*")
endif()
