/*
 * Computes SHA-256 as lowercase hex text with Nettle, for bytes in memory or for a file read in
 * blocks. Both ways end in hexDigest, so equal content gives equal text.
 */
#include "soundpacks/Sha256.h"

#include <nettle/sha2.h>

#include <fstream>
#include <vector>

namespace clatterly {

namespace {

// Finishes the hash, so it is called once, after the last update. Byte 0xAF becomes "af", high
// half first.
std::string hexDigest(sha256_ctx& context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return hexDigest(context);
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    sha256_ctx context;
    sha256_init(&context);
    std::vector<char> buffer(64 * 1024);
    // The last read usually comes up short and ends the loop, so gcount, not the buffer size, says
    // how much to hash.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha256_update(&context, static_cast<size_t>(in.gcount()),
                      reinterpret_cast<const uint8_t*>(buffer.data()));
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error gives no digest.
    if (in.bad()) {
        return std::nullopt;
    }
    return hexDigest(context);
}

}  // namespace clatterly
