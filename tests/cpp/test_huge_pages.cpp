// The memory hints of the outputs: which parts of a buffer stay on 4 KB
// pages, and that mapping pages in ahead leaves a buffer's contents as they are.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "huge_pages.h"

namespace {

constexpr std::size_t MB2 = std::size_t{1} << 21;

TEST(HugePages, SmallPagePiecesAreTheHeadAndTailOutsideWhole2MbPages) {
  // offsets from a 2 MB boundary; expected pieces as {offset, bytes}
  struct Case {
    std::size_t offset, bytes;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
  };
  const Case cases[] = {
      {0, 0, {}},                                           // nothing
      {64, 1000, {{64, 1000}}},                             // within one 2 MB page
      {64, MB2, {{64, MB2}}},                               // across a boundary, no whole page
      {0, 2 * MB2, {}},                                     // whole pages only
      {0, 2 * MB2 + 8, {{2 * MB2, 8}}},                     // a tail
      {64, 2 * MB2, {{64, MB2 - 64}, {2 * MB2, 64}}},       // head and tail
      {MB2 - 8, MB2 + 16, {{MB2 - 8, 8}, {2 * MB2, 8}}},    // one whole page between
      {40, 3 * MB2 - 40, {{40, MB2 - 40}}},                 // ends on a boundary
  };
  const std::uintptr_t base = std::uintptr_t{1} << 32;  // a 2 MB boundary; never read
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", bytes " << c.bytes);
    std::vector<MemoryPiece> pieces;
    pieces.push_back({nullptr, 1});  // appended to, not replaced
    append_small_page_pieces(reinterpret_cast<void*>(base + c.offset), c.bytes, pieces);
    ASSERT_EQ(pieces.size(), c.pieces.size() + 1);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces[i + 1].data) - base, c.pieces[i].first);
      EXPECT_EQ(pieces[i + 1].bytes, c.pieces[i].second);
    }
  }
}

TEST(HugePages, MappingPagesInKeepsTheContents) {
  // 3 MB and a bit, so that whole pages, partial pages and a huge page are in it
  std::vector<double> values(3 * MB2 / 16 * 2 + 37);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5 - 7.0;
  const std::size_t bytes = values.size() * sizeof(double);
  advise_huge_pages(values.data(), bytes);
  std::vector<MemoryPiece> pieces;
  append_small_page_pieces(values.data(), bytes, pieces);
  for (const MemoryPiece& p : pieces) prefault_pages(p.data, p.bytes);
  prefault_pages(values.data(), bytes);
  prefault_pages(values.data() + 3, 100);  // within a page: nothing asked for
  prefault_pages(values.data(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(values[i], static_cast<double>(i) * 0.5 - 7.0) << "at " << i;
  }
}

}  // namespace
