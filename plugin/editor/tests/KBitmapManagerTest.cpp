/*
 * Checks the store that loads a skin's images by name, hands out shared bitmaps and fonts, and
 * carries tiling settings to and from the layout XML. The fixture fills a test bundle with small
 * pictures and one file that is no image. The tests then follow reference counts, log lines and
 * the map of loaded images to see what was loaded, kept or refused. Pointers handed out are
 * borrowed: a caller that wants one to outlive a clear must take its own reference.
 */
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/KBitmapManager.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/editor/tests/XmlTestDoc.h"
#include "platform/system/Log.h"

#include <string>

namespace {

using edittest::Doc;
using edittest::Parse;

std::string Serialise(const Doc& doc)
{
    // The library allocates the buffer, so the text is copied out before xmlFree releases it.
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &bytes, &size);
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return text;
}

class Skin : public skintest::SkinBundle {
protected:
    void SetUp() override
    {
        SkinBundle::SetUp();
        // "b.png" and "B.png" differ only in case and must stay two separate entries.
        for (const char* name : {"a.png", "b.png", "B.png", "font.png"})
            AddPicture(name, skintest::NumberedPicture(6, 6));
        // This file exists but does not decode, a different failure from a name with no file.
        AddFile("damaged.png", "PNG? no");
    }
    // Built with the fixture, before SetUp adds the pictures, so it can only find them by loading
    // on demand.
    KBitmapManager skin;
};

