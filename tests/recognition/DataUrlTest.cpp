// The photo's data URL: media type by extension, one-line Base64, and the file's failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>

#include "recognition/AppUtils.h"
#include "recognition/AppUtilsInternal.h"
#include "tests/recognition/TestFiles.h"
#include "tests/support/WorkingDirectory.h"

namespace {

using AppUtils::PhotoFileError;
using AppUtils::internal::ImageFileToBase64DataURL;
using testfiles::TempFolder;

// count bytes with values 0, 1, 2 and so on, wrapping through the char range for long strings.
std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::iota(bytes.begin(), bytes.end(), '\0');
  return bytes;
}

struct MediaTypeCase {
  std::string name;  // relative to a temporary folder
  std::string mimeType;
};

// The file name with every character other than a letter or digit written as "_": "label_png".
std::string SelectableName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Each case writes "abc" (Base64 "YWJj") under the name, so only the media type can differ.
class DataUrlMediaType : public ::testing::TestWithParam<MediaTypeCase> {};

TEST_P(DataUrlMediaType, ChosenByTheExtensionAlone) {
  const TempFolder folder;
  const std::string path = folder.Write(GetParam().name, "abc");
  EXPECT_EQ(ImageFileToBase64DataURL(path), "data:" + GetParam().mimeType + ";base64,YWJj");
}

// The type comes from the last extension after the last "/", in any letter case. png, gif and webp
// map to their own types. jpg, jpeg, any other extension or none gives image/jpeg, while ".png"
// alone counts as a png.
INSTANTIATE_TEST_SUITE_P(
    Extensions, DataUrlMediaType,
    ::testing::Values(MediaTypeCase{"label.png", "image/png"}, MediaTypeCase{"LABEL.PNG", "image/png"},
                      MediaTypeCase{"label.pNg", "image/png"}, MediaTypeCase{"label.gif", "image/gif"},
                      MediaTypeCase{"label.GIF", "image/gif"}, MediaTypeCase{"label.webp", "image/webp"},
                      MediaTypeCase{"label.WebP", "image/webp"}, MediaTypeCase{"label.jpg", "image/jpeg"},
                      MediaTypeCase{"label.JPEG", "image/jpeg"}, MediaTypeCase{"label.bin", "image/jpeg"},
                      MediaTypeCase{"label.tiff", "image/jpeg"}, MediaTypeCase{"label", "image/jpeg"},
                      MediaTypeCase{"label.", "image/jpeg"}, MediaTypeCase{"label.png.jpg", "image/jpeg"},
                      MediaTypeCase{"label.jpg.png", "image/png"}, MediaTypeCase{".png", "image/png"},
                      // A dot in a folder name is no extension.
                      MediaTypeCase{"photos.png/label", "image/jpeg"},
                      MediaTypeCase{"photos.gif/label.webp", "image/webp"},
                      // Only "/" separates folders here; "\" and ":" belong to the file name.
                      MediaTypeCase{"scan:1.png", "image/png"},
                      MediaTypeCase{"label.png\\copy", "image/jpeg"}),
    [](const auto& info) { return SelectableName(info.param.name); });

TEST(DataUrl, ContentsPlayNoPart) {
  const TempFolder folder;
  const std::string png = testfiles::ReadAll(LABELKITE_GOLDEN_DIR "/tiny.png");
  const std::string url = ImageFileToBase64DataURL(folder.Write("really-a-png.jpg", png));
  // 23 is the length of "data:image/jpeg;base64,".
  EXPECT_EQ(url.substr(0, 23), "data:image/jpeg;base64,");
  EXPECT_EQ(url.substr(23, 8), "iVBORw0K");  // the PNG signature, sent under the name's type
}

