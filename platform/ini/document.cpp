// The INI line model: parsing, look-up and the edits that keep every other line as written.
#include "qvplat/inifile.h"
#include "qvutf16.h"

namespace qvplat::ini {

std::u16string_view Trim(std::u16string_view text)
{
    const std::u16string_view blanks = u" \t";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::u16string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

Document::Line Document::ParseLine(std::u16string text)
{
    Line line;
    std::u16string_view trimmed = Trim(text);
    // Comments are lines that start with ';'; a ';' later in a line is part of the value.
    if (trimmed.empty() || trimmed[0] == u';') {
    } else if (trimmed[0] == u'[') {
        line.kind = Kind::Section;
        std::u16string_view name = trimmed.substr(1);
        name = name.substr(0, name.find(u']'));
        line.name = Trim(name);
    } else {
        line.kind = Kind::Entry;
        size_t equals = trimmed.find(u'=');
        line.name = Trim(trimmed.substr(0, equals));
        if (equals != std::u16string_view::npos) line.value = std::u16string(Trim(trimmed.substr(equals + 1)));
    }
    line.text = std::move(text);
    return line;
}

namespace {

// Calls `add` with each line of `text` and the line break that ends it (CR LF, LF, or nothing
// at the end of the file); answers whether the file's first line break is a bare LF, the style
// that new lines then follow.
template <typename Ch, typename Add>
bool SplitLines(std::basic_string_view<Ch> text, Add&& add)
{
    size_t newline = text.find(Ch('\n'));
    const bool bareLf = newline != text.npos && (newline == 0 || text[newline - 1] != Ch('\r'));
    while (!text.empty()) {
        size_t end = text.find(Ch('\n'));
        std::basic_string_view<Ch> line = text.substr(0, end);
        std::u16string lineBreak;
        if (!line.empty() && line.back() == Ch('\r')) {
            line.remove_suffix(1);
            // A CR that ends the file is completed, so that a line written after it is one.
            lineBreak = u"\r\n";
        } else if (end != text.npos) {
            lineBreak = u"\n";
        }
        add(line, std::move(lineBreak));
        text = end == text.npos ? std::basic_string_view<Ch>() : text.substr(end + 1);
    }
    return bareLf;
}

}  // namespace

Document Document::Parse(std::u16string_view text)
{
    Document document;
    if (SplitLines(text, [&](std::u16string_view line, std::u16string lineBreak) {
            document.lines_.push_back(ParseLine(std::u16string(line)));
            document.lines_.back().lineBreak = std::move(lineBreak);
        }))
        document.newline_ = u"\n";
    return document;
}

const std::u16string& Document::BreakOf(const Line& line) const
{
    return line.lineBreak.empty() ? newline_ : line.lineBreak;
}

std::u16string Document::Serialize() const
{
    std::u16string text;
    for (const Line& line : lines_) text += line.text + BreakOf(line);
    return text;
}

// A line break is never part of a character in the ANSI code pages, so the file splits into
// lines before it is decoded.
Document Document::ParseBytes(std::string_view bytes, const Decoder& decode)
{
    Document document;
    bool bareLf = SplitLines(bytes, [&](std::string_view line, std::u16string lineBreak) {
        document.lines_.push_back(ParseLine(decode(line)));
        document.lines_.back().bytes = std::string(line);
        document.lines_.back().lineBreak = std::move(lineBreak);
    });
    if (bareLf) document.newline_ = u"\n";
    return document;
}

std::string Document::SerializeBytes(const Encoder& encode) const
{
    std::string bytes;
    for (const Line& line : lines_) {
        bytes += line.bytes ? *line.bytes : encode(line.text);
        // Line breaks are ASCII in every code page.
        for (char16_t c : BreakOf(line)) bytes += char(c);
    }
    return bytes;
}

std::vector<std::u16string> Document::SectionNames() const
{
    std::vector<std::u16string> names;
    for (const Line& line : lines_) {
        if (line.kind != Kind::Section) continue;
        bool seen = false;
        for (const std::u16string& name : names) seen = seen || qv::EqualsNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::pair<size_t, size_t> Document::Body(std::u16string_view section) const
{
    size_t i = 0;
    while (i < lines_.size() && !(lines_[i].kind == Kind::Section && qv::EqualsNoCase(lines_[i].name, section))) ++i;
    if (i == lines_.size()) return {std::u16string::npos, std::u16string::npos};
    size_t end = i + 1;
    while (end < lines_.size() && lines_[end].kind != Kind::Section) ++end;
    return {i + 1, end};
}

bool Document::HasSection(std::u16string_view section) const { return Body(section).first != std::u16string::npos; }

size_t Document::FindKey(std::u16string_view section, std::u16string_view key) const
{
    auto [first, end] = Body(section);
    if (first == std::u16string::npos) return std::u16string::npos;
    for (size_t i = first; i < end; ++i)
        if (lines_[i].kind == Kind::Entry && qv::EqualsNoCase(lines_[i].name, key)) return i;
    return std::u16string::npos;
}

std::vector<Document::Entry> Document::Entries(std::u16string_view section) const
{
    std::vector<Entry> entries;
    auto [first, end] = Body(section);
    for (size_t i = first; first != std::u16string::npos && i < end; ++i)
        if (lines_[i].kind == Kind::Entry) entries.push_back({lines_[i].name, lines_[i].value});
    return entries;
}

std::optional<std::u16string> Document::Value(std::u16string_view section, std::u16string_view key) const
{
    size_t i = FindKey(section, key);
    if (i == std::u16string::npos) return std::nullopt;
    return lines_[i].value;
}

void Document::SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    size_t i = FindKey(section, key);
    if (i != std::u16string::npos) {
        // The key keeps its spelling in the file; only its value changes.
        std::u16string name = lines_[i].name;
        std::u16string lineBreak = std::move(lines_[i].lineBreak);
        lines_[i] = ParseLine(name + u"=" + std::u16string(value));
        lines_[i].lineBreak = std::move(lineBreak);
        return;
    }
    Line entry = ParseLine(std::u16string(key) + u"=" + std::u16string(value));
    auto [first, end] = Body(section);
    if (first == std::u16string::npos) {
        lines_.push_back(ParseLine(u"[" + std::u16string(section) + u"]"));
        lines_.push_back(std::move(entry));
        return;
    }
    // After the section's last key, so blank lines and comments that close it stay below.
    size_t at = first;
    for (size_t k = first; k < end; ++k)
        if (lines_[k].kind == Kind::Entry) at = k + 1;
    lines_.insert(lines_.begin() + at, std::move(entry));
}

bool Document::RemoveKey(std::u16string_view section, std::u16string_view key)
{
    size_t i = FindKey(section, key);
    if (i == std::u16string::npos) return false;
    lines_.erase(lines_.begin() + i);
    return true;
}

bool Document::RemoveSection(std::u16string_view section)
{
    auto [first, end] = Body(section);
    if (first == std::u16string::npos) return false;
    lines_.erase(lines_.begin() + (first - 1), lines_.begin() + end);
    return true;
}

void Document::ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& lines)
{
    auto [first, end] = Body(section);
    if (first == std::u16string::npos) {
        lines_.push_back(ParseLine(u"[" + std::u16string(section) + u"]"));
        first = end = lines_.size();
    } else {
        // Comments and blank lines at the section's end belong to what follows it.
        size_t last = first;
        for (size_t k = first; k < end; ++k)
            if (lines_[k].kind == Kind::Entry) last = k + 1;
        end = last;
    }
    std::vector<Line> replacement;
    for (const std::u16string& text : lines) replacement.push_back(ParseLine(text));
    lines_.erase(lines_.begin() + first, lines_.begin() + end);
    lines_.insert(lines_.begin() + first, replacement.begin(), replacement.end());
}

}  // namespace qvplat::ini
