/*
 * Boils a pass's records down to one 64-bit number, by which RunRepairPasses tells repeated
 * findings from new ones.
 */
#include "Sanitar/RepairPasses.h"

#include <cstring>

namespace {
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;

std::uint64_t HashField(std::int32_t value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint64_t h = kFnvOffset;
    for (int i = 0; i < 4; ++i) {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= kFnvPrime;
    }
    return h;
}
} // namespace

std::uint64_t FingerprintRecords(const MeshValidationResultList& records)
{
    std::uint64_t h = 0;
    for (const MeshValidationResult& r : records) {
        std::uint64_t g = 0;
        for (std::int32_t f : {static_cast<std::int32_t>(r.errorType), r.vertexIndex, r.faceIndex, r.secondFaceIndex,
                               r.mapChannel})
            g = (g ^ HashField(f)) * kFnvPrime;
        // Multiplying after each XOR makes the result depend on record order, so the same records
        // in another order give a different fingerprint.
        h = (h ^ g) * kFnvPrime;
    }
    return h;
}
