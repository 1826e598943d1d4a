// qvrc: the build's resource compiler. Reads a resource script in the form Windows developers
// write (#define/#include of an id header, DIALOG/DIALOGEX with their control statements,
// STRINGTABLE, ICON and BITMAP files, VERSIONINFO) and writes a C++ source that carries every
// resource in Windows' binary layout (DLGTEMPLATEEX, string blocks of 16, icon groups, DIBs,
// VS_VERSIONINFO) and registers them for the module it is linked into.
//
//   qvrc script.rc output.cpp
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commctrl.h"
#include "compstui.h"
#include "winuser.h"
#include "winver.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- text -------------------------------------------------------------------------------------
std::u16string Utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = static_cast<uint8_t>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra > 0) c &= (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) throw Failure("broken UTF-8 text");
            c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// ---- tokens -----------------------------------------------------------------------------------
struct Token {
    enum Kind { Word, Number, String, Punct, End } kind = End;
    std::string text;
    long long number = 0;
    int line = 0;
};

class Lexer {
public:
    Lexer(std::string text, std::string file) : s_(std::move(text)), file_(std::move(file)) {}

    std::vector<Token> Run(std::map<std::string, long long>& defines, const std::string& folder)
    {
        std::vector<Token> out;
        for (;;) {
            SkipSpace();
            Token t;
            t.line = line_;
            if (p_ >= s_.size()) break;
            char c = s_[p_];
            if (c == '#' && AtLineStart()) {
                Directive(defines, folder);
                continue;
            }
            if (c == '"') {
                t.kind = Token::String;
                t.text = QuotedString();
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                t.kind = Token::Number;
                size_t end = p_;
                while (end < s_.size() && std::isalnum(static_cast<unsigned char>(s_[end]))) ++end;
                std::string digits = s_.substr(p_, end - p_);
                t.text = digits;  // a VALUE tells WORDs from DWORDs by the L
                while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u'))
                    digits.pop_back();
                t.number = std::stoll(digits, nullptr, 0);
                p_ = end;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                t.kind = Token::Word;
                size_t end = p_;
                while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) ++end;
                t.text = s_.substr(p_, end - p_);
                p_ = end;
            } else {
                t.kind = Token::Punct;
                t.text = std::string(1, c);
                ++p_;
            }
            out.push_back(t);
        }
        Token end;
        end.line = line_;
        out.push_back(end);
        return out;
    }

private:
    bool AtLineStart() const
    {
        for (size_t i = p_; i > 0; --i) {
            char c = s_[i - 1];
            if (c == '\n') return true;
            if (c != ' ' && c != '\t') return false;
        }
        return true;
    }
    void SkipSpace()
    {
        while (p_ < s_.size()) {
            if (s_[p_] == '\n') {
                ++line_;
                ++p_;
            } else if (std::isspace(static_cast<unsigned char>(s_[p_]))) {
                ++p_;
            } else if (s_.compare(p_, 2, "//") == 0) {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else if (s_.compare(p_, 2, "/*") == 0) {
                size_t end = s_.find("*/", p_ + 2);
                if (end == std::string::npos) throw Failure(Where() + "unterminated comment");
                for (size_t i = p_; i < end; ++i) line_ += s_[i] == '\n';
                p_ = end + 2;
            } else {
                break;
            }
        }
    }
    std::string Where() const { return file_ + ":" + std::to_string(line_) + ": "; }
    std::string QuotedString()
    {
        std::string out;
        ++p_;
        for (;;) {
            if (p_ >= s_.size() || s_[p_] == '\n') throw Failure(Where() + "unterminated string");
            char c = s_[p_++];
            if (c == '"') {
                if (p_ < s_.size() && s_[p_] == '"') {
                    out.push_back('"');
                    ++p_;
                    continue;
                }
                return out;
            }
            if (c == '\\' && p_ < s_.size()) {
                char e = s_[p_++];
                switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '0': out.push_back('\0'); break;
                case '\\': out.push_back('\\'); break;
                case '"': out.push_back('"'); break;
                default: out.push_back('\\'), out.push_back(e); break;
                }
                continue;
            }
            out.push_back(c);
        }
    }
    void Directive(std::map<std::string, long long>& defines, const std::string& folder)
    {
        size_t end = s_.find('\n', p_);
        if (end == std::string::npos) end = s_.size();
        std::string line = s_.substr(p_ + 1, end - p_ - 1);
        p_ = end;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "define") {
            std::string name, value;
            in >> name;
            std::getline(in, value);
            size_t comment = value.find("//");
            if (comment != std::string::npos) value.resize(comment);
            size_t first = value.find_first_not_of(" \t()");
            if (first == std::string::npos) return;
            size_t last = value.find_last_not_of(" \t()\r");
            value = value.substr(first, last - first + 1);
            try {
                size_t used = 0;
                long long number = std::stoll(value, &used, 0);
                defines[name] = number;
            } catch (const std::exception&) {
                auto known = defines.find(value);
                if (known != defines.end()) defines[name] = known->second;
            }
        } else if (word == "include") {
            std::string name;
            in >> name;
            if (name.size() >= 2 && name.front() == '"') {
                std::string path = folder + "/" + name.substr(1, name.size() - 2);
                std::ifstream header(path);
                if (!header) throw Failure(Where() + "cannot read " + path);
                std::stringstream text;
                text << header.rdbuf();
                Lexer(text.str(), path).Run(defines, folder);
            }
            // <...> headers are the platform's, whose names the compiler knows already.
        }
        // #pragma, #ifdef and the like change nothing in the resources.
    }

    std::string s_;
    std::string file_;
    size_t p_ = 0;
    int line_ = 1;
};

