// One decision for every tone algorithm: a source without pixels fails the run (0) and leaves the
// destination as it was, whatever else the parameters say.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_maker.h"
#include "algorithms/tone/white_balance.h"
#include "core/colour.h"
#include "tone_test_util.h"

namespace empty_source_test {
namespace {

TEST(EmptySource, EveryAlgorithmFailsAndLeavesTheDestination)
{
    BuildGammaTables();
    const ToneLut identity = MakeIdentityLut();
    const std::vector<uint16_t> hsb(3 * kToneLutSize, 32768);

    BrightnessContrastParams bc{12, {}, 10, 0};
    ColorMixerParams mixer = IdentityMixerParams();
    CurveParams curve{};
    curve.size = sizeof(CurveParams);
    curve.entryCount = kToneLutSize;
    curve.tables = identity.data();
    CurveParams badModeCurve = curve;
    badModeCurve.channelMode = 9;
    FilmAdjustParams film{28, {}, 0, 0, 0, 0, 0, 0};
    FilmAdjustParams film2{28, {}, 3, 0, 0, 0, 0, 0};
    ColorAdjustParams adjust{};
    adjust.size = sizeof(ColorAdjustParams);
    adjust.saturation = 10;
    ColorContrastParams contrast{8, {}, 150};
    ToneMakerParams toning = DefaultToneMakerParams();
    ToneMakerParams noToning = toning;
    noToning.monochrome = 0;
    noToning.strength = 0;
    ThresholdParams threshold{20, {}, 1, 30, 0, 5};
    GreyPointParams autoBalance{0, 0, 0, kWhiteBalanceAuto};
    GreyPointParams noBalance{0, 0, 0, kWhiteBalanceNone};
    GreyPointParams spot{1, 1, 1, 1};

    struct Case {
        const char* name;
        std::function<std::unique_ptr<CAlgorithm>()> make;
        void* params;
    } cases[] = {
        {"brightness", [] { return std::make_unique<CBrightnessContrast>(); }, &bc},
        {"mixer", [] { return std::make_unique<CColorMixer>(); }, &mixer},
        {"curve", [] { return std::make_unique<CCurve>(); }, &curve},
        {"curve, unknown mode", [] { return std::make_unique<CCurve>(); }, &badModeCurve},
        {"hsb curve", [] { return std::make_unique<CHSBCurve>(); }, const_cast<uint16_t*>(hsb.data())},
        {"film, neutral", [] { return std::make_unique<CAFilmAdjust>(); }, &film},
        {"film", [] { return std::make_unique<CAFilmAdjust>(); }, &film2},
        {"colour adjustment", [] { return std::make_unique<CColorAdjust>(); }, &adjust},
        {"colour contrast", [] { return std::make_unique<CColorContrast>(); }, &contrast},
        {"toning", [] { return std::make_unique<CToneMaker>(); }, &toning},
        {"toning, neutral", [] { return std::make_unique<CToneMaker>(); }, &noToning},
        {"threshold", [] { return std::make_unique<CThreshold>(); }, &threshold},
        {"white balance, automatic", [] { return std::make_unique<CWhiteBalance>(); }, &autoBalance},
        {"white balance, none", [] { return std::make_unique<CWhiteBalance>(); }, &noBalance},
        {"spot metering", [] { return std::make_unique<CSpotMetering>(); }, &spot},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer empty, dst;
        FillBgra16(dst, 2, 2, Px(1, 2, 3, 4));
        std::unique_ptr<CAlgorithm> algorithm = c.make();
        algorithm->source = empty;
        algorithm->destination = dst;
        algorithm->params = c.params;
        EXPECT_EQ(algorithm->Run(), 0) << c.name;
        ASSERT_NE(dst->data, nullptr) << c.name;
        EXPECT_EQ(dst->width, 2) << c.name;
        EXPECT_EQ(Bgra16Pixels(dst)[3].r, 3) << c.name;
    }
}

}  // namespace
}  // namespace empty_source_test
