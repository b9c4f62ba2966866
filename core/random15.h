// The per-thread pseudo-random generator whose 15-bit outputs the algorithms' random steps
// (grain, dithering noise, sampling) are defined by. Each thread has its own state, seeded 1
// until a thread seeds it; tests seed it to get repeatable output.
#pragma once

#include <cstdint>

constexpr int kRandom15Max = 0x7fff;

// Sets the calling thread's state.
void SeedRandom15(uint32_t seed);
// Next value in 0..32767 from the calling thread's state.
int Random15();
// The calling thread's state: a loop that draws many values keeps it in a register (or steps it
// ahead in lanes) and hands the final state back through SeedRandom15.
uint32_t Random15State();

// A generator object for code that wants its own sequence (for example one per tile).
class Random15Generator {
public:
    explicit Random15Generator(uint32_t seed = 1) : state_(seed) {}
    void Seed(uint32_t seed) { state_ = seed; }
    uint32_t State() const { return state_; }
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

private:
    uint32_t state_;
};
