/*
 * Computes SHA-256 incrementally. update gathers bytes into 64-byte blocks and hands each full
 * block to compress, which runs the 64 rounds and adds the result into the eight-word state.
 * finish_hex adds the padding through update itself and prints the state as 64 lowercase hex
 * digits. Because padding also raises length_, the bit count is read before any padding is added.
 */
#include "base/sha256.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

namespace {

constexpr u32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call here shifts by 2 to 25, so neither shift reaches 32.
constexpr u32 rotate_right(u32 value, int amount) {
    return (value >> amount) | (value << (32 - amount));
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::update(std::span<const u8> bytes) {
    length_ += bytes.size();
    // A partly filled block is topped up first; if the input cannot fill it, everything has been
    // taken and the call ends.
    if (filled_ != 0) {
        const std::size_t taken = std::min(block_.size() - filled_, bytes.size());
        std::copy_n(bytes.begin(), taken, block_.begin() + filled_);
        filled_ += taken;
        bytes = bytes.subspan(taken);
        if (filled_ < block_.size()) return;
        compress(block_.data());
        filled_ = 0;
    }
    // Whole blocks straight from the input: a program of megabytes is not copied again.
    for (; bytes.size() >= block_.size(); bytes = bytes.subspan(block_.size()))
        compress(bytes.data());
    // Fewer than 64 bytes are left here and filled_ was 0, so they go to the block's start.
    std::copy(bytes.begin(), bytes.end(), block_.begin());
    filled_ = bytes.size();
}

std::string Sha256::finish_hex() {
    const u64 bits = length_ * 8;
    const u8 marker = 0x80;
    update({&marker, 1});
    const u8 zero = 0;
    while (filled_ != 56) update({&zero, 1});
    u8 tail[8];
    // The bit count goes in big-endian; this update fills the block to 64 and compresses it.
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<u8>(bits >> (56 - 8 * i));
    update(tail);

    std::string hex;
    for (u32 word : state_) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

void Sha256::compress(const u8* block) {
    u32 w[64];
    // Message words are read big-endian, four bytes each.
    for (int i = 0; i < 16; ++i) {
        w[i] = u32{block[4 * i]} << 24 | u32{block[4 * i + 1]} << 16 | u32{block[4 * i + 2]} << 8 |
               u32{block[4 * i + 3]};
    }
    // Each later schedule word mixes four earlier ones through the two sigma functions.
    for (int i = 16; i < 64; ++i) {
        const u32 s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const u32 s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    u32 e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const u32 s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const u32 choice = (e & f) ^ (~e & g);
        const u32 t1 = h + s1 + choice + kRound[i] + w[i];
        const u32 s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const u32 majority = (a & b) ^ (a & c) ^ (b & c);
        const u32 t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The round results are added to the state from before the block rather than replacing it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

}  // namespace orvane
