/*
 * Drives the version reader through GetFileVersionInfoSizeW, GetFileVersionInfoW and
 * VerQueryValueW, first on the resource built into this test program and then on damaged copies of
 * it. A module's bytes go from a host file into a buffer, and queries walk that buffer, getting
 * pointers into it rather than copies. Refusals are tested at two levels: small made-up ELF files
 * under the sysroot for the file reader, and altered buffers for the walker. The expected numbers
 * and texts must match the built-in resource, so the two change together.
 */
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winuser.h"
#include "winver.h"

namespace {

namespace fs = std::filesystem;

// The queries a reader of a version block makes, for the damaged-block sweeps.
const char16_t* const kQueries[] = {
    u"\\",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo\\041104B0\\FileDescription",
    u"\\StringFileInfo\\040904B0\\FileDescription",
    u"\\StringFileInfo\\041104B0\\Missing",
    u"\\StringFileInfo",
};

// Works with two names for one file: the Windows path given to the API and the host path the test
// writes to. C:\m.dll, for example, is Host("m.dll"), the file c/m.dll under the root.
class VersionTest : public qvtest::SysRootTest {
protected:
    // This test program carries a version resource of its own (testdata/version.rc).
    static std::u16string ProgramFile()
    {
        // A null module names the running program, so the result is a Windows path that still has
        // to be mapped back to a host file.
        WCHAR name[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, name, MAX_PATH);
        return name;
    }
    // Makes the usual pair of calls, size first and then data, and gives an empty vector when
    // either fails.
    static std::vector<BYTE> Block(const std::u16string& file)
    {
        // Starts at 1 so that the check below sees the call reset it to 0.
        DWORD handle = 1;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
        EXPECT_EQ(handle, 0u);
        std::vector<BYTE> block(size);
        // A size of 0 must be caught first: an empty vector may have a null data(), which would
        // replace the last error with ERROR_INVALID_PARAMETER.
        if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
        return block;
    }
    static std::u16string Text(const std::vector<BYTE>& block, const char16_t* query, UINT* length = nullptr)
    {
        LPVOID value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(block.data(), query, &value, &chars)) return u"<none>";
        if (length != nullptr) *length = chars;
        return std::u16string(static_cast<const char16_t*>(value));
    }
    fs::path Host(const char* relative) { return fs::path(root_.Path()) / "c" / relative; }
    // Replaces a file of the same name, so one path can serve many cases. The stream is a
    // temporary, closed at the end of its statement, so the bytes are on file before a reader
    // opens it.
    void Write(const char* relative, const std::string& bytes)
    {
        fs::create_directories(Host(relative).parent_path());
        std::ofstream(Host(relative), std::ios::binary) << bytes;
    }
};

// A module file cut down to what the reader looks at: the ELF header, one section named
// `section` holding `data`, the section-name table and the section headers.
std::string ElfWith(const std::string& section, const std::string& data, unsigned char elfClass = ELFCLASS64)
{
    // The leading NUL puts the section's name at offset 1 and ".shstrtab" at section.size() + 2:
    // for ".data", offsets 1 and 7.
    const std::string names = std::string(1, '\0') + section + '\0' + ".shstrtab" + '\0';
    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    // Index 2 is the name table, which the reader must load before it can compare a section's
    // name. Index 0 stays zeroed, and the reader's search starts at 1.
    header.e_shstrndx = 2;
    const size_t dataAt = sizeof header, namesAt = dataAt + data.size();
    // Rounds up to a multiple of 8: an empty ".data" section ends its names at 64 + 17 = 81, so
    // the headers start at 88 and the resize below fills the gap.
    header.e_shoff = (namesAt + names.size() + 7) & ~size_t(7);
    Elf64_Shdr sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = dataAt;
    sections[1].sh_size = data.size();
    sections[2].sh_name = static_cast<Elf64_Word>(section.size() + 2);
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = namesAt;
    sections[2].sh_size = names.size();
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += data + names;
    file.resize(header.e_shoff, '\0');
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return file;
}

