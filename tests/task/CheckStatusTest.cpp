// check_status: the SDK's status codes turned into the host's messages.
#include "check_status.h"
#include "framework/daq_error.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Runs check_status with a nonzero status and returns the text of the daq_error it throws, so a
// test can compare whole messages; an exception of any other type leaves this function and fails
// the test.
std::string message_for(int32_t status, const char* context)
{
    try {
        check_status(status, context);
    } catch (const daq_error& e) {
        // what() is copied into a std::string here, before the caught exception object is
        // destroyed at the end of the handler.
        return e.what();
    }
    // ADD_FAILURE is non-fatal, so a caller's loop goes on checking the remaining codes. The empty
    // string returned below then also fails the caller's comparison, because every expected
    // message holds at least " (context, code: N)".
    ADD_FAILURE() << "status " << status << " did not throw";
    return std::string();
}

// One row of the expected table: an SDK status code and the text the message must begin with.
struct StatusText {
    int32_t code;
    const char* text;
};

// The SDK's table, written out independently of the implementation.
const StatusText kTable[] = {
    {1, "Fatal error. This should normally not happen."},
    {2, "Failed to initialize the API. This is a fatal error."},
    {3, "Failed to terminate the API."},
    {4, "Failed to create browser for finding local devices."},
    {5, "Failed to poll local devices."},
    {6, "Failed to create zero configuration browser."},
    {7, "Failed to poll devices from zero configuration browser."},
    {8, "Failed to create browser that looks for devices in file."},
    {9, "Failed to poll devices from file browser."},
    {10, "An invalid parameter was given to the method."},
    {11, "The operation was invalid."},
    {12, "Internal core error code. Should never be returned by the SDK."},
    {13, "A parameter is out of bounds."},
    {14, "The display area is not valid. Please configure the eye tracker."},
    {15, "The buffer is too small."},
    {16, "tobii_research_initialize has not been called."},
    {17, "tobii_research_initialize has already been called"},
    {200, "Internal stream engine error."},
    {202, "The operations isn't supported in the current context."},
    {203, "The device is unavailable."},
    {204, "Connection to the device failed."},
    {205, "The operation timed out."},
    {206, "Failed to allocate memory."},
    {207, "The API is already initialized."},
    {208, "The API isn't initialized."},
    {209, "An invalid parameter was given to the method."},
    {210, "Calibration has already started."},
    {211, "Calibration isn't started."},
    {212, "Already subscribed."},
    {213, "Not subscribed."},
    {214, "Operation failed."},
    {215, "Conflicting api instances."},
    {216, "Calibration busy."},
    {217, "Callback in progress."},
    {218, "Too many users subscribed to a stream."},
    {219, "The buffer is too small."},
    {220, "No response from firmware."},
    {400, "Internal error."},
    {401, "Firmware upgrade is not supported."},
    {402, "Unknown firmware version."},
    {403, "Connection failed."},
    {404, "Invalid parameter."},
    {405, "Device mismatch. The firmware package is not meant for the device."},
    {406, "Parse response."},
    {407, "The firmware upgrade operation failed."},
    {408, "Memory allocation failed during firmware upgrade."},
    {409, "The firmware failed to respond during firmware upgrade."},
    {410, "The firmware downgrade operation is not supported."},
    {1000, "Unknown error. This is a fatal error."},
};

// Zero is the success status: check_status hands the status back (0 here) instead of throwing.
TEST(CheckStatus, StatusZeroReturnsZeroWithoutThrowing)
{
    EXPECT_EQ(check_status(0, "tobii_research_get_eyetracker"), 0);
}

// Includes the shared texts (10/209, 15/219) and code 17, whose text has no
// full stop before the blank.
TEST(CheckStatus, EveryListedCodeGivesItsTextTheContextAndTheCode)
{
    // Each expected message is the table text, then " (", the context, ", code: ", the code and
    // ")". For example, 205 gives "The operation timed out.
    // (tobii_research_set_gaze_output_frequency, code: 205)".
    for (const StatusText& row : kTable) {
        const std::string expected = std::string(row.text) + " (tobii_research_set_gaze_output_frequency, code: " +
                                     std::to_string(row.code) + ")";
        // The context string must reappear verbatim inside the parentheses.
        EXPECT_EQ(message_for(row.code, "tobii_research_set_gaze_output_frequency"), expected);
    }
}

TEST(CheckStatus, UnlistedCodesGiveAnEmptyTextAndASignedCode)
{
    // The codes lie just outside each listed block (19, 199, 221, 399, 411, 999, 1001), in the gap
    // inside one (201, between 200 and 202), or are negative or at the int32_t limits.
    // std::to_string keeps the sign, so -1 is expected as "code: -1".
    for (int32_t code : {19, 199, 201, 221, 399, 411, 999, 1001, -1, INT_MIN, INT_MAX}) {
        // With no text, the expected message starts directly with the blank before the
        // parenthesis.
        const std::string expected = " (tobii_research_apply_calibration_data, code: " + std::to_string(code) + ")";
        EXPECT_EQ(message_for(code, "tobii_research_apply_calibration_data"), expected);
    }
}

}  // namespace
