// What an Installer pane uses of the window system: a bundle's images and
// strings, images from files, the main loop's timers, detached threads.
#include "platform/cocoa/NSBundle.h"
#include "platform/cocoa/NSImageView.h"
#include "platform/cocoa/NSThread.h"
#include "platform/cocoa/NSTimer.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

const std::string kBundle = "/Library/Receipts/Pane.bundle";

TEST(PaneKitTest, BundleImagesAndLocalizedStrings)
{
    platform::test::TempRoot root;
    root.WriteFile(kBundle + "/Contents/Resources/icn_a.png", "png");
    root.WriteFile(kBundle + "/Contents/Resources/icn_b.tiff", "tiff");
    // The strings file holds a comment, an indented entry with no spaces round its equals sign,
    // escaped quotes, an escaped newline and a last line that is no entry. The lookups below
    // succeed only if the parser copes with all of these and keeps the good entries.
    root.WriteFile(kBundle + "/Contents/Resources/English.lproj/Localizable.strings",
                   "/* the pane */\n\"Title\" = \"Update\";\n  \"Quote\"=\"say \\\"hi\\\"\\nnow\";\nbroken line\n");
    auto bundle = NSBundle::bundleWithPath(kBundle);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath("/Library/Receipts/None.bundle"), nullptr);
    EXPECT_EQ(bundle->pathForImageResource("icn_a"), kBundle + "/Contents/Resources/icn_a.png");
    EXPECT_EQ(bundle->pathForImageResource("icn_b"), kBundle + "/Contents/Resources/icn_b.tiff");
    EXPECT_EQ(bundle->pathForImageResource("icn_c"), "");
    EXPECT_EQ(bundle->pathForImageResource("../icn_a"), "");
    EXPECT_EQ(bundle->localizedStringForKey("Title", "", ""), "Update");
    EXPECT_EQ(bundle->localizedStringForKey("Quote", "", ""), "say \"hi\"\nnow");
    // A missing key answers the key itself when the fallback is empty, otherwise the fallback.
    EXPECT_EQ(bundle->localizedStringForKey("Missing", "", ""), "Missing");
    EXPECT_EQ(bundle->localizedStringForKey("Missing", "fallback", ""), "fallback");

    auto image = NSImage::initWithContentsOfFile(bundle->pathForImageResource("icn_a"));
    ASSERT_NE(image, nullptr);
    // The size is the file's byte count: the text "png" is 3 bytes, so loading does not depend on
    // real image data.
    EXPECT_EQ(image->size(), 3u);
    EXPECT_EQ(NSImage::initWithContentsOfFile(""), nullptr);
    NSImageView view;
    view.setImage(image.get());
    EXPECT_EQ(view.image(), image.get());
}

TEST(PaneKitTest, RepeatingTimerFiresOnTheMainLoopByTheHostClock)
{
    // Virtual time has to be in force before the timer is scheduled, so that its first due time is
    // counted on the clock that Advance moves.
    platform::clock::ScopedVirtual vt;
    struct {
        int ticks = 0;
    } counter;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, [&](NSTimer*) { ++counter.ticks; }, true);
    // Zero seconds makes the loop handle what is due and return without waiting.
    auto pump = [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); };
    pump();
    EXPECT_EQ(counter.ticks, 0);
    platform::clock::Advance(1000 * platform::clock::kNsPerMs);
    pump();
    EXPECT_EQ(counter.ticks, 1);
    platform::clock::Advance(1000 * platform::clock::kNsPerMs);
    pump();
    EXPECT_EQ(counter.ticks, 2);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    // A third full interval passes, so a timer that was still scheduled would bring the count to
    // 3.
    platform::clock::Advance(1000 * platform::clock::kNsPerMs);
    pump();
    EXPECT_EQ(counter.ticks, 2);
}

TEST(PaneKitTest, DetachedThreadIsCountedUntilItsBodyReturns)
{
    std::atomic<bool> release{false}, ran{false};
    const size_t before = platform::cocoa::test::RunningThreads();
    ASSERT_TRUE(NSThread::detachNewThread([&] {
        // Spinning on release keeps the body alive, so the count is checked while the thread is
        // certainly running.
        while (!release)
            std::this_thread::yield();
        ran = true;
    }));
    // Checked straight after the detach, so the thread has to be counted before detachNewThread
    // returns, not once its body starts.
    EXPECT_EQ(platform::cocoa::test::RunningThreads(), before + 1);
    release = true;
    // The body holds references to these locals, so the test must not return before the count has
    // dropped.
    while (platform::cocoa::test::RunningThreads() != before)
        std::this_thread::yield();
    EXPECT_TRUE(ran);
}

} // namespace
