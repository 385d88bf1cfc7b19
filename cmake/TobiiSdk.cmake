# TAVREL_TOBII_SDK_DIR: build the plug-in against the eye-tracker vendor's
# tobii_research SDK instead of our simulator. The folder is laid out as the
# vendor ships it: the headers in include/ and the library in lib/ (an extra
# 64/ level above them is accepted too). Defines the imported target
# tobii_research that the task links.
set(sdk_dir "${TAVREL_TOBII_SDK_DIR}")
if(NOT IS_DIRECTORY "${sdk_dir}")
  message(FATAL_ERROR "TAVREL_TOBII_SDK_DIR: ${sdk_dir} is not a folder")
endif()

find_path(TOBII_RESEARCH_INCLUDE_DIR tobii_research.h
  PATHS "${sdk_dir}" PATH_SUFFIXES include 64/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(TOBII_RESEARCH_LIBRARY tobii_research
  PATHS "${sdk_dir}" PATH_SUFFIXES lib 64/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOBII_RESEARCH_INCLUDE_DIR OR NOT TOBII_RESEARCH_LIBRARY)
  message(FATAL_ERROR "TAVREL_TOBII_SDK_DIR: ${sdk_dir} holds no "
    "include/tobii_research.h and lib/ library tobii_research "
    "(found header: ${TOBII_RESEARCH_INCLUDE_DIR}; library: ${TOBII_RESEARCH_LIBRARY})")
endif()

add_library(tobii_research SHARED IMPORTED GLOBAL)
set_target_properties(tobii_research PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOBII_RESEARCH_INCLUDE_DIR}")
if(WIN32)
  # On Windows the library found is the import library; the DLL lies beside
  # it or in bin/.
  get_filename_component(sdk_lib_dir "${TOBII_RESEARCH_LIBRARY}" DIRECTORY)
  find_file(TOBII_RESEARCH_DLL tobii_research.dll
    PATHS "${sdk_lib_dir}" "${sdk_dir}" PATH_SUFFIXES . bin 64/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TOBII_RESEARCH_DLL)
    message(FATAL_ERROR "TAVREL_TOBII_SDK_DIR: no tobii_research.dll in ${sdk_dir}")
  endif()
  set_target_properties(tobii_research PROPERTIES
    IMPORTED_IMPLIB "${TOBII_RESEARCH_LIBRARY}"
    IMPORTED_LOCATION "${TOBII_RESEARCH_DLL}")
  # Beside the command and the plug-in, as the loader wants it.
  file(COPY "${TOBII_RESEARCH_DLL}" DESTINATION "${CMAKE_BINARY_DIR}/bin")
else()
  set_target_properties(tobii_research PROPERTIES IMPORTED_LOCATION "${TOBII_RESEARCH_LIBRARY}")
endif()
message(STATUS "tobii_research: the SDK in ${sdk_dir} (${TOBII_RESEARCH_LIBRARY})")
