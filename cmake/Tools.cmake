# Programs the tests run, found where scripts/install-deps puts them.
#
# TAVREL_BIDS_VALIDATOR: the BIDS validator, npm's bids-validator at the
# version scripts/install-deps pins (keep the two in step). It lives in a
# folder of its own shared by every clone; one on the PATH is the fall-back.
set(TAVREL_BIDS_VALIDATOR_VERSION 1.15.0)
set(bids_validator_folders)
foreach(tools_dir "$ENV{TAVREL_TOOLS_DIR}" "$ENV{HOME}/.cache/tavrel" "${PROJECT_SOURCE_DIR}/.tools")
  if(NOT tools_dir STREQUAL "" AND NOT tools_dir STREQUAL "/.cache/tavrel")
    list(APPEND bids_validator_folders
      "${tools_dir}/bids-validator-${TAVREL_BIDS_VALIDATOR_VERSION}/node_modules/.bin")
  endif()
endforeach()
find_program(TAVREL_BIDS_VALIDATOR NAMES bids-validator HINTS ${bids_validator_folders}
  DOC "npm's bids-validator ${TAVREL_BIDS_VALIDATOR_VERSION} (scripts/install-deps test installs it)")
