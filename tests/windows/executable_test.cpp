// The shipped Windows program as the system sees it: a 64-bit windowed
// program for Windows 6.0 and later with a 16 MiB main-thread stack, the
// icon group, the manifest and the version record. Read with the system's
// own calls, so the same checks hold on real Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/wide.h"

namespace {

namespace fs = std::filesystem;

// Checks the built program file from two sides: its raw header bytes, and the resources the system
// finds in it. Each test starts from the path made here out of QUORILA_PROGRAM_PATH. The header
// test reads the file itself and goes from the DOS header to the NT headers, checking sizes before
// each copy. The icon and manifest tests share a fixture that maps the file as data before the
// test and frees it afterwards, while the version test hands the path to the version calls and
// needs no fixture.
fs::path program() { return fs::path(quorila::widen(QUORILA_PROGRAM_PATH)).make_preferred(); }

TEST(Executable, HeadersOfA64BitWindowedProgram) {
  std::ifstream in(program(), std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << QUORILA_PROGRAM_PATH;
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos{};
  // Copied out instead of cast in place, because a header at an arbitrary offset in a char buffer
  // need not be aligned for its type.
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // e_lfanew is signed: a negative value has to stop the test here, before the cast below turns it
  // into a huge size.
  ASSERT_GE(dos.e_lfanew, 0);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
  IMAGE_NT_HEADERS64 nt{};
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC) << "not PE32+";
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI) << "not windowed";
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 16u * 1024 * 1024);
  EXPECT_EQ(nt.OptionalHeader.MajorSubsystemVersion, 6);
  EXPECT_EQ(nt.OptionalHeader.MinorSubsystemVersion, 0);
}

// The program loaded as data, for its resources.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program is not run and its imports are not loaded; the resource calls
    // work on the handle all the same.
    module_ = LoadLibraryExW(program().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << QUORILA_PROGRAM_PATH;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no module to free.
    if (module_) FreeLibrary(module_);
  }

  // The bytes of one resource, copied so that they do not depend on the mapping. Empty when the
  // resource is not found.
  std::vector<std::uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    return data ? std::vector<std::uint8_t>(data, data + SizeofResource(module_, found))
                : std::vector<std::uint8_t>{};
  }

  // The names of all resources of one type, with a numeric id written as "#" and its decimal
  // value, such as "#1". The callback captures nothing, so the list reaches it through the
  // LONG_PTR argument. A type without resources gives an empty list.
  std::vector<std::wstring> names(LPCWSTR type) const {
    std::vector<std::wstring> out;
    EnumResourceNamesW(
        module_, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
          auto* names = reinterpret_cast<std::vector<std::wstring>*>(list);
          names->push_back(IS_INTRESOURCE(name)
                               ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                               : std::wstring(name));
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&out));
    return out;
  }

  HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, IconGroup32512WithSixImages) {
  EXPECT_EQ(names(RT_GROUP_ICON), std::vector<std::wstring>{L"#32512"});
  const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  // The group's header is three 16-bit words, so 6 bytes must be there before bytes 4 and 5 are
  // read. They are little-endian: 06 00 gives 6 | (0 << 8) = 6.
  ASSERT_GE(group.size(), 6u);
  const unsigned count = group[4] | (group[5] << 8);  // idCount of the group's header
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(names(RT_ICON).size(), 6u);
}

TEST_F(ProgramResources, ManifestAsksForCommonControls6) {
  EXPECT_EQ(names(RT_MANIFEST), std::vector<std::wstring>{L"#1"});
  const auto bytes = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string manifest(bytes.begin(), bytes.end());
  std::size_t dependencies = 0;
  // Stepping one past each match keeps find from returning the same one forever.
  for (std::size_t at = 0; (at = manifest.find("<dependentAssembly>", at)) != std::string::npos;
       ++at) {
    ++dependencies;
  }
  EXPECT_EQ(dependencies, 1u);
  // Compared as plain text, so the order and spacing of the attributes matter too, not just their
  // values.
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos)
      << manifest;
}

TEST(Executable, VersionRecord) {
  const std::wstring path = program().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  // VerQueryValueW hands back pointers into info, so info must stay alive and unchanged while they
  // are used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 0.1.0.0
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  // Each DWORD packs two 16-bit parts, high word first: MS 0x00000001 is 0.1 and LS 0 is the .0.0
  // after it.
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);

  struct Translation {
    WORD language, code_page;
  }* translations = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translations), &length));
  ASSERT_GE(length, sizeof(Translation));
  // The strings are filed under the language and code page just read, as four hex digits each:
  // 0x0409 and 0x04b0 would give \StringFileInfo\040904b0\. That is 25 characters and a NUL, well
  // within 64.
  wchar_t block[64];
  swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language,
           translations->code_page);
  const std::vector<std::pair<std::wstring, std::string>> texts = {
      {L"FileVersion", "0.1.0"},       {L"ProductVersion", "0.1.0"}, {L"ProductName", "Quorila"},
      {L"FileDescription", "Quorila"}, {L"CompanyName", "brisen"},
  };
  for (const auto& [key, expected] : texts) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    const std::wstring query = std::wstring(block) + key;
    ASSERT_TRUE(
        VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars))
        << quorila::narrow(key);
    // The reported length can include the terminating NUL, which would make the comparison fail;
    // wcsnlen stops before it and never reads beyond chars.
    EXPECT_EQ(quorila::narrow(std::wstring(value, wcsnlen(value, chars))), expected)
        << quorila::narrow(key);
  }
}

}  // namespace
