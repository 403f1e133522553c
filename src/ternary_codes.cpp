/*
 * Maps a ternary pattern of eight directions to one canonical code, shared by its rotations and
 * mirror images. The pattern becomes a base-3 number that indexes a table of smallest equivalent
 * codes. A lookup that finds the table unfilled fills it under a mutex; afterwards the atomic flag
 * lets lookups skip the lock.
 */
#include "ternary_codes.h"

std::int32_t ternary_codes[ternary_code_max + 1] = {};
std::atomic<bool> ternary_codes_ready{false};
std::mutex ternary_codes_mutex;

namespace {

constexpr std::uint32_t powers_of_3[8] = {1, 3, 9, 27, 81, 243, 729, 2187};

unsigned digits_value(const unsigned (&digits)[8]) {
  unsigned value = 0;
  for (int j = 0; j < 8; ++j) value += digits[j] * powers_of_3[j];
  return value;
}

}  // namespace

std::uint32_t ternary_encode(const std::vector<int>& pattern) {
  std::uint32_t code = 0;
  for (int i = 0; i < 8; ++i) {
    // -1, 0 and +1 become digits 0, 1 and 2, so eight zeros give 3280.
    code += (static_cast<std::uint32_t>(pattern[i]) + 1u) * powers_of_3[i];
  }
  return code;
}

std::uint32_t ternary_decode(const unsigned char* digits) {
  std::uint32_t code = 0;
  for (int i = 0; i < 8; ++i) code += digits[i] * powers_of_3[i];
  return code;
}

unsigned ternary_rotate(unsigned code) {
  unsigned d[8];
  unsigned rest = code;
  for (int i = 0; i < 8; ++i) {
    d[i] = rest % 3;
    rest /= 3;
  }
  unsigned m[8];
  for (int i = 0; i < 8; ++i) m[i] = d[7 - i];

  unsigned best = code;
  const unsigned mirrored = digits_value(m);
  if (mirrored < best) best = mirrored;
  // Shift 0 is covered by code and mirrored above. Code 3 has its one nonzero digit at index 1, so
  // k = 1 brings it to 1.
  for (int k = 1; k < 8; ++k) {
    unsigned r[8];
    unsigned s[8];
    for (int j = 0; j < 8; ++j) {
      r[j] = d[(j + k) % 8];
      s[j] = m[(j + k) % 8];
    }
    const unsigned rotated = digits_value(r);
    const unsigned rotated_mirror = digits_value(s);
    if (rotated < best) best = rotated;
    if (rotated_mirror < best) best = rotated_mirror;
  }
  return best;
}

void generate_ternary_codes() {
  // std::mutex::lock reports a failure as std::system_error.
  std::lock_guard<std::mutex> lock(ternary_codes_mutex);
  // A thread that waited for the lock finds the table filled; the mutex orders this read, so
  // relaxed is enough.
  if (ternary_codes_ready.load(std::memory_order_relaxed)) return;
  for (unsigned c = 0; c <= ternary_code_max; ++c) {
    ternary_codes[c] = static_cast<std::int32_t>(ternary_rotate(c));
  }
  // publish the table: a reader that sees the flag also sees every entry
  ternary_codes_ready.store(true, std::memory_order_release);
}

int minimize_ternary_code(const std::vector<int>& pattern) {
  if (!ternary_codes_ready.load(std::memory_order_acquire)) generate_ternary_codes();
  const std::uint32_t code = ternary_encode(pattern);
  // Keeps the index inside the table; 0 is also the canonical code of eight -1 values.
  if (code > ternary_code_max) return 0;
  return ternary_codes[code];
}