TEST_F(VersionTest, AModuleFileGivesItsFixedInformationTranslationsAndTexts)
{
    const std::vector<BYTE> block = Block(ProgramFile());
    ASSERT_FALSE(block.empty());

    // The pointers the queries give out lead into block, so they are good only as long as it is
    // alive and unchanged.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 3u);
    EXPECT_EQ(fixed->dwFileOS, 0x00040004u);
    EXPECT_EQ(fixed->dwFileType, 3u);
    EXPECT_EQ(fixed->dwFileSubtype, 1u);
    // An empty query names the root as well.
    EXPECT_TRUE(VerQueryValueW(block.data(), u"", reinterpret_cast<LPVOID*>(&fixed), &length));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
    // Binary values are measured in bytes: two pairs of WORDs. The first pair, 0x411 and 1200
    // (0x4B0), spells the key 041104B0 of the matching string table.
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(translation[0], 0x411);
    EXPECT_EQ(translation[1], 1200);
    EXPECT_EQ(translation[2], 0x409);
    BYTE* wide = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Wide", reinterpret_cast<LPVOID*>(&wide), &length));
    EXPECT_EQ(std::vector<BYTE>(wide, wide + length), (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12, 7, 0}));

    struct Case {
        const char16_t* query;
        const char16_t* want;
        UINT length;  // characters with the NUL
    } const kCases[] = {
        {u"\\StringFileInfo\\041104B0\\FileDescription", u"テスト", 4},
        {u"\\StringFileInfo\\041104b0\\filedescription", u"テスト", 4},  // keys without case
        {u"StringFileInfo\\041104B0\\FileVersion", u"1.2.3.4", 8},     // the script's "\0" is the NUL
        {u"\\StringFileInfo\\041104B0\\Empty", u"", 1},
        {u"\\StringFileInfo\\040904B0\\FileDescription", u"Test", 5},
        {u"\\StringFileInfo\\041104B0\\Missing", u"<none>", 0},
        {u"\\StringFileInfo\\080404B0\\FileDescription", u"<none>", 0},
        {u"\\NoSuchBlock", u"<none>", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.query, c.query + std::char_traits<char16_t>::length(c.query)));
        UINT chars = 0;
        EXPECT_EQ(Text(block, c.query, &chars), c.want);
        EXPECT_EQ(chars, c.length);
    }
    SetLastError(0);
    LPVOID value = nullptr;
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\NoSuchBlock", &value, &length));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(value, nullptr);

    // The copy in the file is the resource the loaded module carries.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    ASSERT_NE(resource, nullptr);
    const BYTE* loaded = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, resource)));
    EXPECT_EQ(std::vector<BYTE>(loaded, loaded + SizeofResource(nullptr, resource)), block);
}

