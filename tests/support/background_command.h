// Shell commands for tests that talk to other programs on a real X server (xclip, xdotool).
// A command runs on its own thread, so the test's UI thread keeps answering the X server (a
// clipboard owner must serve the reader) while the command waits.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace test_support {

inline bool HaveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs `command`, feeding it `input` when given, else keeping its standard output. `done` is set
// once it has ended; `status` is pclose's.
class BackgroundCommand {
public:
    explicit BackgroundCommand(std::string command, std::string input = {})
        : thread_([this, command = std::move(command), input = std::move(input)] {
              if (FILE* pipe = popen(command.c_str(), input.empty() ? "r" : "w")) {
                  if (!input.empty()) {
                      fwrite(input.data(), 1, input.size(), pipe);
                  } else {
                      char buffer[4096];
                      size_t n;
                      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                          output.append(buffer, n);
                  }
                  status = pclose(pipe);
              }
              done = true;
          })
    {
    }
    ~BackgroundCommand() { thread_.join(); }
    BackgroundCommand(const BackgroundCommand&) = delete;
    BackgroundCommand& operator=(const BackgroundCommand&) = delete;

    std::string output;
    std::atomic<bool> done{false};
    int status = -1;

private:
    std::thread thread_;
};

}  // namespace test_support
