// Base-3 codes of eight-direction ternary patterns and their canonical form
// under the rotations and reflections of the octagon of directions.
#ifndef QUORVALE_TERNARY_CODES_H
#define QUORVALE_TERNARY_CODES_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// Largest valid pattern code (all eight directions +1).
inline constexpr unsigned ternary_code_max = 6560u;

// Canonical code of every pattern code; valid once ternary_codes_ready is set.
extern std::int32_t ternary_codes[ternary_code_max + 1];
extern std::atomic<bool> ternary_codes_ready;
extern std::mutex ternary_codes_mutex;

// Pattern code of the first eight values: sum of (value + 1) * 3^i, in
// wrapping unsigned arithmetic.
std::uint32_t ternary_encode(const std::vector<int>& pattern);

// Same weights, for eight bytes that already hold digits 0..2.
std::uint32_t ternary_decode(const unsigned char* digits);

// Smallest code among the eight rotations and eight reflections of `code`.
unsigned ternary_rotate(unsigned code);

// Fills ternary_codes once per process; later calls only take the lock.
void generate_ternary_codes();

// Canonical code of the pattern, filling the table first if needed; a
// pattern code above 6560 gives 0.
int minimize_ternary_code(const std::vector<int>& pattern);

#endif