TEST(DataUrl, Base64IsOneUnbrokenLine) {
  const TempFolder folder;
  // 57 bytes fill exactly one 76-character line of a line-breaking encoder; 58 spill into a second.
  EXPECT_EQ(
      ImageFileToBase64DataURL(folder.Write("57.png", Bytes(57))),
      "data:image/png;base64,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4");
  EXPECT_EQ(ImageFileToBase64DataURL(folder.Write("58.png", Bytes(58))),
            "data:image/"
            "png;base64,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OQ==");

  // The sizes cover each remainder of division by 3, plus one size just over 3 MiB. The length is
  // the size rounded up to a multiple of 3, times 4/3: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters, padding included.
  for (const std::size_t size : {1u, 2u, 3u, 4u, 1000u, 3u * 1048576u + 1u}) {
    const std::string url = ImageFileToBase64DataURL(folder.Write("sized.bin", Bytes(size)));
    // sized.bin maps to image/jpeg, so the length of that prefix is skipped.
    const std::string base64 = url.substr(std::string("data:image/jpeg;base64,").size());
    EXPECT_EQ(base64.size(), (size + 2) / 3 * 4) << size;
    EXPECT_EQ(base64.find_first_of("\r\n"), std::string::npos) << size;
  }
}

TEST(DataUrl, EmptyFileIsARangeErrorWhateverItsName) {
  const TempFolder folder;
  // The extension does not matter: every empty file raises range_error with its path in the
  // message.
  for (const std::string name : {"empty.png", "empty.jpg", "empty"}) {
    const std::string path = folder.Write(name, "");
    try {
      ImageFileToBase64DataURL(path);
      ADD_FAILURE() << name << " did not fail";
    } catch (const std::range_error& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    // Expects the failure path to have closed the file.
    EXPECT_EQ(testfiles::OpenDescriptorsOf(path), 0) << name << " was left open";
  }
}

TEST(DataUrl, FileOf2GiBFailsBeforeReading) {
  const TempFolder folder;
  const std::string path = folder.Write("huge.png", "");
  // Sparse, so it takes no disk space; a read would allocate 2 GiB and return zeros instead of failing.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 31);
  // 2 to the 31st bytes is one past the largest signed 32-bit size. The test expects a range_error
  // from the size alone.
  EXPECT_THROW(ImageFileToBase64DataURL(path), std::range_error);
  EXPECT_EQ(testfiles::OpenDescriptorsOf(path), 0);
}

TEST(DataUrl, MissingFileNamesItsAbsolutePathAndTheReason) {
  const TempFolder folder;
  // Run from inside the folder with a relative name. The message must quote the canonical absolute
  // path and the system's reason text.
  const labelkite::test::WorkingDirectory inFolder(folder.path());
  try {
    ImageFileToBase64DataURL("no-such-photo.png");
    ADD_FAILURE() << "a missing file was read";
  } catch (const PhotoFileError& error) {
    const std::string message = error.what();
    const std::string absolute = (std::filesystem::canonical(folder.path()) / "no-such-photo.png").string();
    EXPECT_NE(message.find("\"" + absolute + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
}

TEST(DataUrl, FolderIsNoPhoto) {
  const TempFolder folder;
  // A folder named like a PNG still fails, with the system's "Is a directory" reason.
  std::filesystem::create_directory(folder.path() / "album.png");
  try {
    ImageFileToBase64DataURL((folder.path() / "album.png").string());
    ADD_FAILURE() << "a folder was read";
  } catch (const PhotoFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos) << error.what();
  }
}

TEST(DataUrl, FileThatYieldsLessThanItsSizeIsAReadError) {
  // A sysfs attribute reports a size of one page but yields only its short text.
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat status {};
  // Skips where the attribute is missing or not reported as 4096 bytes, since the short read
  // depends on that size.
  if (::stat(path.c_str(), &status) != 0 || status.st_size != 4096) GTEST_SKIP() << "no sysfs here";
  try {
    ImageFileToBase64DataURL(path);
    ADD_FAILURE() << "a short read passed";
  } catch (const PhotoFileError& error) {
    // The message states the size the file claimed.
    EXPECT_NE(std::string(error.what()).find("of 4096 bytes"), std::string::npos) << error.what();
  }
}

TEST(DataUrl, FileHeldOpenForWritingIsRead) {
  const TempFolder folder;
  // The file is created empty, then reopened by a writer that keeps it open while the photo is
  // read. The flushed "abc" must be what comes back.
  const std::string path = folder.Write("busy.gif", "");
  std::ofstream writer(path, std::ios::binary);
  writer << "abc" << std::flush;
  EXPECT_EQ(ImageFileToBase64DataURL(path), "data:image/gif;base64,YWJj");
}

}  // namespace
