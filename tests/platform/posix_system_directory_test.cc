/*
 * Tests PosixSystemDirectory's GetSystemDirectoryA. It gives the absolute directory of the control
 * library without a trailing slash. When the buffer fits the path and its zero, it writes both and
 * returns the length without the zero. When the buffer is too small, it writes nothing and returns
 * the size needed, zero included.
 */
#include "platform/posix_system_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kepdmx {
namespace {

std::string Query(PosixSystemDirectory& directory) {
  std::vector<char> buffer(4096);
  const std::uint32_t n =
      directory.GetSystemDirectoryA(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  // A result below the buffer size means the path fit, so n is its length.
  EXPECT_LT(n, buffer.size());
  return std::string(buffer.data(), n);
}

TEST(PosixSystemDirectoryTest, IsTheDirectoryHoldingTheControlLibrary) {
  PosixSystemDirectory directory;
  const std::string path = Query(directory);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.back(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(path, KEPDMX_LIBRARY_DIR)) << path;
}

TEST(PosixSystemDirectoryTest, WritesOnlyWhatFitsWithItsTerminatingZero) {
  PosixSystemDirectory directory;
  const std::string path = Query(directory);
  const auto length = static_cast<std::uint32_t>(path.size());
  ASSERT_GT(length, 1u);
  // A null buffer of size 0 asks for the size needed: the length plus the terminating zero.
  EXPECT_EQ(directory.GetSystemDirectoryA(nullptr, 0), length + 1);

  struct Case {
    std::uint32_t size;
    bool fits;
  };
  // Size length is too small by one, because the zero needs its own byte.
  const Case cases[] = {{0, false},      {1, false},         {length - 1, false},
                        {length, false}, {length + 1, true}, {length + 20, true}};
  for (const auto& [size, fits] : cases) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<char> buffer(length + 32, '#');
    const std::uint32_t n = directory.GetSystemDirectoryA(buffer.data(), size);
    if (fits) {
      EXPECT_EQ(n, length);
      EXPECT_EQ(std::string(buffer.data()), path);
    } else {
      EXPECT_EQ(n, length + 1);
      EXPECT_EQ(buffer[0], '#');
    }
    // Every byte past the zero must keep its fill, and when the path does not fit, every byte
    // must.
    for (std::size_t i = fits ? length + 1 : 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], '#') << "byte " << i << " written";
    }
  }
}

}  // namespace
}  // namespace kepdmx
