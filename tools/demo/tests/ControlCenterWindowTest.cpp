// The demo's Control Center leg with --window and a display, on the
// full-stack rig: the whole demo run is headless and checks the rest of the
// leg from its story. The main window's picture is what the screen shows.
#include "cmake/BuildPaths.h"
#include "tools/demo/ControlCenterDemo.h"

#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/DemoOutput.h"

#include <gtest/gtest.h>

// Xlib's macros after the test framework's headers.
#include "platform/x11/testing/XUser.h"
#include "platform/x11/testing/XvfbServer.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

// The picture's pixels as 0xRRGGBB, row by row; empty while the file is not
// a whole PNG.
std::vector<uint32_t> PngPixels(const std::string& hostPath)
{
    std::vector<uint32_t> pixels;
    cairo_surface_t* png = cairo_image_surface_create_from_png(hostPath.c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int y = 0; y < cairo_image_surface_get_height(png); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(png); ++x)
                pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
    }
    cairo_surface_destroy(png);
    return pixels;
}

// With --window and a display the real window stays open after the story:
// the application quits only when the user closes it. The X server is a
// process of its own: real time bounds the user's wait.
TEST(ControlCenterWindowTest, WithAWindowTheApplicationStaysUntilTheUserClosesIt)
{
    platform::x11::test::XvfbServer server{1440, 900}; // the main screen; forked before the rig's threads
    ASSERT_TRUE(server.running()) << "Xvfb could not start";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);

    // The user waits for the main window's picture (the story's end) and
    // for the screen to show what it shows (the window is drawn on the
    // server as the application runs on), then closes the window through
    // the server.
    std::atomic<bool> closed{false};
    std::atomic<bool> same{false};
    std::atomic<bool> over{false}; // the application has returned
    std::thread user([&] {
        platform::x11::test::XUser x(server.display());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!over.load() && std::chrono::steady_clock::now() < giveUp &&
               !std::filesystem::exists(root.Host("/control-center.png")))
            std::this_thread::yield();
        const ::Window window = x.connected() ? x.find("Talvo Control Center") : 0;
        if (!window)
            return;
        XWindowAttributes size{};
        XGetWindowAttributes(x.display(), window, &size);
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!over.load() && std::chrono::steady_clock::now() < seen && !same) {
            const std::vector<uint32_t> picture = PngPixels(root.Host("/control-center.png"));
            same = !picture.empty() && picture == x.pixels(window, 0, 0, size.width, size.height);
            if (!same)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        x.close(window);
        closed = true;
    });
    const demo::ControlCenterResult result = demo::ShowControlCenter(TALVO_CC_BUNDLE_SOURCE, out, true);
    over = true;
    user.join();
    ::unsetenv("DISPLAY");
    const std::string text = demotest::ReadAndClose(out);

    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(same.load()) << "the main window's picture is not what the screen shows";
    EXPECT_TRUE(result.ok) << text;
    EXPECT_NE(text.find("control center: the window stays open on " + server.display()), std::string::npos) << text;
    EXPECT_NE(text.find("control center: quit, exit code 0\n"), std::string::npos) << text;
}

} // namespace
