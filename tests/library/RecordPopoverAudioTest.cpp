// The record-a-meeting popover over the real sound server layer: what it says on the rig's
// PulseAudio, and with no server to ask.
#include "app/library/RecordMeetingPopover.h"
#include "app/ui/AppResources.h"
#include "core/library/LibraryViewState.h"
#include "platform/audio/PulseAudioDeviceMonitor.h"
#include "tests/support/TestHelpers.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using platform::PulseAudioDeviceMonitor;

// The checks rest on the machine's sound setup: the monitor is built with its default options, and
// the default source must carry the description "Microphone".
TEST(RecordPopoverAudio, OnTheRigItNamesTheMicrophoneAndBothAccessesAreAllowed)
{
    initAppResources();
    PulseAudioDeviceMonitor monitor;
    LibraryViewState state;
    // The popover takes the monitor by address, so the monitor is declared before it and destroyed
    // after it. The labels are read straight after construction with no event loop turn, so their
    // texts must be set by then.
    RecordMeetingPopover popover(state, &monitor, false);
    EXPECT_EQ(popover.microphoneLabel()->text(), "Microphone") << "the description of the default source \"mic\"";
    EXPECT_EQ(popover.microphoneAccessLabel()->text(), "Microphone access allowed");
    EXPECT_EQ(popover.systemCaptureLabel()->text(), "System capture access allowed");
}

TEST(RecordPopoverAudio, WithoutASoundServerTheChecksWaitForTheStart)
{
    initAppResources();
    PulseAudioDeviceMonitor::Options options;
    // A socket path that does not exist makes the connection fail even on a machine that runs a
    // sound server.
    options.server = QStringLiteral("unix:/nonexistent/kestrelink-pulse");
    PulseAudioDeviceMonitor monitor(options);
    LibraryViewState state;
    RecordMeetingPopover popover(state, &monitor, false);
    EXPECT_EQ(popover.microphoneLabel()->text(), "System default microphone");
    EXPECT_EQ(popover.microphoneAccessLabel()->text(), "Microphone access will be checked when you start");
    EXPECT_EQ(popover.systemCaptureLabel()->text(), "System capture access will be checked when you start");
}

} // namespace
} // namespace kestrelink
