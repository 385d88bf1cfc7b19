# Fails when a file of the command-line host includes a folder of cli/ that
# lies above its own in the layering, from the bottom: host, recording,
# outputs, plot, commands (each may include itself and the layers under it).
# Run as: cmake -DCLI_DIR=<cli folder> -P check_layers.cmake
set(layers host recording outputs plot commands)
set(faults "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} own_rank)
  file(GLOB sources "${CLI_DIR}/${layer}/*.h" "${CLI_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
      list(FIND layers ${target} target_rank)
      if(target_rank GREATER own_rank)
        file(RELATIVE_PATH shown "${CLI_DIR}" "${source}")
        string(APPEND faults "  ${shown}: ${line} reaches up from ${layer}/ into ${target}/\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "cli/ layering broken:\n${faults}")
endif()
