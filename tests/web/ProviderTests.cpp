// Every web view's provider against the same path table: keys are tested in
// order by substring, the longer key first, anything else is the view's page.
#include "EmbeddedResource.h"
#include "JW8Data.h"
#include "JW8Resources.h"
#include "PD9Data.h"
#include "PD9Resources.h"
#include "RackData.h"
#include "RackResources.h"

#include <gtest/gtest.h>

namespace
{
using Provider = juce::WebBrowserComponent::Resource (*) (const juce::String&);

// One request and the answer it must get. The pointers refer to embedded arrays and literals that
// last for the whole run, so nothing here is owned.
struct Expected
{
    const char* path;
    const char* data;
    int size;
    const char* mime;
};

struct ProviderCase
{
    const char* view;
    Provider provider;
    std::vector<Expected> rows;
};

// A wrong size ends only this helper, before memcmp could read past the shorter block; the
// caller's loop still goes on to the remaining rows.
void expectServes (Provider provider, const Expected& row)
{
    const auto r = provider (row.path);
    EXPECT_EQ (r.mimeType, juce::String (row.mime)) << row.path;
    ASSERT_EQ (r.data.size(), (size_t) row.size) << row.path;
    EXPECT_EQ (std::memcmp (r.data.data(), row.data, (size_t) row.size), 0) << row.path;
}

// Rows that hold for every view, with `ns` naming the namespace whose copy must be served. Leading
// folders and a query such as "?v=2" must not disturb the match. "mont_700.woff2?logo_qv" names a
// font and a logo, and the font has to win. The last row has no comma, since the place of use adds
// it.
#define SHARED_ROWS(ns)                                                                   \
    Expected { "mont_400e.woff2", ns::mont_400e_woff2, ns::mont_400e_woff2Size, "font/woff2" }, \
    Expected { "mont_400.woff2",  ns::mont_400_woff2,  ns::mont_400_woff2Size,  "font/woff2" }, \
    Expected { "mont_500e.woff2", ns::mont_500e_woff2, ns::mont_500e_woff2Size, "font/woff2" }, \
    Expected { "mont_500.woff2",  ns::mont_500_woff2,  ns::mont_500_woff2Size,  "font/woff2" }, \
    Expected { "/fonts/mont_600e.woff2", ns::mont_600e_woff2, ns::mont_600e_woff2Size, "font/woff2" }, \
    Expected { "mont_600.woff2?v=2", ns::mont_600_woff2, ns::mont_600_woff2Size, "font/woff2" }, \
    Expected { "mont_700e.woff2", ns::mont_700e_woff2, ns::mont_700e_woff2Size, "font/woff2" }, \
    Expected { "mont_700.woff2",  ns::mont_700_woff2,  ns::mont_700_woff2Size,  "font/woff2" }, \
    Expected { "mont_700.woff2?logo_qv", ns::mont_700_woff2, ns::mont_700_woff2Size, "font/woff2" }, \
    Expected { "shadows.js", ns::shadows_js, ns::shadows_jsSize, "text/javascript" },              \
    Expected { "/shadows.js?v=2", ns::shadows_js, ns::shadows_jsSize, "text/javascript" }

// Paths that contain no key, among them the empty one. They get the page as text/html and no
// error; "MONT_400.WOFF2" is here because keys match by case.
#define PAGE_ROWS(page, size)                                   \
    Expected { "",               page, size, "text/html" },     \
    Expected { "/",              page, size, "text/html" },     \
    Expected { "MONT_400.WOFF2", page, size, "text/html" },     \
    Expected { "favicon.ico",    page, size, "text/html" },     \
    Expected { "/index.html",    page, size, "text/html" }

// Built at the first call and kept until the program ends, so the reference stays valid for every
// caller.
const std::vector<ProviderCase>& cases()
{
    // Each view adds its own logo rows to the shared ones. A logo that a view does not offer must
    // give its page: the meter bridge answers "logo_qv.png" with meters_html, although RackData
    // holds that image, and the latency matcher does the same with "logo_jw8.png".
    static const std::vector<ProviderCase> all {
        { "rack page", &RackResources::rackPage, {
            SHARED_ROWS (RackData),
            PAGE_ROWS (RackData::rack_html, RackData::rack_htmlSize),
            { "logo_zq7.png", RackData::logo_zq7_png, RackData::logo_zq7_pngSize, "image/png" },
            { "logo_qv.png",  RackData::logo_qv_png,  RackData::logo_qv_pngSize,  "image/png" },
        } },
        { "meter bridge", &RackResources::meterBridge, {
            SHARED_ROWS (RackData),
            PAGE_ROWS (RackData::meters_html, RackData::meters_htmlSize),
            { "logo_qv.png",  RackData::meters_html, RackData::meters_htmlSize, "text/html" },
            { "logo_gw4.png", RackData::meters_html, RackData::meters_htmlSize, "text/html" },
            { "logo_zq7.png", RackData::meters_html, RackData::meters_htmlSize, "text/html" },
        } },
        { "latency matcher editor", &PD9Resources::serve, {
            SHARED_ROWS (PD9Data),
            PAGE_ROWS (PD9Data::ui_html, PD9Data::ui_htmlSize),
            { "logo_pd9.png", PD9Data::logo_pd9_png, PD9Data::logo_pd9_pngSize, "image/png" },
            { "logo_qv.png",  PD9Data::logo_qv_png,  PD9Data::logo_qv_pngSize,  "image/png" },
            { "logo_jw8.png", PD9Data::ui_html, PD9Data::ui_htmlSize, "text/html" },
        } },
        { "harmonic notch editor", &JW8Resources::serve, {
            SHARED_ROWS (JW8Data),
            PAGE_ROWS (JW8Data::ui_html, JW8Data::ui_htmlSize),
            { "logo_jw8.png", JW8Data::logo_jw8_png, JW8Data::logo_jw8_pngSize, "image/png" },
            { "logo_qv.png",  JW8Data::logo_qv_png,  JW8Data::logo_qv_pngSize,  "image/png" },
            { "logo_pd9.png", JW8Data::ui_html, JW8Data::ui_htmlSize, "text/html" },
        } },
    };
    return all;
}
}

