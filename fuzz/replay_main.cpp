// Replays fuzz inputs without libFuzzer, in the ordinary build: fuzz_NAME [inputs...] runs the
// target it is linked with on every file named on the command line (folders are read file by
// file), and always on the empty input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

void Replay(FuzzEntry run, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const uint8_t empty = 0;
    run(bytes.empty() ? &empty : bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const FuzzEntry run = LLVMFuzzerTestOneInput;
    static const uint8_t empty = 0;
    run(&empty, 0);  // libFuzzer never passes null
    int count = 1;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
                if (entry.is_regular_file()) {
                    Replay(run, entry.path());
                    ++count;
                }
        } else if (std::filesystem::is_regular_file(path, error)) {
            Replay(run, path);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
