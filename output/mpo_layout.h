// The byte layout of a two-image stereo file (Multi-Picture Format): the split of the MP template
// into the first image's APP2 segment (index, patched per file) and the second image's, and the
// assembly of two baseline JPEG streams around them.
//
// A stream's 20-byte head (SOI and the 16-byte JFIF APP0) is kept with its marker turned into APP1;
// whatever the encoder wrote between the head and the first quantisation table is dropped, so that
// the template's APP2 follows the head directly and the index offsets below hold.
//
// Pure functions over byte arrays; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Only this much of the template file is read.
constexpr size_t kMpoTemplateMaxBytes = 512;
// SOI plus the JFIF APP0 segment of length 16.
constexpr size_t kMpoStreamHeadBytes = 20;
// Where the first image's index fields lie inside its APP2 segment (little-endian uint32).
constexpr size_t kMpoImage1SizeOffset = 62;
constexpr size_t kMpoImage2SizeOffset = 78;
constexpr size_t kMpoImage2StartOffset = 82;
// The index segment must hold the last patched field.
constexpr size_t kMpoMinimumIndexBytes = kMpoImage2StartOffset + 4;

struct MpoTemplate {
    std::vector<uint8_t> index;       // the first image's APP2 (MP index), patched per file
    std::vector<uint8_t> attributes;  // the second image's APP2, written as it is
};

// Splits the first `size` bytes (at most kMpoTemplateMaxBytes are looked at) at the first 0xFF
// from index 1 on. False with *error when there is no such byte or the first part is too short to
// take the index fields.
bool SplitMpoTemplate(const uint8_t* data, size_t size, MpoTemplate* out, std::string* error);

// Index of the first FF DB at or after the stream's head, or 0 when there is none (the head never
// holds one by definition, so 0 cannot be a real position).
size_t FindFirstQuantTable(const uint8_t* stream, size_t size);

// Writes the three index fields for tails of the given lengths. False when the index is too short
// or a size does not fit 32 bits.
bool PatchMpoIndex(std::vector<uint8_t>* index, size_t leftTail, size_t attributesBytes, size_t rightTail);

// The whole file from two JPEG streams. False with *error when a stream does not begin with SOI and
// a JFIF APP0 of length 16, has no quantisation table after that, or the sizes overflow.
bool AssembleMpo(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, const MpoTemplate& layout,
                 std::vector<uint8_t>* file, std::string* error);