TEST (Providers, ServeEachPathFromTheFirstKeyItContains)
{
    for (const auto& c : cases())
    {
        // Adds the view's name to every failure below, as the shared rows have the same paths in
        // all four views.
        SCOPED_TRACE (c.view);
        for (const auto& row : c.rows)
            expectServes (c.provider, row);
    }
}

// The caller owns the bytes it receives, so changing them must not reach the embedded data or a
// later answer.
TEST (Providers, CopyTheBytesAtEveryRequest)
{
    auto first = RackResources::rackPage ("mont_400.woff2");
    // A WOFF2 file begins with the letter "w", so writing zero does change the byte. Were the
    // storage shared, the second request would return that zero.
    first.data[0] = std::byte { 0 };
    const auto second = RackResources::rackPage ("mont_400.woff2");
    // The embedded array is the reference here; comparing with `first` would only show that the
    // two answers differ.
    EXPECT_EQ ((char) second.data[0], RackData::mont_400_woff2[0]);
}

// Each namespace embeds its own copy of the shared files, so the copies could drift apart. One
// font and one logo are compared with the rack's as samples, the font for PD9Data and the logo for
// JW8Data.
TEST (Providers, SharedFilesAreTheSameBytesInEveryNamespace)
{
    EXPECT_EQ (PD9Data::mont_700e_woff2Size, RackData::mont_700e_woff2Size);
    EXPECT_EQ (std::memcmp (PD9Data::mont_700e_woff2, RackData::mont_700e_woff2, (size_t) RackData::mont_700e_woff2Size), 0);
    EXPECT_EQ (JW8Data::logo_qv_pngSize, RackData::logo_qv_pngSize);
    EXPECT_EQ (std::memcmp (JW8Data::logo_qv_png, RackData::logo_qv_png, (size_t) RackData::logo_qv_pngSize), 0);
}
