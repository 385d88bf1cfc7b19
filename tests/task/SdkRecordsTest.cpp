// The records the task reads from the SDK, held to the vendor's layouts of
// the major version the build is for: a field in the wrong place would be
// read silently from another field's bytes.
#include "SdkRecords.h"
#include "tobii_research.h"
#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// One layout measurement: a label, the size or offset measured in the headers this build compiles
// with, and the vendor's value for each major SDK version.
struct Figure {
    std::string what;
    size_t ours;
    size_t v1;  // the vendor's SDK 1.x
    size_t v2;  // the vendor's SDK 2.x
};

// Each figure must equal the column for the major version in kBuiltSdkMajor, so a header that does
// not match the built SDK fails here rather than misreading bytes at run time.
TEST(SdkRecords, EveryRecordTheTaskReadsHasTheVendorsLayoutOfTheBuiltMajorVersion)
{
    using Gaze = TobiiResearchGazeData;
    using Eye = TobiiResearchEyeData;
    using Openness = TobiiResearchEyeOpennessData;
    using Signal = TobiiResearchExternalSignalData;
    using Notification = TobiiResearchNotification;
    using StreamError = TobiiResearchStreamErrorData;
    // The two columns differ only through GazeOrigin, which is 28 bytes in 1.x and 16 in 2.x. That
    // makes EyeData 12 bytes smaller (60 to 48) and GazeData 24 bytes smaller (136 to 112), one
    // step for each eye. right_eye sits at exactly sizeof EyeData (60 or 48), and
    // device_time_stamp sits at twice that (120 or 96), directly after both eyes.
    const std::vector<Figure> figures = {
        {"sizeof GazeOrigin", sizeof(TobiiResearchGazeOrigin), 28, 16},
        {"sizeof GazePoint", sizeof(TobiiResearchGazePoint), 24, 24},
        {"sizeof PupilData", sizeof(TobiiResearchPupilData), 8, 8},
        {"sizeof EyeData", sizeof(Eye), 60, 48},
        {"EyeData.gaze_point.position_on_display_area", offsetof(Eye, gaze_point.position_on_display_area), 0, 0},
        {"EyeData.gaze_point.validity", offsetof(Eye, gaze_point.validity), 20, 20},
        {"EyeData.pupil_data.diameter", offsetof(Eye, pupil_data.diameter), 24, 24},
        {"EyeData.gaze_origin", offsetof(Eye, gaze_origin), 32, 32},
        {"sizeof GazeData", sizeof(Gaze), 136, 112},
        {"GazeData.right_eye", offsetof(Gaze, right_eye), 60, 48},
        {"GazeData.device_time_stamp", offsetof(Gaze, device_time_stamp), 120, 96},
        {"GazeData.system_time_stamp", offsetof(Gaze, system_time_stamp), 128, 104},
        {"sizeof EyeOpennessData", sizeof(Openness), 32, 32},
        {"EyeOpennessData.system_time_stamp", offsetof(Openness, system_time_stamp), 8, 8},
        {"EyeOpennessData.left_eye_validity", offsetof(Openness, left_eye_validity), 16, 16},
        {"EyeOpennessData.left_eye_openness_value", offsetof(Openness, left_eye_openness_value), 20, 20},
        {"EyeOpennessData.right_eye_validity", offsetof(Openness, right_eye_validity), 24, 24},
        {"EyeOpennessData.right_eye_openness_value", offsetof(Openness, right_eye_openness_value), 28, 28},
        {"sizeof ExternalSignalData", sizeof(Signal), 24, 24},
        {"ExternalSignalData.system_time_stamp", offsetof(Signal, system_time_stamp), 8, 8},
        {"ExternalSignalData.value", offsetof(Signal, value), 16, 16},
        {"ExternalSignalData.change_type", offsetof(Signal, change_type), 20, 20},
        {"Notification.system_time_stamp", offsetof(Notification, system_time_stamp), 0, 0},
        {"Notification.notification_type", offsetof(Notification, notification_type), 8, 8},
        {"Notification.value.output_frequency", offsetof(Notification, value.output_frequency), 12, 12},
        {"sizeof StreamErrorData", sizeof(StreamError), 24, 24},
        {"StreamErrorData.error", offsetof(StreamError, error), 8, 8},
        {"StreamErrorData.source", offsetof(StreamError, source), 12, 12},
        {"StreamErrorData.message", offsetof(StreamError, message), 16, 16},
        {"sizeof SDKVersion", sizeof(TobiiResearchSDKVersion), 16, 16},
        {"sizeof DisplayArea", sizeof(TobiiResearchDisplayArea), 56, 56},
    };
    // ASSERT ends the test at once for any other value, so the ternary below never falls through
    // to the 2.x column for an unexpected version.
    ASSERT_TRUE(kBuiltSdkMajor == 1 || kBuiltSdkMajor == 2);
    // The label and the major version are streamed into each failure, so a mismatch names its row.
    for (const Figure& f : figures)
        EXPECT_EQ(f.ours, kBuiltSdkMajor == 1 ? f.v1 : f.v2) << f.what << " (SDK " << kBuiltSdkMajor << ".x)";

    // The layout that sdk_record_layout reports for the built major version must match the
    // compiled headers in the three figures that change between versions: the eye record's size,
    // the right eye's offset and the device time stamp's offset.
    const SdkRecordLayout layout = sdk_record_layout(kBuiltSdkMajor);
    EXPECT_EQ(layout.eye_data, sizeof(Eye));
    EXPECT_EQ(layout.right_eye, offsetof(Gaze, right_eye));
    EXPECT_EQ(layout.device_stamp, offsetof(Gaze, device_time_stamp));
}

