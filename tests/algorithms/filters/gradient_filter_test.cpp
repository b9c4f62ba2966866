// Graduated filter: positions along the gradient, the transition weights, the two versions of each
// mode at the ends of the gradient, amount 0 and 100, and the equality of results with one and with
// several tile workers.
#include "algorithms/filters/gradient_filter.h"

#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/tone_maker.h"
#include "photo_filter_test_util.h"
#include "support/fake_engine_host.h"

namespace gradient_filter_test {
namespace {

class GradientTest : public PhotoFilterTest {
protected:
    ScopedPixelBuffer source, destination;
};

TEST_F(GradientTest, PositionsAlongTheGradient)
{
    // A 3:2 landscape image: its top and bottom edges lie at about 223 and 777 of the half-diagonal
    // scale, its centre at 500.
    const struct {
        int x, y, angle, position;
    } cases[] = {
        {150, 0, 0, 222},   {150, 100, 0, 500}, {150, 200, 0, 777}, {0, 100, 90, 83},
        {300, 100, 90, 916}, {150, 0, 180, 777}, {150, 200, 180, 222}, {0, 0, 45, 9},
        {150, 100, 270, 500}, {-1000, -1000, 0, 0}, {5000, 5000, 0, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGradientFilter::GradientPosition(c.x, c.y, 300, 200, c.angle), c.position)
            << c.x << "," << c.y << " at " << c.angle;
}

TEST_F(GradientTest, TransitionWeights)
{
    const struct {
        int position, start, end, weight;
    } cases[] = {
        {0, 33, 66, 0},     {330, 33, 66, 0},   {331, 33, 66, 0},    {495, 33, 66, 127}, {500, 33, 66, 131},
        {660, 33, 66, 255}, {661, 33, 66, 255}, {1000, 33, 66, 255},
        // A start at or after the end makes a hard edge at the end.
        {500, 66, 33, 255}, {330, 66, 33, 0},   {331, 66, 33, 255},  {500, 50, 50, 0},   {501, 50, 50, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGradientFilter::ToWeight(c.position, c.start, c.end), c.weight)
            << c.position << " " << c.start << ".." << c.end;
}

// Runs a nested-free reference of one version for comparison.
template <typename Algorithm, typename Block>
void MakeVersion(PixelBuffer* source, PixelBuffer* out, Block block)
{
    Algorithm step;
    step.source = source;
    step.destination = out;
    step.params = &block;
    ASSERT_EQ(step.Run(), 1);
}

TEST_F(GradientTest, ColourGradientShowsEachTintAtItsEnd)
{
    ASSERT_TRUE(MakePatternBgra16(source, 300, 200));
    GradientFilterParams p = DefaultGradientFilterParams();
    p.gradientMode = 0;
    p.amount = 100;
    p.fromColour = {60000, 10000, 5000, 65535};
    p.toColour = {5000, 20000, 60000, 65535};
    CGradientFilter gradient;
    ASSERT_EQ(RunDirect(gradient, source, destination, &p), 1);

    ToneMakerParams tint{};
    tint.size = sizeof(tint);
    tint.redWeight = 33;
    tint.greenWeight = 33;
    tint.blueWeight = 34;
    tint.strength = 50;
    ScopedPixelBuffer from, to;
    tint.shadow = tint.midtone = tint.highlight = ToneColour(60000, 10000, 5000);
    MakeVersion<CToneMaker>(source, from, tint);
    tint.shadow = tint.midtone = tint.highlight = ToneColour(5000, 20000, 60000);
    MakeVersion<CToneMaker>(source, to, tint);
    for (int x = 0; x < 300; x += 7) {
        // Rows with p <= 330 are the "from" version, rows with p > 660 the "to" version.
        for (int y : {0, 20, 38}) {
            ASSERT_EQ(Bgra16Row(destination, y)[x].r, Bgra16Row(from, y)[x].r) << x << "," << y;
            ASSERT_EQ(Bgra16Row(destination, y)[x].b, Bgra16Row(from, y)[x].b);
        }
        for (int y : {162, 180, 199}) {
            ASSERT_EQ(Bgra16Row(destination, y)[x].r, Bgra16Row(to, y)[x].r) << x << "," << y;
            ASSERT_EQ(Bgra16Row(destination, y)[x].b, Bgra16Row(to, y)[x].b);
        }
        // The centre row (p = 500) mixes them with weight 131.
        const Bgra16Pixel f = Bgra16Row(from, 100)[x], t = Bgra16Row(to, 100)[x];
        EXPECT_EQ(Bgra16Row(destination, 100)[x].g, (t.g * 131 + f.g * 124) / 255);
        EXPECT_EQ(Bgra16Row(destination, 100)[x].a, Bgra16Row(source, 100)[x].a);
    }
}

TEST_F(GradientTest, ExposureGradientDarkensTheTopAndBrightensTheBottom)
{
    ASSERT_TRUE(MakePatternBgra16(source, 300, 200));
    // Bias 0 runs the ends at exposure -10 and +10; the dialog's default -1.0 at -20 and 0.
    struct Case {
        double bias;
        int fromExposure, toExposure;
    } cases[] = {{0.0, -10, 10}, {-1.0, -20, 0}, {1.0, 0, 20}};
    for (const Case& c : cases) {
        GradientFilterParams p = DefaultGradientFilterParams();
        p.exposureBias = c.bias;
        p.amount = 60;
        CGradientFilter gradient;
        FreePixelBuffer(destination);
        ASSERT_EQ(RunDirect(gradient, source, destination, &p), 1) << c.bias;

        FilmAdjustParams film{};
        film.size = sizeof(film);
        ScopedPixelBuffer from, to;
        film.exposure = c.fromExposure;
        MakeVersion<CAFilmAdjust>(source, from, film);
        film.exposure = c.toExposure;
        MakeVersion<CAFilmAdjust>(source, to, film);
        for (int x = 0; x < 300; x += 5) {
            const Bgra16Pixel s = Bgra16Row(source, 5)[x], f = Bgra16Row(from, 5)[x];
            EXPECT_EQ(Bgra16Row(destination, 5)[x].g, (s.g * 40 + f.g * 60) / 100) << c.bias;
            const Bgra16Pixel s2 = Bgra16Row(source, 195)[x], t = Bgra16Row(to, 195)[x];
            EXPECT_EQ(Bgra16Row(destination, 195)[x].g, (s2.g * 40 + t.g * 60) / 100) << c.bias;
        }
    }
}

TEST_F(GradientTest, NestedStepsReportInsideTheirShare)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ASSERT_TRUE(MakePatternBgra16(source, 300, 200, 2));
    for (int mode : {0, 1}) {
        host.Clear();
        GradientFilterParams p = DefaultGradientFilterParams();
        p.gradientMode = mode;
        p.exposureBias = 0.0;
        CGradientFilter gradient;
        ASSERT_EQ(RunDirect(gradient, source, destination, &p), 1);
        std::vector<int64_t> progress;
        for (const PostedMessage& m : host.Messages())
            progress.push_back(m.wParam);
        ASSERT_FALSE(progress.empty());
        for (size_t i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress[i], progress[i - 1]) << "mode " << mode << " goes back at " << i;
        // The two versions fill 0..10 and 10..20; a one-band mix reports nothing more.
        EXPECT_NE(std::find(progress.begin(), progress.end(), 10), progress.end()) << "mode " << mode;
        EXPECT_EQ(progress.back(), 20) << "mode " << mode;
    }
    AlgorithmNotifySprite = nullptr;
}

TEST_F(GradientTest, AmountZeroReturnsTheSource)
{
    ASSERT_TRUE(MakePatternBgra16(source, 120, 80));
    GradientFilterParams p = DefaultGradientFilterParams();
    p.exposureBias = 0.0;
    p.amount = 0;
    p.angle = 33;
    CGradientFilter gradient;
    ASSERT_EQ(RunDirect(gradient, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));
}

TEST_F(GradientTest, RefusesOutOfRangeBlocks)
{
    ASSERT_TRUE(MakePatternBgra16(source, 32, 32));
    for (int i = 0; i < 5; ++i) {
        GradientFilterParams p = DefaultGradientFilterParams();
        if (i == 0)
            p.exposureBias = 1.5;
        if (i == 1)
            p.exposureBias = std::nan("");
        if (i == 2)
            p.amount = 101;
        if (i == 3)
            p.transitionStart = -1;
        if (i == 4)
            p.transitionEnd = 1000;
        CGradientFilter gradient;
        EXPECT_EQ(RunDirect(gradient, source, destination, &p), 0) << i;
    }
    EXPECT_EQ(destination->data, nullptr);
}

TEST_F(GradientTest, SameResultWithOneAndFourWorkers)
{
    ASSERT_TRUE(MakePatternBgra16(source, 1200, 760, 5));
    GradientFilterParams p = DefaultGradientFilterParams();
    p.gradientMode = 0;
    p.angle = 120;
    p.fromColour = {1000, 30000, 50000, 65535};
    ScopedPixelBuffer one, four;
    CGradientFilter gradient;
    ASSERT_EQ(RunWithWorkers(gradient, source, one, &p, 1), 1);
    ASSERT_EQ(RunWithWorkers(gradient, source, four, &p, 4), 1);
    EXPECT_TRUE(SameImage(one, four));
}

}  // namespace
}  // namespace gradient_filter_test
