// The INI text model behind the private-profile functions and the machine settings: a file's
// lines kept as written, so that an update changes only the lines it must; and the safe
// replacement of a host file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace qvplat::ini {

class Document {
public:
    struct Entry {
        std::u16string key;
        std::optional<std::u16string> value;  // none for a line without '='
    };

    static Document Parse(std::u16string_view text);
    std::u16string Serialize() const;

    // A file in a byte encoding (the ANSI code page): each line is decoded on its own and keeps
    // the bytes it was read from, and the lines no edit touched are written back as those bytes,
    // so that bytes the code page cannot decode survive an unrelated change.
    using Decoder = std::function<std::u16string(std::string_view)>;
    using Encoder = std::function<std::string(std::u16string_view)>;
    static Document ParseBytes(std::string_view bytes, const Decoder& decode);
    std::string SerializeBytes(const Encoder& encode) const;

    // Names compare without case; the first of two equal sections or keys is the one used.
    std::vector<std::u16string> SectionNames() const;
    bool HasSection(std::u16string_view section) const;
    std::vector<Entry> Entries(std::u16string_view section) const;
    // The trimmed value as written (quotes kept); none when the key or its '=' is missing.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

    void SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    bool RemoveKey(std::u16string_view section, std::u16string_view key);
    bool RemoveSection(std::u16string_view section);
    // Replaces every line of the section (made when missing) by these "key=value" lines.
    void ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& lines);

private:
    enum class Kind { Other, Section, Entry };
    struct Line {
        std::u16string text;
        Kind kind = Kind::Other;
        std::u16string name;  // section name or key
        std::optional<std::u16string> value;
        std::optional<std::string> bytes;  // as read from a byte-encoded file, until an edit
        // As read ("\r\n" or "\n"); empty for a new line and for the file's last line without
        // one, which then take the file's style.
        std::u16string lineBreak;
    };
    const std::u16string& BreakOf(const Line& line) const;
    static Line ParseLine(std::u16string text);
    // [first, end) of the section's body (the lines after its header); first == npos if missing.
    std::pair<size_t, size_t> Body(std::u16string_view section) const;
    size_t FindKey(std::u16string_view section, std::u16string_view key) const;

    std::vector<Line> lines_;
    std::u16string newline_ = u"\r\n";
};

// Blanks the profile functions trim around names and values.
std::u16string_view Trim(std::u16string_view text);

// Which content of a host file was read: a file rewritten since (in place, or renamed over it)
// has another stamp. `settled` when its last change was long enough ago that a change after the
// reading cannot fall on the same coarse file-system timestamp.
struct HostFileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long changedNs = 0, modifiedNs = 0;
    bool settled = false;
    bool operator==(const HostFileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && changedNs == other.changedNs &&
               modifiedNs == other.modifiedNs;
    }
};

// Reads a whole host file. ERROR_SUCCESS, or the Windows error (ERROR_FILE_NOT_FOUND, ...);
// `stamp`, when given, is that of the content read.
DWORD ReadHostFile(const std::string& path, std::string& bytes, HostFileStamp* stamp = nullptr);
// The stamp of the file as it is now; false when it cannot be looked at.
bool StampHostFile(const std::string& path, HostFileStamp& stamp);

// Rewrites a host file under an exclusive lock on its folder, so that concurrent updates from
// any process apply one after the other: `change` gets the current content (empty and
// exists=false when there is none) and returns false to leave the file as it is. The new content
// goes to a temporary file that is synced and renamed over the old one, so a reader never sees
// half a file. Returns ERROR_SUCCESS or the Windows error.
DWORD UpdateHostFile(const std::string& path, const std::function<bool(std::string& bytes, bool exists)>& change);

}  // namespace qvplat::ini
