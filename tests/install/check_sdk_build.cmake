# Lays our simulator out as the vendor's SDK folder (the install component
# tobii_sdk), builds the plug-in and the command against that folder in a
# build of their own, and runs the command: it must list the simulated
# tracker through the SDK folder's library, not a copy of its own.
# -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DC_COMPILER=
# -DCXX_COMPILER= -DLAUNCHER= -DREADELF= -DSDK_MAJOR=
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(sdk "${WORK_DIR}/tobii_research_sdk")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${sdk}")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --component tobii_sdk --prefix "${sdk}")
foreach(file include/tobii_research.h include/tobii_research_eyetracker.h include/tobii_research_streams.h
    include/tobii_research_calibration.h lib/libtobii_research.so)
  if(NOT EXISTS "${sdk}/${file}")
    message(FATAL_ERROR "the SDK folder lacks ${file}")
  endif()
endforeach()
if(EXISTS "${sdk}/include/tobii_research_sim.h")
  message(FATAL_ERROR "the SDK folder holds the simulator's own control header")
endif()

# Kept between runs (only the SDK folder is made afresh), so that a second
# run rebuilds just what changed.
set(configure_args -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
  -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DTAVREL_WERROR=ON -DTAVREL_TOBII_SDK_DIR=${sdk} -DTAVREL_SDK_MAJOR=${SDK_MAJOR})
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${CMAKE_COMMAND} ${configure_args})
string(FIND "${run_output}" "tobii_research: the SDK in ${sdk}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the build did not take the SDK folder:\n${run_output}")
endif()
run(${CMAKE_COMMAND} --build "${build}" -j 2 --target tavrel tavrel_cli)

if(EXISTS "${build}/bin/libtobii_research.so")
  message(FATAL_ERROR "the build made a tobii_research of its own")
endif()
if(READELF)
  run(${READELF} -d "${build}/bin/libtavrel.so")
  if(NOT run_output MATCHES "NEEDED[^\n]*libtobii_research\\.so")
    message(FATAL_ERROR "the plug-in does not load libtobii_research.so:\n${run_output}")
  endif()
endif()

run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=TAVREL_SIM "${build}/bin/tavrel" boards)
string(FIND "${run_output}" "Tobii Pro Spectrum (simulated)" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the command built against the SDK folder lists no tracker:\n${run_output}")
endif()
