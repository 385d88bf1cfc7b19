// check_status: turns the status of an eye-tracker SDK call into the error the
// host shows. Status 0 passes; any other status throws daq_error
// "<text> (<sdk function>, code: <status>)", the text taken from the SDK's
// table of status messages (empty for a code the table does not list).
//
// Stateless; runs on whichever thread made the SDK call (always the host's).
#pragma once

#include "framework/CStringEx.h"

#include <cstdint>

// The message text for an SDK status; "" for 0 and for unlisted codes.
const char* status_message(int32_t status);

// Returns 0 for status 0; otherwise throws daq_error naming context (the SDK
// function that returned the status) and the code.
int check_status(int32_t status, CStringEx context);
