// The template source and the report sink: template files read or mapped, and template stretches
// written to the run pass's target, inside the kernel where both are files.
#include <gtest/gtest.h>

#include <string>

#include "platform/streams.h"
#include "support/tempdir.h"
#include "io/reportsink.h"
#include "io/templatesource.h"

namespace qz {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// `size` bytes that differ from place to place, so that a stretch copied from the wrong offset shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(TemplateSourceTest, LargeFilesAreMappedSmallOnesRead) {
  TempDir dir;
  const int64_t map = TQzTemplateSource::kMapSize;
  for (const int64_t size : {int64_t(0), int64_t(100), map - 1, map, map + 4099}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(static_cast<size_t>(size));
    WriteFile(dir.File("t.rtf"), bytes);
    TQzTemplateSource channel;
    channel.SetInFile(Utf8ToString(dir.File("t.rtf")));
    channel.ReadFileBody();
    ASSERT_EQ(channel.Length(), size);
    EXPECT_EQ(channel.Mapped(), size >= map);
    EXPECT_EQ(std::string(channel.Bytes(), channel.Bytes() + size), bytes);
    channel.FreePFile();
    EXPECT_FALSE(channel.Mapped());
    EXPECT_EQ(channel.Bytes(), nullptr);
  }
}

TEST(TemplateSourceTest, TemplateBufferReplacesAMappedFile) {
  TempDir dir;
  WriteFile(dir.File("t.rtf"), Pattern(static_cast<size_t>(TQzTemplateSource::kMapSize)));
  TQzTemplateSource channel;
  channel.SetInFile(Utf8ToString(dir.File("t.rtf")));
  channel.ReadFileBody();
  ASSERT_TRUE(channel.Mapped());
  auto buffer = std::make_shared<const ByteArray>(ByteArray{'{', '\\', 'r', 't', 'f', '}'});
  channel.SetTemplateBuffer(buffer, 6);
  EXPECT_FALSE(channel.Mapped());
  EXPECT_EQ(channel.Bytes(), buffer->data());
}

// The stretches a run pass writes: short and long ones, after other output, up to the very end.
TEST(TemplateSourceTest, StretchesOfAMappedTemplateGiveTheSameBytesToFilesAndMemory) {
  TempDir dir;
  const int32_t size = static_cast<int32_t>(TQzTemplateSource::kMapSize) + 1000;
  const std::string bytes = Pattern(static_cast<size_t>(size));
  WriteFile(dir.File("t.rtf"), bytes);
  TQzTemplateSource channel;
  channel.SetInFile(Utf8ToString(dir.File("t.rtf")));
  channel.ReadFileBody();
  ASSERT_TRUE(channel.Mapped());
  const int32_t big = static_cast<int32_t>(TQzReportSink::kKernelCopySize);
  struct Stretch {
    int32_t from, to;
  } const stretches[] = {{1, 11}, {11, 11 + big}, {5, 6}, {100, 100 + big - 1}, {7, 7 + 3 * big}, {size - big, size + 1}};
  std::string expected;
  for (const Stretch& s : stretches) expected += "|" + bytes.substr(s.from - 1, s.to - s.from);

  TQzReportSink sink;
  auto writeAll = [&](TStream& target) {
    sink.WriteInto(&target);
    for (const Stretch& s : stretches) {
      sink.wr("|");  // buffered output in front of each stretch
      sink.wrTemplate(channel, s.from, s.to);
    }
    sink.WriteInto(nullptr);
  };
  TMemoryStream memory;
  writeAll(memory);
  const ByteArray got = memory.ToBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  {
    TFileStream file(dir.File("out.rtf"), fmCreate);
    writeAll(file);
    EXPECT_EQ(file.Position(), static_cast<int64_t>(expected.size()));
    file.WriteBuffer("!", 1);  // goes after the copied bytes
  }
  EXPECT_EQ(ReadFile(dir.File("out.rtf")), expected + "!");
}

// A forward read through the window gives the template's own bytes from any position, in a mapped
// file (read a window at a time, of the usual size or a small one) and in memory alike.
TEST(TemplateSourceTest, WindowGivesTheTemplateBytesFromAnyPosition) {
  TempDir dir;
  const int32_t size = static_cast<int32_t>(TQzTemplateSource::kMapSize) + 3 * TQzTemplateSource::kWindowSize + 7;
  const std::string bytes = Pattern(static_cast<size_t>(size));
  WriteFile(dir.File("t.rtf"), bytes);
  const int32_t window = TQzTemplateSource::kWindowSize;
  const int32_t small = 4 * TQzTemplateSource::kWindowMin;
  // Forward steps and jumps: inside a window, near and across its end, back, and up to the last byte.
  const int32_t positions[] = {1,         2,          window - 300, window - 1,     window,     window + 1, 17,
                               small - 1, small,      small + 1,    3 * small - 5,  size / 2,   size / 2 + 1,
                               size / 2 + window - 1, size - window, size - 300, size - 1, size, 1};
  for (const bool mapped : {true, false})
    for (const int32_t windowSize : {window, small}) {
      SCOPED_TRACE(std::string(mapped ? "mapped" : "in memory") + ", window " + std::to_string(windowSize));
      TQzTemplateSource channel;
      if (mapped) {
        channel.SetInFile(Utf8ToString(dir.File("t.rtf")));
        channel.ReadFileBody();
        ASSERT_TRUE(channel.Mapped());
      } else {
        channel.SetTemplateBuffer(std::make_shared<const ByteArray>(bytes.begin(), bytes.end()), size);
      }
      channel.SetWindowSize(windowSize);
      for (const int32_t from : positions) {
        SCOPED_TRACE(from);
        const uint8_t* data = nullptr;
        const int32_t n = channel.Window(from, data);
        const int32_t left = size - from + 1;
        ASSERT_GE(n, std::min(left, TQzTemplateSource::kWindowMin));
        ASSERT_LE(n, left);
        ASSERT_EQ(std::string(data, data + n), bytes.substr(static_cast<size_t>(from - 1), static_cast<size_t>(n)));
      }
    }
}

}  // namespace
}  // namespace qz