TEST_F(Skin, LoadsEachImageOnceAndForgetsFailures)
{
    platform::log::Capture log;
    // An empty name gives null without a log line, unlike a name that fails to load.
    EXPECT_EQ(skin.getBitmap(""), nullptr);
    EXPECT_TRUE(log.Text().empty());

    KBitmap* a = skin.getBitmap("a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(skin.getBitmap("a.png"), a);
    // The single reference is the manager's own; two calls have added none for the caller.
    EXPECT_EQ(a->getNbReference(), 1);

    for (const char* name : {"missing.png", "damaged.png"}) {
        EXPECT_EQ(skin.getBitmap(name), nullptr);
        EXPECT_EQ(skin.getBitmap(name), nullptr);
        // Two calls log two failures, which shows that a failure is not remembered and the load is
        // tried again.
        EXPECT_EQ(log.Count(std::string("getBitmap(\"") + name + "\")... failed"), 2u) << name;
    }
    EXPECT_EQ(skin.getBitmaps().size(), 1u);

    // An image that appears later loads on the next call.
    AddPicture("missing.png", skintest::NumberedPicture(2, 2));
    EXPECT_NE(skin.getBitmap("missing.png"), nullptr);
}

TEST_F(Skin, MakesOneFontPerImage)
{
    EXPECT_EQ(skin.getBitmapFont(""), nullptr);
    EXPECT_EQ(skin.getBitmapFont("missing.png"), nullptr);
    KBitmapFont* font = skin.getBitmapFont("font.png");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(skin.getBitmapFont("font.png"), font);
    EXPECT_EQ(font->getBitmap(), skin.getBitmap("font.png"));
    // The manager and the font hold one reference each, to the same bitmap that getBitmap returns.
    EXPECT_EQ(font->getBitmap()->getNbReference(), 2);
}

TEST_F(Skin, ClearReleasesItsReferences)
{
    KBitmap* kept = skin.getBitmap("a.png");
    kept->remember(); // a control holding it
    skin.getBitmapFont("font.png");
    skin.clear();
    EXPECT_TRUE(skin.getBitmaps().empty());
    // The count was 2 with the control's reference; clear takes away only the manager's, so the
    // bitmap stays usable.
    EXPECT_EQ(kept->getNbReference(), 1);
    EXPECT_TRUE(kept->isLoaded());
    kept->forget();
    EXPECT_NE(skin.getBitmap("a.png"), nullptr); // loaded again
}

TEST_F(Skin, ReadsTilingFromTheLayout)
{
    // Entries are read whatever their element is called. "true" and "YES" switch tiling on,
    // "maybe" does not, and inset sides left out become 0. The entry without a name is passed
    // over, and the missing image is logged but not stored.
    Doc doc = Parse(R"(<Editor><Bitmaps>
      <bmp00128 Name="a.png" Tile="true"><TileInsetRect left="1" top="2" right="3" bottom="4"/></bmp00128>
      <!-- a comment -->
      <x Name="b.png" Tile="YES"><TileInsetRect left="12"/></x>
      <x Name="B.png" Tile="maybe"><TileInsetRect left="99999999999" top="-99999999999"/></x>
      <x Tile="true"/>
      <x Name="missing.png" Tile="true"/>
    </Bitmaps></Editor>)");
    ASSERT_TRUE(doc);
    platform::log::Capture log;
    skin.readFromXML(xmlDocGetRootElement(doc.get()));
    EXPECT_TRUE(log.Contains("KBitmapManager::readFromXML started"));
    EXPECT_TRUE(log.Contains("KBitmapManager::readFromXML() done"));
    EXPECT_TRUE(log.Contains("getBitmap(\"missing.png\")... failed"));

    struct Case {
        const char* name;
        bool tiled;
        CRect inset;
    } cases[] = {
        {"a.png", true, {1, 2, 3, 4}},
        {"b.png", true, {12, 0, 0, 0}},
        {"B.png", false, {32767, -32767, 0, 0}}, // out-of-range insets are bounded
    };
    for (const Case& c : cases) {
        // Looking in the map, not through getBitmap, proves that reading the layout did the
        // loading; at() throws if the entry is absent.
        KBitmap* bitmap = skin.getBitmaps().at(c.name);
        EXPECT_EQ(bitmap->getTiled(), c.tiled) << c.name;
        EXPECT_EQ(bitmap->getTileInsetRect(), c.inset) << c.name;
    }
    EXPECT_EQ(skin.getBitmaps().size(), 3u);
}

TEST_F(Skin, LayoutWithoutBitmapsLoadsNothing)
{
    Doc doc = Parse("<Editor><Frame/></Editor>");
    skin.readFromXML(xmlDocGetRootElement(doc.get()));
    // A null element is accepted and loads nothing.
    skin.readFromXML(nullptr);
    EXPECT_TRUE(skin.getBitmaps().empty());
}

TEST_F(Skin, WritesEveryLoadedImageInNameOrder)
{
    // Images are loaded in the order b, B, a to show that output follows the names instead.
    // Capitals sort before small letters, so B.png gets number 128, a.png 129 and b.png 130.
    skin.getBitmap("b.png")->setTiled(true);
    skin.getBitmap("B.png")->setTileInsetRect(CRect(5, 6, 7, 8));
    skin.getBitmap("a.png");
    skin.getBitmap("missing.png");
    Doc doc = Parse("<Editor><Bitmaps><bmp00129 Name=\"old\"/></Bitmaps></Editor>");
    skin.writeToXML(xmlDocGetRootElement(doc.get()));
    const std::string once = Serialise(doc);
    EXPECT_NE(once.find(R"(<bmp00128 Name="B.png" Tile="false"><TileInsetRect left="5" top="6" right="7" bottom="8"/></bmp00128>)"),
              std::string::npos)
        << once;
    EXPECT_NE(once.find(R"(<bmp00129 Name="a.png" Tile="false"><TileInsetRect left="0" top="0" right="0" bottom="0"/></bmp00129>)"),
              std::string::npos)
        << once;
    EXPECT_NE(once.find(R"(<bmp00130 Name="b.png" Tile="true">)"), std::string::npos) << once;
    EXPECT_EQ(once.find("missing"), std::string::npos);
    // Writing again into the same document must replace the entries, not append to them, so the
    // text stays identical.
    skin.writeToXML(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(Serialise(doc), once);

    // What was written reads back into a new skin.
    KBitmapManager other;
    other.readFromXML(xmlDocGetRootElement(doc.get()));
    ASSERT_EQ(other.getBitmaps().size(), 3u);
    EXPECT_TRUE(other.getBitmaps().at("b.png")->getTiled());
    EXPECT_EQ(other.getBitmaps().at("B.png")->getTileInsetRect(), CRect(5, 6, 7, 8));
}

} // namespace