TEST(SdkRecords, StatusAndNotificationCodesAreTheVendors)
{
    // ours comes from the enumerators in the included headers, and vendor is the number written
    // here by hand.
    struct Code {
        const char* name;
        int ours;
        int vendor;
    };
    // The rows cover status codes from 18 to 1001, along with notification, stream-error,
    // external-signal and license-result values, each compared as an int.
    const Code codes[] = {
        {"SAVED_LICENSE_FAILED_TO_APPLY", TOBII_RESEARCH_STATUS_SAVED_LICENSE_FAILED_TO_APPLY, 18},
        {"SE_INTERNAL", TOBII_RESEARCH_STATUS_SE_INTERNAL, 200},
        {"SE_INSUFFICIENT_LICENSE", TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE, 201},
        {"SE_NOT_SUPPORTED", TOBII_RESEARCH_STATUS_SE_NOT_SUPPORTED, 202},
        {"SE_FIRMWARE_NO_RESPONSE", TOBII_RESEARCH_STATUS_SE_FIRMWARE_NO_RESPONSE, 220},
        {"FWUPGRADE_OPERATION_FAILED", TOBII_RESEARCH_STATUS_FWUPGRADE_OPERATION_FAILED, 407},
        {"FWUPGRADE_DOWNGRADE_NOT_SUPPORTED", TOBII_RESEARCH_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED, 410},
        {"UNKNOWN", TOBII_RESEARCH_STATUS_UNKNOWN, 1000},
        {"DEPRECATED", TOBII_RESEARCH_DEPRECATED, 1001},
        {"NOTIFICATION_CONNECTION_LOST", TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST, 0},
        {"NOTIFICATION_CONNECTION_RESTORED", TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED, 1},
        {"NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED", TOBII_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED, 6},
        {"NOTIFICATION_UNKNOWN", TOBII_RESEARCH_NOTIFICATION_UNKNOWN, 11},
        {"STREAM_ERROR_USER_ERROR", TOBII_RESEARCH_STREAM_ERROR_USER_ERROR, 5},
        {"STREAM_ERROR_SOURCE_SUBSCRIPTION_USER_POSITION_GUIDE",
         TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_USER_POSITION_GUIDE, 7},
        {"EXTERNAL_SIGNAL_CONNECTION_RESTORED", TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED, 2},
        {"LICENSE_VALIDATION_RESULT_UNKNOWN", TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN, 9},
    };
    // EXPECT_EQ is non-fatal, so every mismatching code is reported by name in a single run.
    for (const Code& c : codes)
        EXPECT_EQ(c.ours, c.vendor) << c.name;
}

}  // namespace
