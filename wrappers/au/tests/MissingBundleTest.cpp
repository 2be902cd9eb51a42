// The view when the wrapper cannot find its own bundle by its identifier:
// a program of its own, as a process that once found the bundle keeps it.
#include "platform/cocoa/NSClassRegistry.h"
#include "wrappers/au/AUWrapperIdentity.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <fstream>
#include <sstream>

namespace autest {
namespace {

class MissingBundle : public AUWrapperTest {};

TEST_F(MissingBundle, TheViewReportsItAndGivesNil)
{
    // The installed wrapper answers to another identifier.
    const std::string plist = mRoot.Host(InstalledComponentPath()) + "/Contents/Info.plist";
    std::stringstream text;
    text << std::ifstream(plist).rdbuf();
    std::string info = text.str();
    const std::string id = wrappers::au::kBundleIdentifier;
    info.replace(info.find(id), id.size(), "com.example.Renamed");
    std::ofstream(plist, std::ios::trunc) << info;

    ASSERT_TRUE(OpenInitialized());
    AudioUnitCocoaViewInfo viewInfo{};
    ASSERT_EQ(mHost->Get(kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, viewInfo), noErr);
    EXPECT_EQ(viewInfo.mCocoaAUViewBundleLocation, nullptr);
    CFRelease(viewInfo.mCocoaAUViewClass[0]);

    // A host that finds the bundle by its path still gets the factory.
    CFStringRef path = CFStringCreateWithCString(nullptr, InstalledComponentPath().c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    NSClassMaker maker = NSClassFromStringInBundle(bundle, wrappers::au::kViewFactoryClass);
    CFRelease(bundle);
    CFRelease(url);
    CFRelease(path);
    ASSERT_NE(maker, nullptr);
    NSObject* factory = maker();
    auto* protocol = static_cast<AUCocoaUIBase*>(factory->conformsToProtocol(kAUCocoaUIBaseProtocol));
    ASSERT_NE(protocol, nullptr);
    testing::internal::CaptureStdout();
    NSView* view = protocol->uiViewForAudioUnit(mHost->Unit(), NSMakeSize(10, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening the bundle!\n");
    EXPECT_EQ(view, nullptr);
    factory->release();
}

} // namespace
} // namespace autest