// ---- names the scripts use --------------------------------------------------------------------
#define N(x) {#x, static_cast<long long>(x)}
const std::map<std::string, long long> kKnownNames = {
    N(WS_OVERLAPPED), N(WS_POPUP), N(WS_CHILD), N(WS_VISIBLE), N(WS_DISABLED), N(WS_CLIPSIBLINGS), N(WS_CLIPCHILDREN),
    N(WS_CAPTION), N(WS_BORDER), N(WS_DLGFRAME), N(WS_VSCROLL), N(WS_HSCROLL), N(WS_SYSMENU), N(WS_THICKFRAME),
    N(WS_GROUP), N(WS_TABSTOP), N(WS_MINIMIZEBOX), N(WS_MAXIMIZEBOX), N(WS_EX_DLGMODALFRAME), N(WS_EX_NOPARENTNOTIFY),
    N(WS_EX_TOPMOST), N(WS_EX_TRANSPARENT), N(WS_EX_CLIENTEDGE), N(WS_EX_STATICEDGE), N(WS_EX_CONTROLPARENT),
    N(DS_ABSALIGN), N(DS_SYSMODAL), N(DS_3DLOOK), N(DS_FIXEDSYS), N(DS_LOCALEDIT), N(DS_SETFONT), N(DS_MODALFRAME),
    N(DS_NOIDLEMSG), N(DS_SETFOREGROUND), N(DS_CONTROL), N(DS_CENTER), N(DS_CENTERMOUSE), N(DS_CONTEXTHELP),
    N(DS_SHELLFONT), N(BS_PUSHBUTTON), N(BS_DEFPUSHBUTTON), N(BS_CHECKBOX), N(BS_AUTOCHECKBOX), N(BS_RADIOBUTTON),
    N(BS_3STATE), N(BS_AUTO3STATE), N(BS_GROUPBOX), N(BS_AUTORADIOBUTTON), N(BS_OWNERDRAW), N(BS_LEFTTEXT), N(BS_ICON),
    N(BS_BITMAP), N(BS_MULTILINE), N(BS_FLAT), N(SS_LEFT), N(SS_CENTER), N(SS_RIGHT), N(SS_ICON), N(SS_BLACKRECT),
    N(SS_GRAYRECT), N(SS_WHITERECT), N(SS_BLACKFRAME), N(SS_SIMPLE), N(SS_LEFTNOWORDWRAP), N(SS_BITMAP),
    N(SS_ETCHEDHORZ), N(SS_ETCHEDVERT), N(SS_ETCHEDFRAME), N(SS_NOTIFY), N(SS_CENTERIMAGE), N(SS_REALSIZEIMAGE),
    N(SS_SUNKEN), N(SS_NOPREFIX), N(ES_LEFT), N(ES_CENTER), N(ES_RIGHT), N(ES_MULTILINE), N(ES_UPPERCASE), N(ES_LOWERCASE),
    N(ES_PASSWORD), N(ES_AUTOVSCROLL), N(ES_AUTOHSCROLL), N(ES_NOHIDESEL), N(ES_READONLY), N(ES_WANTRETURN),
    N(ES_NUMBER), N(LBS_NOTIFY), N(LBS_SORT), N(LBS_OWNERDRAWFIXED), N(LBS_OWNERDRAWVARIABLE), N(LBS_HASSTRINGS), N(LBS_NOINTEGRALHEIGHT), N(LBS_EXTENDEDSEL), N(LBS_STANDARD),
    N(CBS_SIMPLE), N(CBS_DROPDOWN), N(CBS_DROPDOWNLIST), N(CBS_AUTOHSCROLL), N(CBS_SORT), N(CBS_HASSTRINGS),
    N(CBS_NOINTEGRALHEIGHT), N(UDS_WRAP), N(UDS_SETBUDDYINT), N(UDS_ALIGNRIGHT), N(UDS_ALIGNLEFT), N(UDS_AUTOBUDDY),
    N(UDS_ARROWKEYS), N(UDS_HORZ), N(UDS_NOTHOUSANDS), N(TBS_AUTOTICKS), N(TBS_VERT), N(TBS_HORZ), N(TBS_NOTICKS),
    N(LVS_ICON), N(LVS_REPORT), N(LVS_SMALLICON), N(LVS_LIST), N(LVS_SINGLESEL), N(LVS_SHOWSELALWAYS),
    N(LVS_NOCOLUMNHEADER), N(LVS_NOSORTHEADER), N(IDOK), N(IDCANCEL), N(IDABORT), N(IDRETRY), N(IDIGNORE), N(IDYES), N(IDNO), N(IDHELP),
    N(IDC_STATIC), N(IDI_CPSUI_EMPTY), N(IDI_CPSUI_PRINTER), N(IDS_CPSUI_DEVICE_SETTINGS), N(IDS_CPSUI_MORE), N(LANG_NEUTRAL), N(LANG_ENGLISH), N(LANG_JAPANESE), N(SUBLANG_DEFAULT), N(SUBLANG_ENGLISH_US),
    N(VS_VERSION_INFO), N(VS_FFI_FILEFLAGSMASK), N(VS_FF_DEBUG), N(VS_FF_PRERELEASE), N(VS_FF_PATCHED),
    N(VS_FF_PRIVATEBUILD), N(VS_FF_INFOINFERRED), N(VS_FF_SPECIALBUILD), N(VOS_UNKNOWN), N(VOS_NT), N(VOS__WINDOWS32),
    N(VOS_NT_WINDOWS32), N(VFT_UNKNOWN), N(VFT_APP), N(VFT_DLL), N(VFT_DRV), N(VFT_FONT), N(VFT_VXD), N(VFT_STATIC_LIB),
    N(VFT2_UNKNOWN), N(VFT2_DRV_PRINTER),
};
#undef N

