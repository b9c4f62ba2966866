// The system's font families against fontconfig's own listing, and the Qt text renderer's faces,
// weights and antialiasing switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/font_families.h"
#include "platform/text_renderer.h"
#include "platform/ui_application.h"

namespace font_families_test {
namespace {

// Splits at commas that fc-list does not escape.
std::vector<std::string> SplitNames(const std::string& list)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            out.back() += list[++i];
        } else if (list[i] == ',') {
            out.emplace_back();
        } else {
            out.back() += list[i];
        }
    }
    return out;
}

// The families of `fc-list :scalable=true family style`: each font's first family, and every
// further one to which fontconfig gives a style name of its own; a further name without one is only
// another name of the first (as "DejaVu Sans Light" is of "DejaVu Sans").
std::set<std::string> FontconfigFamilies()
{
    std::set<std::string> families;
    FILE* pipe = popen("fc-list :scalable=true family style", "r");
    if (!pipe)
        return families;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t styleAt = text.find(":style=");
        const std::vector<std::string> names = SplitNames(text.substr(0, styleAt));
        const std::vector<std::string> styles =
            styleAt == std::string::npos ? std::vector<std::string>{} : SplitNames(text.substr(styleAt + 7));
        for (size_t k = 0; k < names.size(); ++k)
            if (k == 0 || (k < styles.size() && styles[k] != styles[0]))
                families.insert(names[k]);
    }
    pclose(pipe);
    return families;
}

TEST(FontFamilies, OfferedFamiliesAreFontconfigsScalableOnes)
{
    ASSERT_TRUE(InitUiApplication());
    std::set<std::string> offered;
    for (const FontFamilyInfo& family : SystemFontFamilies()) {
        // What the text tool skips: bitmap families, vertical ('@') faces and symbol-only ones.
        if (!family.scalable || family.name.empty() || family.name[0] == u'@' || family.charset == kCharsetSymbol)
            continue;
        // Once each, also a family installed from two foundries (fonts-urw-base35's "C059").
        EXPECT_TRUE(offered.insert(std::string(family.name.begin(), family.name.end())).second)
            << std::string(family.name.begin(), family.name.end()) << " is offered twice";
    }
    std::set<std::string> expected;
    for (const std::string& name : FontconfigFamilies())
        if (!name.empty() && name[0] != '@')
            expected.insert(name);
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(offered.count("DejaVu Sans"));
    EXPECT_TRUE(offered.count("Liberation Sans"));
    // The generic names of the font database are no families.
    EXPECT_FALSE(offered.count("Sans Serif"));
}

std::vector<uint8_t> Drawn(const TextFont& font, std::u16string_view text, int width, int height)
{
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * height);
    EXPECT_TRUE(SystemTextRenderer().Draw(font, text, coverage.data(), width, height));
    return coverage;
}

TEST(QtTextRenderer, FaceWeightAndAntialiasingReachTheGlyphs)
{
    ASSERT_TRUE(InitUiApplication());
    TextFont font;
    font.size = 40;
    font.face = u"DejaVu Sans";
    const std::vector<uint8_t> smooth = Drawn(font, u"Ag", 80, 40);
    const auto greys = [](const std::vector<uint8_t>& c) {
        size_t n = 0;
        for (uint8_t v : c)
            n += v != 0 && v != 255;
        return n;
    };
    EXPECT_GT(greys(smooth), 20u);
    font.antialias = false;
    const std::vector<uint8_t> hard = Drawn(font, u"Ag", 80, 40);
    EXPECT_EQ(greys(hard), 0u);
    EXPECT_GT(std::count(hard.begin(), hard.end(), 255), 100);
    // The design's "Tahoma" is drawn in DejaVu Sans Condensed; another face and bold draw differently.
    font.antialias = true;
    font.face = u"Tahoma";
    const std::vector<uint8_t> tahoma = Drawn(font, u"Ag", 80, 40);
    font.face = u"DejaVu Sans Condensed";
    EXPECT_EQ(Drawn(font, u"Ag", 80, 40), tahoma);
    EXPECT_NE(tahoma, smooth);
    font.face = u"Liberation Serif";
    EXPECT_NE(Drawn(font, u"Ag", 80, 40), smooth);
    font.face = u"DejaVu Sans";
    font.weight = 700;
    const std::vector<uint8_t> bold = Drawn(font, u"Ag", 80, 40);
    EXPECT_GT(std::accumulate(bold.begin(), bold.end(), 0L), std::accumulate(smooth.begin(), smooth.end(), 0L));
}

}  // namespace
}  // namespace font_families_test
