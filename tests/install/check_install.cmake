# Installs the build into PREFIX (emptied first) and runs the installed
# command's `boards` there: it must find its plug-in and libraries in the
# prefix alone.
# -DBUILD_DIR= -DPREFIX= -DWINDOWS= -DEMULATOR= -DREADELF=
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("cmake --install failed (${status}):\n${out}")
endif()

if(WINDOWS)
  set(folder "${PREFIX}/bin")
  set(expected tavrel.exe tavrel.dll quillbase.dll tobii_research.dll
               libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  set(command ${EMULATOR} "${folder}/tavrel.exe")
  set(plugin_path_in_output "tavrel.dll")
else()
  set(folder "${PREFIX}/lib/tavrel")
  set(expected tavrel libtavrel.so libquillbase.so libtobii_research.so)
  if(NOT IS_SYMLINK "${PREFIX}/bin/tavrel")
    fail("${PREFIX}/bin/tavrel is not a link to the command")
  endif()
  set(command "${PREFIX}/bin/tavrel")
  set(plugin_path_in_output "${folder}/libtavrel.so")
endif()

foreach(name ${expected})
  if(NOT EXISTS "${folder}/${name}")
    fail("not installed: ${folder}/${name}")
  endif()
endforeach()
# Nothing of the build's own: no tests, no import libraries, no headers.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(file ${installed})
  if(file MATCHES "_test|\\.a$|\\.h$")
    fail("installed but not part of the command: ${file}")
  endif()
endforeach()

# The installed files must not lean on the build folder.
if(NOT WINDOWS AND READELF)
  foreach(name tavrel libtavrel.so libquillbase.so libtobii_research.so)
    execute_process(COMMAND ${READELF} -d "${folder}/${name}" OUTPUT_VARIABLE dynamic)
    if(dynamic MATCHES "${BUILD_DIR}")
      fail("${name} still looks for libraries in the build folder:\n${dynamic}")
    endif()
  endforeach()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=TAVREL_SIM ${command} boards
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("the installed tavrel boards exited ${status}:\n${out}\n${err}")
endif()
foreach(line "Board 0" "Tobii Pro Spectrum (simulated)" "plug-in")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    fail("the installed tavrel boards does not show '${line}':\n${out}")
  endif()
endforeach()
string(FIND "${out}" "${plugin_path_in_output}" at)
if(at EQUAL -1)
  fail("the installed command did not load the installed plug-in ${plugin_path_in_output}:\n${out}")
endif()