// ---- the script -------------------------------------------------------------------------------
struct ResourceOut {
    uint16_t type;
    uint16_t id;
    uint16_t language;
    Bytes data;
};

class Compiler {
public:
    Compiler(std::vector<Token> tokens, std::map<std::string, long long> defines, std::string folder)
        : t_(std::move(tokens)), defines_(std::move(defines)), folder_(std::move(folder))
    {
    }

    std::vector<ResourceOut> Run()
    {
        while (Peek().kind != Token::End) Statement();
        for (auto& [block, strings] : strings_) {
            Bytes data;
            for (const auto& s : strings) {
                Put16(data, static_cast<uint16_t>(s.size()));
                for (char16_t c : s) Put16(data, c);
            }
            out_.push_back({6, static_cast<uint16_t>(block + 1), language_, data});
        }
        return out_;
    }

private:
    const Token& Peek() const { return t_[i_]; }
    const Token& Next()
    {
        const Token& t = t_[i_];
        if (t.kind != Token::End) ++i_;
        return t;
    }
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw Failure("line " + std::to_string(Peek().line) + ": " + what);
    }
    bool IsWord(const char* w) const { return Peek().kind == Token::Word && Peek().text == w; }
    bool IsPunct(char c) const { return Peek().kind == Token::Punct && Peek().text[0] == c; }
    void Expect(char c)
    {
        if (!IsPunct(c)) Fail(std::string("expected '") + c + "'");
        Next();
    }
    bool Comma()
    {
        if (!IsPunct(',')) return false;
        Next();
        return true;
    }
    bool AtValue() const
    {
        return Peek().kind == Token::Number || (Peek().kind == Token::Word && IsValueName(Peek().text)) || IsPunct('(') ||
               IsPunct('-') || IsPunct('~') || IsWord("NOT");
    }
    bool IsValueName(const std::string& w) const { return defines_.count(w) || kKnownNames.count(w); }

    long long Term()
    {
        if (IsPunct('(')) {
            Next();
            long long v = Expression();
            Expect(')');
            return v;
        }
        if (IsPunct('-')) {
            Next();
            return -Term();
        }
        if (IsPunct('~')) {
            Next();
            return ~Term();
        }
        const Token& t = Next();
        if (t.kind == Token::Number) return t.number;
        if (t.kind == Token::Word) {
            auto d = defines_.find(t.text);
            if (d != defines_.end()) return d->second;
            auto k = kKnownNames.find(t.text);
            if (k != kKnownNames.end()) return k->second;
        }
        throw Failure("line " + std::to_string(t.line) + ": unknown name '" + t.text + "'");
    }
    // rc's arithmetic: | or-s, + and - add and take away, and "NOT x" takes bits away.
    long long Expression()
    {
        long long v = 0;
        char op = '|';
        for (;;) {
            if (IsWord("NOT")) {
                Next();
                v &= ~Term();
            } else {
                const long long term = Term();
                v = op == '+' ? v + term : op == '-' ? v - term : v | term;
            }
            if (IsPunct('|') || IsPunct('+') || IsPunct('-')) {
                op = Next().text[0];
                continue;
            }
            op = '|';
            if (IsWord("NOT")) continue;
            return v;
        }
    }
    // The style of a control statement: its defaults combined with what the script adds; NOT
    // takes default bits away.
    uint32_t StyleWith(uint32_t defaults)
    {
        long long v = defaults;
        for (;;) {
            if (IsWord("NOT")) {
                Next();
                v &= ~Term();
            } else {
                v |= Term();
            }
            if (IsPunct('|') || IsPunct('+')) {
                Next();
                continue;
            }
            if (IsWord("NOT")) continue;
            return static_cast<uint32_t>(v);
        }
    }
    std::u16string Text()
    {
        if (Peek().kind != Token::String) Fail("expected a string");
        return Utf16(Next().text);
    }
    std::string FileName()
    {
        if (Peek().kind != Token::String) Fail("expected a file name");
        return folder_ + "/" + Next().text;
    }
    Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail("cannot read " + path);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void Put16(Bytes& b, uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
    static void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }
    static void PutText(Bytes& b, const std::u16string& s)
    {
        for (char16_t c : s) Put16(b, c);
        Put16(b, 0);
    }
    static void Align4(Bytes& b)
    {
        while (b.size() % 4) b.push_back(0);
    }

    void SkipOptions()
    {
        // CHARACTERISTICS, VERSION, LANGUAGE, memory options before a body.
        for (;;) {
            if (IsWord("LANGUAGE")) {
                Next();
                Language();
            } else if (IsWord("CHARACTERISTICS") || IsWord("VERSION")) {
                Next();
                Expression();
            } else if (IsWord("DISCARDABLE") || IsWord("MOVEABLE") || IsWord("PURE") || IsWord("PRELOAD") ||
                       IsWord("LOADONCALL") || IsWord("FIXED") || IsWord("IMPURE")) {
                Next();
            } else {
                return;
            }
        }
    }
    void Language()
    {
        long long primary = Expression();
        Comma();
        long long sub = Expression();
        language_ = static_cast<uint16_t>((sub << 10) | primary);
    }
    bool Begin()
    {
        if (IsWord("BEGIN") || IsPunct('{')) {
            Next();
            return true;
        }
        return false;
    }
    bool AtEnd()
    {
        if (IsWord("END") || IsPunct('}')) {
            Next();
            return true;
        }
        return false;
    }

    void Statement()
    {
        if (IsWord("LANGUAGE")) {
            Next();
            Language();
            return;
        }
        if (IsWord("STRINGTABLE")) {
            Next();
            SkipOptions();
            if (!Begin()) Fail("expected BEGIN");
            while (!AtEnd()) {
                long long id = Expression();
                Comma();
                std::u16string text = Text();
                auto& block = strings_[static_cast<uint16_t>(id >> 4)];
                if (block.empty()) block.resize(16);
                block[id & 15] = text;
            }
            return;
        }
        long long id = Expression();
        if (Peek().kind != Token::Word) Fail("expected a resource type");
        std::string type = Next().text;
        SkipOptions();
        if (type == "ICON") Icon(static_cast<uint16_t>(id), ReadFile(FileName()));
        else if (type == "BITMAP") Bitmap(static_cast<uint16_t>(id), ReadFile(FileName()));
        else if (type == "DIALOG" || type == "DIALOGEX") Dialog(static_cast<uint16_t>(id));
        else if (type == "VERSIONINFO") VersionInfo(static_cast<uint16_t>(id));
        else if (type == "RT_MANIFEST") FileName();  // read by Windows' loader only: nothing here asks for it
        else Fail("unsupported resource type " + type);
    }

    void Icon(uint16_t id, const Bytes& file)
    {
        if (file.size() < 6 || file[2] != 1 || file[3] != 0) Fail("not an icon file");
        const int count = file[4] | (file[5] << 8);
        Bytes group;
        Put16(group, 0), Put16(group, 1), Put16(group, static_cast<uint16_t>(count));
        for (int i = 0; i < count; ++i) {
            size_t e = 6 + 16 * static_cast<size_t>(i);
            if (e + 16 > file.size()) Fail("broken icon file");
            uint32_t bytes = file[e + 8] | file[e + 9] << 8 | file[e + 10] << 16 | static_cast<uint32_t>(file[e + 11]) << 24;
            uint32_t offset = file[e + 12] | file[e + 13] << 8 | file[e + 14] << 16 | static_cast<uint32_t>(file[e + 15]) << 24;
            if (offset > file.size() || bytes > file.size() - offset) Fail("broken icon file");
            const uint16_t imageId = nextIconId_++;
            out_.push_back({3, imageId, language_, Bytes(file.begin() + offset, file.begin() + offset + bytes)});
            group.insert(group.end(), file.begin() + e, file.begin() + e + 12);
            Put16(group, imageId);
        }
        out_.push_back({14, id, language_, group});
    }

    void Bitmap(uint16_t id, const Bytes& file)
    {
        if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') Fail("not a bitmap file");
        out_.push_back({2, id, language_, Bytes(file.begin() + 14, file.end())});
    }

    // VS_VERSIONINFO: the fixed file information as the root's value, then the StringFileInfo
    // and VarFileInfo blocks as written. Every node is wLength, wValueLength, wType, its UTF-16
    // key and value, each part starting on a 32-bit boundary, and its children.
    void VersionInfo(uint16_t id)
    {
        if (versionSeen_) Fail("a second VERSIONINFO");
        versionSeen_ = true;
        uint32_t fixed[13] = {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION};
        auto versionPair = [&](uint32_t* out) {
            uint32_t parts[4] = {};
            for (int i = 0; i < 4; ++i) {
                parts[i] = static_cast<uint16_t>(Expression());
                if (i < 3 && !Comma()) break;
            }
            out[0] = parts[0] << 16 | parts[1];
            out[1] = parts[2] << 16 | parts[3];
        };
        for (;;) {
            if (IsWord("FILEVERSION")) Next(), versionPair(&fixed[2]);
            else if (IsWord("PRODUCTVERSION")) Next(), versionPair(&fixed[4]);
            else if (IsWord("FILEFLAGSMASK")) Next(), fixed[6] = static_cast<uint32_t>(Expression());
            else if (IsWord("FILEFLAGS")) Next(), fixed[7] = static_cast<uint32_t>(Expression());
            else if (IsWord("FILEOS")) Next(), fixed[8] = static_cast<uint32_t>(Expression());
            else if (IsWord("FILETYPE")) Next(), fixed[9] = static_cast<uint32_t>(Expression());
            else if (IsWord("FILESUBTYPE")) Next(), fixed[10] = static_cast<uint32_t>(Expression());
            else break;
        }
        Bytes value;
        for (uint32_t word : fixed) Put32(value, word);
        out_.push_back({16, id, language_, VersionNode(u"VS_VERSION_INFO", value, 0, VersionChildren())});
    }
    // The children between BEGIN and END: BLOCK "key" with children of its own, or
    // VALUE "key", then a text or a list of numbers (WORDs, DWORDs when written with L).
    Bytes VersionChildren()
    {
        if (!Begin()) Fail("expected BEGIN");
        Bytes children;
        while (!AtEnd()) {
            Align4(children);
            if (IsWord("BLOCK")) {
                Next();
                const std::u16string key = Text();
                Bytes node = VersionNode(key, {}, 1, VersionChildren());
                children.insert(children.end(), node.begin(), node.end());
                continue;
            }
            if (!IsWord("VALUE")) Fail("expected BLOCK or VALUE");
            Next();
            const std::u16string key = Text();
            Bytes value;
            uint16_t type = 0;
            if (Comma() && Peek().kind == Token::String) {
                std::u16string text;
                while (Peek().kind == Token::String) text += Text();
                // A script's own terminating "\0" is the one the value carries anyway.
                if (!text.empty() && text.back() == 0) text.pop_back();
                PutText(value, text);
                type = 1;
            } else {
                do {
                    const bool wide = Peek().kind == Token::Number &&
                                      (Peek().text.back() == 'L' || Peek().text.back() == 'l');
                    const uint32_t number = static_cast<uint32_t>(Expression());
                    if (wide) Put32(value, number);
                    else Put16(value, static_cast<uint16_t>(number));
                } while (Comma());
            }
            Bytes node = VersionNode(key, value, type, {});
            children.insert(children.end(), node.begin(), node.end());
        }
        return children;
    }
    static Bytes VersionNode(const std::u16string& key, const Bytes& value, uint16_t type, const Bytes& children)
    {
        Bytes b;
        Put16(b, 0);
        Put16(b, static_cast<uint16_t>(type == 1 ? value.size() / 2 : value.size()));
        Put16(b, type);
        PutText(b, key);
        Align4(b);
        b.insert(b.end(), value.begin(), value.end());
        if (!children.empty()) {
            Align4(b);
            b.insert(b.end(), children.begin(), children.end());
        }
        if (b.size() > 0xFFFF) throw Failure("version block too long");
        b[0] = static_cast<uint8_t>(b.size() & 0xFF);
        b[1] = static_cast<uint8_t>(b.size() >> 8);
        return b;
    }

    struct Item {
        uint32_t style, exStyle = 0, helpId = 0;
        int16_t x, y, cx, cy;
        uint32_t id;
        uint16_t classAtom = 0;
        std::u16string className;
        std::u16string title;
        uint16_t titleOrdinal = 0;
    };

    void Dialog(uint16_t id)
    {
        int16_t x = static_cast<int16_t>(Expression());
        Comma();
        int16_t y = static_cast<int16_t>(Expression());
        Comma();
        int16_t cx = static_cast<int16_t>(Expression());
        Comma();
        int16_t cy = static_cast<int16_t>(Expression());
        uint32_t helpId = Comma() ? static_cast<uint32_t>(Expression()) : 0;
        uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU, exStyle = 0;
        bool styleGiven = false, captionGiven = false;
        std::u16string caption, face, className;
        uint16_t pointSize = 0, weight = FW_NORMAL;
        uint8_t italic = 0, charset = 1;
        for (;;) {
            if (IsWord("STYLE")) {
                Next();
                style = static_cast<uint32_t>(Expression());
                styleGiven = true;
            } else if (IsWord("EXSTYLE")) {
                Next();
                exStyle = static_cast<uint32_t>(Expression());
            } else if (IsWord("CAPTION")) {
                Next();
                caption = Text();
                captionGiven = true;
            } else if (IsWord("FONT")) {
                Next();
                pointSize = static_cast<uint16_t>(Expression());
                Comma();
                face = Text();
                if (Comma()) weight = static_cast<uint16_t>(Expression());
                if (Comma()) italic = static_cast<uint8_t>(Expression());
                if (Comma()) charset = static_cast<uint8_t>(Expression());
            } else if (IsWord("CLASS")) {
                Next();
                className = Text();
            } else if (IsWord("MENU")) {
                Next();
                Next();
            } else if (IsWord("LANGUAGE")) {
                Next();
                Language();
            } else if (IsWord("CHARACTERISTICS") || IsWord("VERSION")) {
                Next();
                Expression();
            } else {
                break;
            }
        }
        if (captionGiven && !styleGiven) style |= WS_CAPTION;
        if (!face.empty()) style |= DS_SETFONT;
        std::vector<Item> items;
        if (!Begin()) Fail("expected BEGIN");
        while (!AtEnd()) items.push_back(Control());

        Bytes b;
        Put16(b, 1), Put16(b, 0xFFFF);
        Put32(b, helpId), Put32(b, exStyle), Put32(b, style);
        Put16(b, static_cast<uint16_t>(items.size()));
        Put16(b, x), Put16(b, y), Put16(b, cx), Put16(b, cy);
        Put16(b, 0);  // no menu
        if (className.empty()) Put16(b, 0);
        else PutText(b, className);
        PutText(b, caption);
        if (style & DS_SETFONT) {
            Put16(b, pointSize), Put16(b, weight);
            b.push_back(italic), b.push_back(charset);
            PutText(b, face);
        }
        for (const Item& item : items) {
            Align4(b);
            Put32(b, item.helpId), Put32(b, item.exStyle), Put32(b, item.style);
            Put16(b, item.x), Put16(b, item.y), Put16(b, item.cx), Put16(b, item.cy);
            Put32(b, item.id);
            if (item.classAtom != 0) Put16(b, 0xFFFF), Put16(b, item.classAtom);
            else PutText(b, item.className);
            if (item.titleOrdinal != 0) Put16(b, 0xFFFF), Put16(b, item.titleOrdinal);
            else PutText(b, item.title);
            Put16(b, 0);  // no creation data
        }
        out_.push_back({5, id, language_, b});
    }

    void Rect(Item& item, bool sizeOptional = false)
    {
        item.x = static_cast<int16_t>(Expression());
        Comma();
        item.y = static_cast<int16_t>(Expression());
        if (sizeOptional && !IsPunct(',')) {
            item.cx = item.cy = 0;
            return;
        }
        Comma();
        item.cx = static_cast<int16_t>(Expression());
        Comma();
        item.cy = static_cast<int16_t>(Expression());
    }
    // The optional ", style [, exstyle [, helpid]]" tail of a control statement.
    // A combo box's kind (the low two bits) given in the script replaces the default kind.
    void Tail(Item& item, uint32_t defaults, uint32_t kindMask = 0)
    {
        item.style = defaults;
        if (Comma()) {
            item.style = StyleWith(defaults & ~kindMask);
            if ((item.style & kindMask) == 0) item.style |= defaults & kindMask;
        }
        if (Comma()) item.exStyle = static_cast<uint32_t>(Expression());
        if (Comma()) item.helpId = static_cast<uint32_t>(Expression());
    }

    static uint16_t AtomOf(const std::u16string& name)
    {
        if (name == u"Button" || name == u"BUTTON") return 0x80;
        if (name == u"Edit" || name == u"EDIT") return 0x81;
        if (name == u"Static" || name == u"STATIC") return 0x82;
        if (name == u"ListBox" || name == u"LISTBOX") return 0x83;
        if (name == u"ComboBox" || name == u"COMBOBOX") return 0x85;
        return 0;
    }

    Item Control()
    {
        if (Peek().kind != Token::Word) Fail("expected a control statement");
        const std::string kind = Next().text;
        Item item{};
        const uint32_t base = WS_CHILD | WS_VISIBLE;
        struct TextControl {
            const char* name;
            uint16_t atom;
            uint32_t style;
        };
        static const TextControl kTextControls[] = {
            {"LTEXT", 0x82, SS_LEFT | WS_GROUP},
            {"RTEXT", 0x82, SS_RIGHT | WS_GROUP},
            {"CTEXT", 0x82, SS_CENTER | WS_GROUP},
            {"PUSHBUTTON", 0x80, BS_PUSHBUTTON | WS_TABSTOP},
            {"DEFPUSHBUTTON", 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {"CHECKBOX", 0x80, BS_CHECKBOX | WS_TABSTOP},
            {"AUTOCHECKBOX", 0x80, BS_AUTOCHECKBOX | WS_TABSTOP},
            {"STATE3", 0x80, BS_3STATE | WS_TABSTOP},
            {"AUTO3STATE", 0x80, BS_AUTO3STATE | WS_TABSTOP},
            {"RADIOBUTTON", 0x80, BS_RADIOBUTTON},
            {"AUTORADIOBUTTON", 0x80, BS_AUTORADIOBUTTON},
            {"GROUPBOX", 0x80, BS_GROUPBOX},
        };
        for (const TextControl& c : kTextControls) {
            if (kind != c.name) continue;
            item.title = Text();
            Comma();
            item.id = static_cast<uint32_t>(Expression());
            Comma();
            Rect(item);
            item.classAtom = c.atom;
            Tail(item, base | c.style);
            return item;
        }
        if (kind == "EDITTEXT" || kind == "COMBOBOX" || kind == "LISTBOX") {
            item.id = static_cast<uint32_t>(Expression());
            Comma();
            Rect(item);
            if (kind == "EDITTEXT") item.classAtom = 0x81, Tail(item, base | ES_LEFT | WS_BORDER | WS_TABSTOP);
            else if (kind == "COMBOBOX") item.classAtom = 0x85, Tail(item, base | CBS_SIMPLE | WS_TABSTOP, 3);
            else item.classAtom = 0x83, Tail(item, base | LBS_NOTIFY | WS_BORDER);
            return item;
        }
        if (kind == "ICON") {
            if (Peek().kind == Token::String) item.title = Text();
            else item.titleOrdinal = static_cast<uint16_t>(Expression());
            Comma();
            item.id = static_cast<uint32_t>(Expression());
            Comma();
            Rect(item, true);
            item.classAtom = 0x82;
            Tail(item, base | SS_ICON);
            return item;
        }
        if (kind == "CONTROL") {
            if (Peek().kind == Token::String) item.title = Text();
            else item.titleOrdinal = static_cast<uint16_t>(Expression());
            Comma();
            item.id = static_cast<uint32_t>(Expression());
            Comma();
            item.className = Text();
            item.classAtom = AtomOf(item.className);
            Comma();
            item.style = StyleWith(base);
            Comma();
            Rect(item);
            if (Comma()) item.exStyle = static_cast<uint32_t>(Expression());
            if (Comma()) item.helpId = static_cast<uint32_t>(Expression());
            return item;
        }
        Fail("unknown control statement " + kind);
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    std::map<std::string, long long> defines_;
    std::string folder_;
    uint16_t language_ = 0;
    uint16_t nextIconId_ = 1;
    bool versionSeen_ = false;
    std::map<uint16_t, std::vector<std::u16string>> strings_;
    std::vector<ResourceOut> out_;
};

std::string Generate(const std::vector<ResourceOut>& resources)
{
    std::ostringstream out;
    out << "// Generated by qvrc from the module's resource script; do not edit.\n"
           "#include \"winuser.h\"\n\nnamespace {\n\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        // The version block also lies where GetFileVersionInfoW finds it in the file.
        // (alignas first: clang takes no C++ attribute after a GNU one.)
        out << "alignas(4) ";
        if (resources[i].type == 16) out << "__attribute__((section(\"" QV_VERSION_SECTION "\"), used)) ";
        out << "const BYTE kData" << i << "[] = {";
        const Bytes& data = resources[i].data;
        for (size_t k = 0; k < data.size(); ++k) out << (k % 24 == 0 ? "\n    " : "") << static_cast<int>(data[k]) << ",";
        if (data.empty()) out << "0";
        out << "\n};\n";
    }
    out << "\nconst QV_RESOURCE kResources[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const ResourceOut& r = resources[i];
        out << "    {MAKEINTRESOURCEW(" << r.type << "), MAKEINTRESOURCEW(" << r.id << "), " << r.language << ", kData" << i
            << ", " << r.data.size() << "},\n";
    }
    out << "    {nullptr, nullptr, 0, nullptr, 0},\n};\n\n"
           "// The module's resources are found through its image, so they are registered as it loads\n"
           "// and unregistered as it unloads: unlike the platform's own tables, they end with it.\n"
           "#if defined(__clang__)\n"
           "#pragma clang diagnostic ignored \"-Wexit-time-destructors\"\n"
           "#endif\n"
           "struct Registration {\n"
           "    Registration() { QvRegisterResources(kResources, kResources); }\n"
           "    ~Registration() { QvUnregisterResources(kResources); }\n"
           "} gRegistration;\n\n}  // namespace\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvrc script.rc output.cpp\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw Failure(std::string("cannot read ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        std::string path = argv[1];
        std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
        std::map<std::string, long long> defines;
        std::vector<Token> tokens = Lexer(text.str(), path).Run(defines, folder);
        std::vector<ResourceOut> resources = Compiler(std::move(tokens), defines, folder).Run();
        std::string source = Generate(resources);
        std::ofstream out(argv[2], std::ios::binary);
        out << source;
        if (!out) throw Failure(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