// No probe.dll exists, so the first name is found only by falling back to the loader's search. The
// second differs from the file in case alone.
TEST_F(VersionTest, AModuleNameFindsTheBuiltLibraryAsTheLoaderWould)
{
    fs::create_directories(Host("Mods"));
    fs::copy_file(qvplat::HostPath(ProgramFile()), Host("Mods/probe.so"),
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(Block(u"C:\\Mods\\probe.dll"), Block(ProgramFile()));
    EXPECT_EQ(Block(u"C:\\Mods\\PROBE.so"), Block(ProgramFile()));
}

// The error tells how far the reader got: ERROR_RESOURCE_TYPE_NOT_FOUND until a section of the
// right name turns up, ERROR_INVALID_DATA once one has and its contents fail a check.
TEST_F(VersionTest, FilesWithoutAVersionOrWithADamagedOneAreRefused)
{
    const std::vector<BYTE> good = Block(ProgramFile());
    // The edits below index into the block, so an empty one must stop the test here.
    ASSERT_FALSE(good.empty());
    const std::string block(good.begin(), good.end());
    std::string longer = block;
    longer[0] = static_cast<char>(block.size() + 8);  // states more than the section holds
    std::string wrongKey = block;
    // Offset 6 is the key's first character, right after the three WORDs of the head.
    wrongKey[6] = 'X';
    std::string unsigned_ = block;
    // The value starts at 40: 6 bytes of head, 15 key characters and a NUL make 38, rounded up to
    // a multiple of 4.
    unsigned_[40] = 0;  // the fixed information's signature
    std::string cut = ElfWith(QV_VERSION_SECTION, block);
    // Ends the file halfway through the block. The section headers lie past that point, so the
    // reader fails before it learns any section's name.
    cut.resize(sizeof(Elf64_Ehdr) + block.size() / 2);

    struct Case {
        const char* name;
        std::string bytes;
        DWORD error;
    } const kCases[] = {
        {"text file", "not a module", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"empty file", "", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"module without one", ElfWith(".data", block), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"32-bit module", ElfWith(QV_VERSION_SECTION, block, ELFCLASS32), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"longer than its section", ElfWith(QV_VERSION_SECTION, longer), ERROR_INVALID_DATA},
        {"another root", ElfWith(QV_VERSION_SECTION, wrongKey), ERROR_INVALID_DATA},
        {"no signature", ElfWith(QV_VERSION_SECTION, unsigned_), ERROR_INVALID_DATA},
        {"empty section", ElfWith(QV_VERSION_SECTION, ""), ERROR_INVALID_DATA},
        {"file cut short", cut, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Write("m.dll", c.bytes);
        DWORD handle = 1;
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\m.dll", &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // Its size doesn't matter to these cases, as the module is refused before anything is
        // copied.
        BYTE buffer[64];
        EXPECT_FALSE(GetFileVersionInfoW(u"C:\\m.dll", 0, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The same block well placed reads back whole.
    Write("m.dll", ElfWith(QV_VERSION_SECTION, block));
    EXPECT_EQ(Block(u"C:\\m.dll"), good);

    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\missing.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A null name stands for no file, so it gives the same error as a missing one.
    EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(VersionTest, ABufferShorterThanTheBlockIsWalkedOnlyAsFarAsItGoes)
{
    const std::vector<BYTE> whole = Block(ProgramFile());
    ASSERT_FALSE(whole.empty());
    // Shorter than the 6-byte head, the least a copy can be cut to.
    BYTE tiny[4];
    EXPECT_FALSE(GetFileVersionInfoW(ProgramFile().c_str(), 0, sizeof tiny, tiny));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The fixed information lies within the first 92 bytes; the texts come later.
    std::vector<BYTE> head(100);
    // The copy's first WORD now says 100, so the walker stops there. The first child begins at 92
    // and states more than the 8 bytes left, which is why the text query below finds nothing.
    ASSERT_TRUE(GetFileVersionInfoW(ProgramFile().c_str(), 0, static_cast<DWORD>(head.size()), head.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(head.data(), u"\\", &value, &length));
    EXPECT_EQ(Text(head, u"\\StringFileInfo\\041104B0\\FileDescription"), u"<none>");
}

// Every cut and every damaged length or type word of a real block: the walker answers or
// refuses, and never reads outside the bytes it was given (the sanitizer build checks that).
TEST_F(VersionTest, DamagedBlocksAreRefusedWithoutReadingPastThem)
{
    const std::vector<BYTE> whole = Block(ProgramFile());
    // With an empty block both sweeps below would run no rounds and the test would pass without
    // checking anything.
    ASSERT_GE(whole.size(), 8u);
    auto walk = [](std::vector<BYTE> bytes) {
        // As GetFileVersionInfoW hands it out: the root states the length the buffer has.
        const size_t size = bytes.size();
        if (size >= 2) bytes[0] = static_cast<BYTE>(size & 0xFF), bytes[1] = static_cast<BYTE>(size >> 8);
        std::vector<BYTE> exact(bytes);  // a buffer of exactly that size
        for (const char16_t* query : kQueries) {
            LPVOID value = nullptr;
            UINT length = 0;
            // A refusal is a good answer here; only a value that is given out has to lie inside
            // the buffer.
            if (!VerQueryValueW(exact.data(), query, &value, &length)) continue;
            const BYTE* at = static_cast<const BYTE*>(value);
            ASSERT_GE(at, exact.data());
            // The end itself is allowed, because an empty value may point just past the last byte.
            ASSERT_LE(at, exact.data() + exact.size());
            // Texts are read to their NUL, other values for their length.
            if (query[1] == u'S' && length > 0) EXPECT_LE(std::u16string(static_cast<const char16_t*>(value)).size(), length);
            else EXPECT_LE(at + length, exact.data() + exact.size());
        }
    };
    // Starts at 2 because VerQueryValueW takes the buffer's size from its first WORD, so that much
    // must be readable.
    for (size_t cut = 2; cut < whole.size(); ++cut) walk(std::vector<BYTE>(whole.begin(), whole.begin() + cut));
    // Skips the root's length, which walk overwrites anyway, and damages every later WORD in turn,
    // keys and values included.
    for (size_t at = 2; at + 1 < whole.size(); at += 2) {
        // As a node's length, 0 and 1 are below the head's 6 bytes, 7 leaves no room for the key's
        // NUL, and 0xFFFF overruns the buffer. As a type, 0 and 1 are valid and the other two are
        // refused.
        for (WORD damage : {0x0000, 0x0001, 0x0007, 0xFFFF}) {
            std::vector<BYTE> bytes = whole;
            bytes[at] = static_cast<BYTE>(damage & 0xFF);
            bytes[at + 1] = static_cast<BYTE>(damage >> 8);
            walk(bytes);
        }
    }
}

}  // namespace
