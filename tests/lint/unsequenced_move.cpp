// The shape of a fault that once shipped: the count and the move of one vector in one argument
// list. The check must report it whatever order a compiler picks.
#include <cstdint>
#include <utility>
#include <vector>

struct Directory {
    void Set(uint16_t tag, uint32_t count, std::vector<uint8_t> value) {}
};

void PutRecord(Directory& directory, std::vector<uint8_t> value)
{
    directory.Set(33723, static_cast<uint32_t>(value.size() / 4), std::move(value));
}
