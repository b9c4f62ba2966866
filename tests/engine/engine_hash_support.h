// The bit-exact record of the image engine: fixed inputs made in code, a fixed 64-bit hash of every
// output, and the committed table the hashes are compared with.
//
// Regenerating: DV_REGENERATE_HASHES=1 build-test/tests/engine/engine_hash_tests rewrites the
// table with the hashes of this build instead of comparing (rows of cases that were not run stay).
// Only do that for a deliberate change of results, and review the diff of the table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

namespace enginehash {

// FNV-1a over 64 bits: fixed, byte-order independent and simple enough to be written down here.
class Fnv64 {
public:
    void Bytes(const void* data, size_t count)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001b3ull;
        }
    }
    void U32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(b, 4);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    uint64_t Value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

// The outcome of one run: its status, then the output's size and bytes (an output without pixels
// hashes as its size only, so a run that starts failing changes the hash).
inline uint64_t HashResult(int status, const PixelBuffer* out)
{
    Fnv64 h;
    h.U32(static_cast<uint32_t>(status));
    if (!out || !out->data) {
        h.U32(0xffffffffu);
        return h.Value();
    }
    h.U32(static_cast<uint32_t>(out->width));
    h.U32(static_cast<uint32_t>(out->height));
    h.U32(static_cast<uint32_t>(out->byteCount));
    h.Bytes(out->data, static_cast<size_t>(out->byteCount));
    return h.Value();
}

inline uint64_t HashBytes(int status, const uint8_t* bytes, size_t count)
{
    Fnv64 h;
    h.U32(static_cast<uint32_t>(status));
    h.U64(count);
    if (bytes)
        h.Bytes(bytes, count);
    return h.Value();
}

// The committed table: one "name hash" line per case (hash in 16 hex digits), '#' starts a comment.
class HashTable {
public:
    static HashTable& Instance()
    {
        static HashTable table;
        return table;
    }

    bool Regenerating() const { return regenerate_; }

    // Compares (or, when regenerating, records) one case. A missing row or another hash fails the
    // running test with the case's name.
    void Check(const std::string& name, uint64_t hash)
    {
        if (seen_.count(name)) {
            ADD_FAILURE() << "case name used twice: " << name;
            return;
        }
        seen_[name] = hash;
        if (regenerate_) {
            rows_[name] = hash;
            return;
        }
        auto it = rows_.find(name);
        if (it == rows_.end()) {
            ADD_FAILURE() << "no row in " << path_ << " for case " << name << " (hash " << Hex(hash)
                          << "); add it deliberately with DV_REGENERATE_HASHES=1";
            return;
        }
        if (it->second != hash)
            ADD_FAILURE() << "case " << name << " changed: table " << Hex(it->second) << ", this build " << Hex(hash);
    }

    // A later run of a case that Check saw must give the hash it gave then.
    void CheckSameAsFirstRun(const std::string& name, uint64_t hash, int workers)
    {
        auto it = seen_.find(name);
        if (it == seen_.end())
            ADD_FAILURE() << "case " << name << " has no first run";
        else if (it->second != hash)
            ADD_FAILURE() << "case " << name << " with " << workers << " tile workers gives " << Hex(hash)
                          << ", with one " << Hex(it->second);
    }

    // Fails the running test for every row of the table that `owns` claims and that no case of this
    // process checked: a row nothing runs guards nothing. Call it at the end of the test that owns
    // the rows, after all of its cases ran.
    template <typename Owns>
    void ExpectOwnedRowsChecked(Owns&& owns) const
    {
        for (const auto& [name, hash] : rows_)
            if (owns(name) && !seen_.count(name))
                ADD_FAILURE() << "row " << name << " of " << path_
                              << " is checked by no case: add the case or remove the row deliberately";
    }

    // Writes the table back when regenerating; false when it cannot be written completely.
    bool Save() const
    {
        if (!regenerate_)
            return true;
        const std::string temporary = path_ + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << "# Hashes of the engine's outputs on fixed inputs (tests/engine/engine_hash_test.cpp).\n"
                   "# Speed work must leave every row unchanged. Rewrite only for a deliberate change of\n"
                   "# results: DV_REGENERATE_HASHES=1 build-test/tests/engine/engine_hash_tests\n";
            for (const auto& [name, hash] : rows_)
                out << name << ' ' << Hex(hash) << '\n';
            out.flush();
            if (!out)
                return false;
        }
        return std::rename(temporary.c_str(), path_.c_str()) == 0;
    }

    static std::string Hex(uint64_t v)
    {
        char text[17];
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
        return text;
    }

    std::vector<std::string> RowNames() const
    {
        std::vector<std::string> names;
        for (const auto& [name, hash] : rows_)
            names.push_back(name);
        return names;
    }

    const std::string& Path() const { return path_; }
    bool Loaded() const { return loaded_; }

private:
    HashTable()
    {
        path_ = DV_ENGINE_HASH_TABLE;
        const char* env = std::getenv("DV_REGENERATE_HASHES");
        regenerate_ = env && std::strcmp(env, "1") == 0;
        std::ifstream in(path_);
        loaded_ = static_cast<bool>(in);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string name, hex;
            if (fields >> name >> hex)
                rows_[name] = std::strtoull(hex.c_str(), nullptr, 16);
        }
    }

    std::string path_;
    bool regenerate_ = false;
    bool loaded_ = false;
    std::map<std::string, uint64_t> rows_;
    std::map<std::string, uint64_t> seen_;
};

}  // namespace enginehash
