// Every engine source is compiled without fast-math and without floating-point contraction: a
// fused multiply-add rounds once where the plain expression rounds twice, and the engine's integer
// results follow from those roundings. Checked on the build's own compile commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__FAST_MATH__)
#error "the engine's tests must not be built with fast-math"
#endif

namespace engine_flags_test {
namespace {

std::vector<std::string> Words(const std::string& command)
{
    std::istringstream in(command);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Value of the JSON string on a line like `  "key": "value",` (the build writes one per line).
bool JsonField(const std::string& line, const std::string& key, std::string* value)
{
    const std::string prefix = "\"" + key + "\": \"";
    const size_t at = line.find(prefix);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + prefix.size();
    const size_t end = line.rfind('"');
    if (end == std::string::npos || end < begin)
        return false;
    *value = line.substr(begin, end - begin);
    return true;
}

// The sources a compile command builds: the file itself, or for a unity batch the sources that
// the batch file includes.
std::vector<std::string> CompiledSources(const std::string& file)
{
    if (file.find("/Unity/unity_") == std::string::npos)
        return {file};
    std::ifstream in(file);
    std::vector<std::string> sources;
    std::string line;
    const std::string prefix = "#include \"";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 1 && line.back() == '"')
            sources.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    return sources;
}

TEST(EngineBuildFlags, EngineSourcesKeepStrictFloatingPoint)
{
    std::ifstream in(DV_COMPILE_COMMANDS);
    ASSERT_TRUE(in) << "cannot read " << DV_COMPILE_COMMANDS;
    const std::string root = std::string(DV_SOURCE_ROOT) + "/";
    const std::vector<std::string> engineFolders = {"core/", "formats/", "algorithms/"};
    const std::vector<std::string> forbidden = {"-ffast-math", "-Ofast", "-funsafe-math-optimizations",
                                                "-fassociative-math", "-freciprocal-math", "-ffinite-math-only"};
    std::string line, command, file;
    int checked = 0;
    while (std::getline(in, line)) {
        JsonField(line, "command", &command);
        if (!JsonField(line, "file", &file))
            continue;
        for (const std::string& source : CompiledSources(file)) {
            if (source.rfind(root, 0) != 0)
                continue;
            const std::string relative = source.substr(root.size());
            bool engine = false;
            for (const std::string& folder : engineFolders)
                engine = engine || relative.rfind(folder, 0) == 0;
            if (!engine)
                continue;
            ++checked;
            std::string contract;
            for (const std::string& word : Words(command)) {
                for (const std::string& bad : forbidden)
                    EXPECT_NE(word, bad) << relative;
                if (word.rfind("-ffp-contract=", 0) == 0)
                    contract = word;  // the last one given wins
            }
            EXPECT_EQ(contract, "-ffp-contract=off") << relative;
        }
    }
    // Every engine folder holds many sources; far fewer means the commands were not found.
    EXPECT_GT(checked, 60);
}

}  // namespace
}  // namespace engine_flags_test
