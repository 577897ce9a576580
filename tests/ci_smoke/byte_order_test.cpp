// The cross build is only worth something if it really runs on a big-endian, 32-bit
// processor; these cases fail loudly if the emulator or the toolchain is not what it claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool host_is_big_endian() {
  const std::uint32_t word = 0x01020304;
  unsigned char bytes[4];
  std::memcpy(bytes, &word, sizeof bytes);
  return bytes[0] == 0x01;
}

TEST(ByteOrder, ByteAssembledFieldIsTheSameOnEveryHost) {
  const unsigned char field[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  EXPECT_EQ(read_be32(field), 0xDEADBEEFu);
  EXPECT_EQ(read_be32(field + 1), 0xADBEEF00u);  // unaligned
}

TEST(ByteOrder, RunsWithTheByteOrderAndPointerSizeItWasBuiltFor) {
  const bool big = host_is_big_endian();
  RecordProperty("byte_order", big ? "big-endian" : "little-endian");
  std::printf("host byte order: %s, pointer size: %zu\n", big ? "big-endian" : "little-endian",
              sizeof(void*));
  EXPECT_EQ(big, TARN_EXPECT_BIG_ENDIAN != 0);
  EXPECT_EQ(sizeof(void*), std::size_t{TARN_EXPECT_POINTER_SIZE});
}

}  // namespace
