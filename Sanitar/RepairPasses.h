// Repair passes until the findings settle: shared by the script interface and the "Mesh Cleaner".
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <cstdint>

// The fingerprint of a pass's records: a fold, with the 64-bit FNV prime, of per-record hashes over the
// error type, vertex index, both face indices and the map channel (each field's four bytes hashed with
// 64-bit FNV-1a, lowest byte first). The spare index and the flag are not hashed; no records give 0.
std::uint64_t FingerprintRecords(const MeshValidationResultList& records);

inline constexpr int kMaxRepairPasses = 100;

// Runs pass(passList) until the findings settle. The first pass's records replace `accumulated`; a later
// pass whose fingerprint equals the previous one ends the loop without adding its records; any other later
// pass appends them. The loop ends after a pass without records or after kMaxRepairPasses passes.
// The pass list is kept across passes (a pass that leaves it alone repeats the previous findings).
// Returns the number of passes run. Exceptions from pass leave the earlier passes' records in place.
template <class Pass>
int RunRepairPasses(Pass&& pass, MeshValidationResultList& accumulated)
{
    MeshValidationResultList passList;
    std::uint64_t previous = 0;
    int passes = 0;
    for (;;) {
        pass(passList);
        const std::uint64_t h = FingerprintRecords(passList);
        if (previous == 0)
            accumulated = passList;
        else if (h == previous)
            return passes + 1;
        else
            accumulated.insert(accumulated.end(), passList.begin(), passList.end());
        ++passes;
        if (h == 0 || passes >= kMaxRepairPasses)
            return passes;
        previous = h;
    }
}
