# Install rules. `cmake --install <build> --prefix <prefix>` lays out a command
# that runs as it is:
#   Linux:   <prefix>/lib/tavrel/  the command, the plug-in and the libraries
#                                  both load (quillbase, tobii_research), each
#                                  finding the others beside itself ($ORIGIN)
#            <prefix>/bin/tavrel   a link to the command there, for the PATH
#   Windows: <prefix>/bin/         tavrel.exe with every DLL it loads, the
#                                  compiler's runtime included
# The command looks for the plug-in beside its own (resolved) file.
#
# The component tobii_sdk, installed only when named, lays the tobii_research
# library out as the vendor's SDK folder is laid out (include/ and lib/), for
# building the plug-in against such a folder (TAVREL_TOBII_SDK_DIR):
#   cmake --install <build> --component tobii_sdk --prefix <folder>
include(GNUInstallDirs)

if(WIN32)
  set(tavrel_install_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(tavrel_install_dir ${CMAKE_INSTALL_LIBDIR}/tavrel)
endif()

set(runtime_targets quillbase tavrel)
if(TARGET tavrel_cli)
  list(APPEND runtime_targets tavrel_cli)
endif()
if(NOT TAVREL_TOBII_SDK_DIR)
  list(APPEND runtime_targets tobii_research)
endif()

if(NOT WIN32)
  set_target_properties(${runtime_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS ${runtime_targets}
  RUNTIME DESTINATION ${tavrel_install_dir} COMPONENT tavrel
  LIBRARY DESTINATION ${tavrel_install_dir} COMPONENT tavrel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tavrel_development EXCLUDE_FROM_ALL)

if(TAVREL_TOBII_SDK_DIR)
  # The vendor's library goes beside the plug-in that loads it.
  install(IMPORTED_RUNTIME_ARTIFACTS tobii_research
    RUNTIME DESTINATION ${tavrel_install_dir} COMPONENT tavrel
    LIBRARY DESTINATION ${tavrel_install_dir} COMPONENT tavrel)
endif()

if(MINGW_RUNTIME_DLLS)
  install(FILES ${MINGW_RUNTIME_DLLS} DESTINATION ${tavrel_install_dir} COMPONENT tavrel)
endif()

if(TARGET tavrel_cli AND NOT WIN32)
  file(RELATIVE_PATH command_from_bin /${CMAKE_INSTALL_BINDIR} /${tavrel_install_dir}/tavrel)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Installing: \${bin}/tavrel -> ${command_from_bin}\")
    file(CREATE_LINK \"${command_from_bin}\" \"\${bin}/tavrel\" SYMBOLIC)
  " COMPONENT tavrel)
endif()

if(TARGET tobii_research AND NOT TAVREL_TOBII_SDK_DIR)
  install(TARGETS tobii_research
    RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tobii_sdk EXCLUDE_FROM_ALL
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tobii_sdk EXCLUDE_FROM_ALL
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tobii_sdk EXCLUDE_FROM_ALL)
  install(FILES
      ${PROJECT_SOURCE_DIR}/simulator/include/tobii_research.h
      ${PROJECT_SOURCE_DIR}/simulator/include/tobii_research_eyetracker.h
      ${PROJECT_SOURCE_DIR}/simulator/include/tobii_research_streams.h
      ${PROJECT_SOURCE_DIR}/simulator/include/tobii_research_calibration.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT tobii_sdk EXCLUDE_FROM_ALL)
endif()
