// CRC-32C (Castagnoli), as the server's CRC32C() computes it, for the run
// record's row checksum: the SSE4.2 instruction where the processor has it,
// a table elsewhere; both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc over n bytes (start with 0), as CRC32C(CONCAT(a, b)) equals
// crc32cUpdate(crc32cUpdate(0, a), b).
uint32_t crc32cUpdate(uint32_t crc, const void *data, size_t n);

// Only for the tests: 0 forces the table in this process, 1 allows the
// instruction again. Returns 1 when the processor has it.
int crc32cUseHardware(int allow);
