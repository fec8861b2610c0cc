// The generated lookups of the three resource namespaces.
#include "JW8Data.h"
#include "PD9Data.h"
#include "RackData.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>

// Index i has to mean the same resource in both generated arrays, the identifiers and the file
// names, so each pair is checked at one position.
TEST (BinaryData, ListsResourcesInSourceOrder)
{
    const std::vector<std::pair<const char*, const char*>> rack {
        { "rack_html", "rack.html" }, { "meters_html", "meters.html" },
        { "mont_400_woff2", "mont_400.woff2" }, { "mont_400e_woff2", "mont_400e.woff2" },
        { "mont_500_woff2", "mont_500.woff2" }, { "mont_500e_woff2", "mont_500e.woff2" },
        { "mont_600_woff2", "mont_600.woff2" }, { "mont_600e_woff2", "mont_600e.woff2" },
        { "mont_700_woff2", "mont_700.woff2" }, { "mont_700e_woff2", "mont_700e.woff2" },
        { "shadows_js", "shadows.js" },
        { "logo_zq7_png", "logo_zq7.png" }, { "logo_qv_png", "logo_qv.png" },
    };
    // Fatal on a mismatch, because the loop below takes its bound from the generated size and
    // would index past the end of the expected pairs.
    ASSERT_EQ (RackData::namedResourceListSize, (int) rack.size());
    for (int i = 0; i < RackData::namedResourceListSize; ++i)
    {
        EXPECT_STREQ (RackData::namedResourceList[i], rack[(size_t) i].first);
        EXPECT_STREQ (RackData::originalFilenames[i], rack[(size_t) i].second);
    }

    // For the other two namespaces the count and a few positions stand for the whole list: here
    // the first entry and the last three.
    ASSERT_EQ (PD9Data::namedResourceListSize, 12);
    EXPECT_STREQ (PD9Data::namedResourceList[0], "ui_html");
    EXPECT_STREQ (PD9Data::namedResourceList[9], "shadows_js");
    EXPECT_STREQ (PD9Data::namedResourceList[10], "logo_pd9_png");
    EXPECT_STREQ (PD9Data::namedResourceList[11], "logo_qv_png");
    ASSERT_EQ (JW8Data::namedResourceListSize, 12);
    EXPECT_STREQ (JW8Data::namedResourceList[10], "logo_jw8_png");
}

TEST (BinaryData, NamedLookupSelectsByResourceName)
{
    struct Row { const char* name; const char* data; int size; };
    // Holds the arrays' own addresses: the lookup must return the embedded data itself, so
    // pointers are compared and not contents.
    const Row rows[] = {
        { "rack_html",      RackData::rack_html,      RackData::rack_htmlSize },
        { "logo_qv_png",    RackData::logo_qv_png,    RackData::logo_qv_pngSize },
        { "mont_400e_woff2", RackData::mont_400e_woff2, RackData::mont_400e_woff2Size },
    };
    for (const auto& row : rows)
    {
        // Starts at a value no resource can have, which shows that the lookup wrote the size.
        int size = -1;
        EXPECT_EQ (RackData::getNamedResource (row.name, size), row.data) << row.name;
        EXPECT_EQ (size, row.size) << row.name;
    }

    // Near misses: a file name in place of the identifier, an empty name and the wrong case. The
    // match has to be exact, and a miss must set the size to 0 and not leave it at -1.
    for (const char* missing : { "rack.html", "", "RACK_HTML" })
    {
        int size = -1;
        EXPECT_EQ (RackData::getNamedResource (missing, size), nullptr) << missing;
        EXPECT_EQ (size, 0) << missing;
    }
    int size = -1;
    EXPECT_EQ (RackData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (BinaryData, OriginalFilenameLookup)
{
    EXPECT_STREQ (RackData::getNamedResourceOriginalFilename ("rack_html"), "rack.html");
    EXPECT_STREQ (PD9Data::getNamedResourceOriginalFilename ("logo_pd9_png"), "logo_pd9.png");
    // This lookup also takes the identifier, so passing the file name it would return finds
    // nothing.
    EXPECT_EQ (RackData::getNamedResourceOriginalFilename ("rack.html"), nullptr);
    EXPECT_EQ (RackData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (BinaryData, BytesAreTheSourceFileExactly)
{
    // Read from the source tree when the test runs, so a page edited after the last build makes
    // this test fail until the data is generated again.
    const auto file = juce::File (ZQ7_SOURCE_DIR).getChildFile ("rack/web/rack.html");
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    // The sizes must agree before memcmp, which reads that many bytes from both sides.
    ASSERT_EQ ((size_t) RackData::rack_htmlSize, onDisk.getSize());
    EXPECT_EQ (std::memcmp (RackData::rack_html, onDisk.getData(), onDisk.getSize()), 0);
    EXPECT_EQ (RackData::rack_html[RackData::rack_htmlSize], 0) << "text resources end in a zero beyond their size";
}
