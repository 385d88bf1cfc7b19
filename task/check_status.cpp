/*
 * Turns Tobii Pro SDK status codes into text and raises them as errors. status_message is a plain
 * switch from a code to a fixed message. check_status lets status 0 pass and otherwise puts that
 * message, the caller's context and the numeric code into a thrown daq_error, so code that wraps
 * an SDK call in it only reaches the next line when the call succeeded.
 */
#include "check_status.h"

#include "framework/daq_error.h"

const char* status_message(int32_t status)
{
    // The listed codes fall into separate blocks, 1–17, 200–220, 400–410 and 1000, and some texts
    // repeat across blocks: 10 and 209 give the same message, as do 15 and 219.
    switch (status) {
    case 1: return "Fatal error. This should normally not happen.";
    case 2: return "Failed to initialize the API. This is a fatal error.";
    case 3: return "Failed to terminate the API.";
    case 4: return "Failed to create browser for finding local devices.";
    case 5: return "Failed to poll local devices.";
    case 6: return "Failed to create zero configuration browser.";
    case 7: return "Failed to poll devices from zero configuration browser.";
    case 8: return "Failed to create browser that looks for devices in file.";
    case 9: return "Failed to poll devices from file browser.";
    case 10: return "An invalid parameter was given to the method.";
    case 11: return "The operation was invalid.";
    case 12: return "Internal core error code. Should never be returned by the SDK.";
    case 13: return "A parameter is out of bounds.";
    case 14: return "The display area is not valid. Please configure the eye tracker.";
    case 15: return "The buffer is too small.";
    case 16: return "tobii_research_initialize has not been called.";
    case 17: return "tobii_research_initialize has already been called";
    case 200: return "Internal stream engine error.";
    case 202: return "The operations isn't supported in the current context.";
    case 203: return "The device is unavailable.";
    case 204: return "Connection to the device failed.";
    case 205: return "The operation timed out.";
    case 206: return "Failed to allocate memory.";
    case 207: return "The API is already initialized.";
    case 208: return "The API isn't initialized.";
    case 209: return "An invalid parameter was given to the method.";
    case 210: return "Calibration has already started.";
    case 211: return "Calibration isn't started.";
    case 212: return "Already subscribed.";
    case 213: return "Not subscribed.";
    case 214: return "Operation failed.";
    case 215: return "Conflicting api instances.";
    case 216: return "Calibration busy.";
    case 217: return "Callback in progress.";
    case 218: return "Too many users subscribed to a stream.";
    case 219: return "The buffer is too small.";
    case 220: return "No response from firmware.";
    // This block holds the firmware-upgrade messages.
    case 400: return "Internal error.";
    case 401: return "Firmware upgrade is not supported.";
    case 402: return "Unknown firmware version.";
    case 403: return "Connection failed.";
    case 404: return "Invalid parameter.";
    case 405: return "Device mismatch. The firmware package is not meant for the device.";
    case 406: return "Parse response.";
    case 407: return "The firmware upgrade operation failed.";
    case 408: return "Memory allocation failed during firmware upgrade.";
    case 409: return "The firmware failed to respond during firmware upgrade.";
    case 410: return "The firmware downgrade operation is not supported.";
    case 1000: return "Unknown error. This is a fatal error.";
    // Status 0 and any unlisted code, such as 201, land here and get an empty text, so
    // check_status's message then begins with a space before the parenthesis.
    default: return "";
    }
}

int check_status(int32_t status, CStringEx context)
{
    // The only value this function ever returns; every other status leaves by the throw below.
    if (status == 0)
        return 0;
    // Example: status 205 with context tobii_research_get_address throws "The operation timed out.
    // (tobii_research_get_address, code: 205)".
    throw daq_error("%s (%s, code: %d)", status_message(status), context.c_str(), static_cast<int>(status));
}
