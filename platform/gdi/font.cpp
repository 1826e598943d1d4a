// The drawing core's text: faces from fixed font files rendered by FreeType as 1-bit glyphs
// (GDI's non-anti-aliased text), with Windows' LOGFONT height rule and metrics.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qvplat/raster.h"

namespace qvplat::raster {

namespace {

// The font files: Debian's DejaVu faces for Latin text, IPA Gothic for Japanese and WenQuanYi
// Micro Hei for Chinese faces, whose simplified characters IPA Gothic lacks. A character the
// chosen face lacks is drawn from the others that have it (FallbacksOf).
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kIpa = "/usr/share/fonts/opentype/ipafont-gothic/";
constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/";

enum class Family { Sans, Serif, Mono, Gothic, PGothic, Chinese };

bool Contains(const std::u16string& text, std::u16string_view part)
{
    std::u16string lower;
    for (char16_t c : text)
        lower.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    return lower.find(part) != std::u16string::npos;
}

Family FamilyOf(const std::u16string& face)
{
    for (std::u16string_view chinese : {u"simsun", u"simhei", u"yahei", u"kaiti", u"fangsong", u"mingliu", u"宋体",
                                        u"黑体", u"微软雅黑", u"新細明體"})
        if (Contains(face, chinese)) return Family::Chinese;
    bool japanese = std::any_of(face.begin(), face.end(), [](char16_t c) { return c >= 0x3000; });
    if (japanese || Contains(face, u"gothic") || Contains(face, u"mincho") || Contains(face, u"meiryo")) {
        bool proportional = Contains(face, u"pgothic") || Contains(face, u"pmincho") || Contains(face, u"ui gothic") ||
                            Contains(face, u"meiryo") || Contains(face, u"メイリオ") ||
                            face.find(u'Ｐ') != std::u16string::npos;
        return proportional ? Family::PGothic : Family::Gothic;
    }
    for (std::u16string_view mono : {u"courier", u"consolas", u"console", u"mono", u"terminal", u"fixedsys"})
        if (Contains(face, mono)) return Family::Mono;
    for (std::u16string_view serif : {u"times", u"serif", u"georgia", u"century", u"roman", u"garamond"})
        if (Contains(face, serif) && !Contains(face, u"sans serif")) return Family::Serif;
    return Family::Sans;
}

std::string FileOf(Family family, bool bold)
{
    switch (family) {
        case Family::Serif:
            return std::string(kDejaVu) + (bold ? "DejaVuSerif-Bold.ttf" : "DejaVuSerif.ttf");
        case Family::Mono:
            return std::string(kDejaVu) + (bold ? "DejaVuSansMono-Bold.ttf" : "DejaVuSansMono.ttf");
        case Family::Gothic:
            return std::string(kIpa) + "ipag.ttf";
        case Family::PGothic:
            return std::string(kIpa) + "ipagp.ttf";
        case Family::Chinese:
            return std::string(kWqy) + "wqy-microhei.ttc";
        case Family::Sans:
            break;
    }
    return std::string(kDejaVu) + (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
}

// The faces asked in turn for a character the chosen family lacks: Japanese, then Chinese, then
// Latin symbols, leaving out the family itself.
std::vector<std::string> FallbacksOf(Family family)
{
    std::vector<std::string> files;
    if (family != Family::Gothic && family != Family::PGothic) files.push_back(FileOf(Family::Gothic, false));
    if (family != Family::Chinese) files.push_back(FileOf(Family::Chinese, false));
    if (family != Family::Sans) files.push_back(FileOf(Family::Sans, false));
    return files;
}

LONG Round26(FT_Pos v)
{
    return static_cast<LONG>((v + 32) >> 6);
}

// One FreeType library for every face; opening and closing faces is serialised on it.
struct FaceLibrary {
    std::mutex lock;
    FT_Library library = nullptr;
    // Recently used fonts stay open with their glyphs; unused ones go once there are many.
    std::map<std::tuple<std::u16string, LONG, LONG, bool, bool, bool>, std::shared_ptr<Font>> cache;
    FaceLibrary() { FT_Init_FreeType(&library); }
};
FaceLibrary& Faces()
{
    static FaceLibrary* faces = new FaceLibrary;
    return *faces;
}

FT_Face OpenFace(const std::string& file)
{
    FaceLibrary& faces = Faces();
    FT_Face face = nullptr;
    if (faces.library == nullptr || FT_New_Face(faces.library, file.c_str(), 0, &face) != 0) return nullptr;
    return face;
}

class FreeTypeFont final : public Font {
public:
    FreeTypeFont(const FontRequest& request, FT_Face face, std::vector<std::string> fallbacks, bool synthBold,
                 std::string file)
        : request_(request), face_(face), fallbackFiles_(std::move(fallbacks)), synthBold_(synthBold),
          file_(std::move(file))
    {
        Size();
    }
    ~FreeTypeFont() override
    {
        std::lock_guard<std::mutex> guard(Faces().lock);
        FT_Done_Face(face_);
        for (FT_Face fallback : fallbacks_)
            if (fallback != nullptr) FT_Done_Face(fallback);
    }

    const FontRequest& Request() const override { return request_; }
    TextMetrics Metrics() const override { return metrics_; }

    const Glyph& GlyphOf(char16_t c) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return GlyphLocked(c);
    }

    SIZE Measure(std::u16string_view text, std::vector<LONG>* advances) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        LONG width = 0;
        if (advances != nullptr) advances->clear();
        for (char16_t c : text) {
            LONG advance = GlyphLocked(c).advance;
            width += advance;
            if (advances != nullptr) advances->push_back(advance);
        }
        return {width, metrics_.height};
    }

    void Draw(const Canvas& canvas, const Clip& clip, LONG x, LONG y, std::u16string_view text, uint32_t pixel,
              bool baseline, const LONG* advances) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        LONG base = baseline ? y : y + metrics_.ascent;
        LONG pen = x;
        const RECTL& bounds = clip.Bounds();
        for (size_t i = 0; i < text.size(); ++i) {
            const Glyph& glyph = GlyphLocked(text[i]);
            LONG left = pen + glyph.left, top = base - glyph.top;
            if (left < bounds.right && left + glyph.width > bounds.left && top < bounds.bottom &&
                top + glyph.rows > bounds.top) {
                for (const Glyph::Run& run : glyph.runs)
                    PaintSpans(canvas, clip, pixel, kMixCopy, top + run.y, left + run.left, left + run.right);
            }
            pen += advances != nullptr ? advances[i] : glyph.advance;
        }
        if (request_.underline || request_.strikeOut) {
            auto line = [&](LONG position, LONG thickness) {
                RECTL bar = {x, base - position, pen, base - position + std::max<LONG>(thickness, 1)};
                if (bar.left > bar.right) std::swap(bar.left, bar.right);
                FillRect(canvas, clip, bar, pixel);
            };
            if (request_.underline) line(underlinePosition_, underlineThickness_);
            if (request_.strikeOut) line(strikePosition_, underlineThickness_);
        }
    }

    std::string File() const override { return file_; }

private:
    // Sets the pixel size from the LOGFONT height and works out the metrics Windows reports:
    // the cell is the OS/2 table's Windows ascent plus descent.
    void Size()
    {
        TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        double units = face_->units_per_EM;
        double ascentUnits = os2 != nullptr ? os2->usWinAscent : face_->ascender;
        double descentUnits = os2 != nullptr ? os2->usWinDescent : -face_->descender;
        LONG height = request_.height == 0 ? -12 : request_.height;
        double em = height < 0 ? -static_cast<double>(height)
                               : static_cast<double>(height) * units / std::max(1.0, ascentUnits + descentUnits);
        em = std::clamp(em, 1.0, 4096.0);
        emPixels_ = static_cast<FT_UInt>(std::lround(em));
        if (emPixels_ == 0) emPixels_ = 1;
        FT_Set_Pixel_Sizes(face_, 0, emPixels_);
        double scale = emPixels_ / units;
        metrics_.ascent = static_cast<LONG>(std::lround(ascentUnits * scale));
        metrics_.descent = static_cast<LONG>(std::lround(descentUnits * scale));
        metrics_.height = metrics_.ascent + metrics_.descent;
        metrics_.internalLeading = std::max<LONG>(0, metrics_.height - static_cast<LONG>(emPixels_));
        metrics_.averageWidth =
            static_cast<LONG>(std::lround((os2 != nullptr ? os2->xAvgCharWidth : units / 2) * scale));
        metrics_.maxWidth = static_cast<LONG>(std::lround(face_->max_advance_width * scale));
        underlinePosition_ = static_cast<LONG>(std::lround(face_->underline_position * scale));
        underlineThickness_ = static_cast<LONG>(std::lround(face_->underline_thickness * scale));
        strikePosition_ = static_cast<LONG>(
            std::lround((os2 != nullptr && os2->yStrikeoutPosition > 0 ? os2->yStrikeoutPosition : units / 4) * scale));
    }

    const Glyph& GlyphLocked(char16_t c)
    {
        // Text is drawn and measured a character at a time, again and again: a glyph once made is
        // found through a table of 256 pages of 256 characters (the map's glyphs never move).
        auto& page = pages_[c >> 8];
        if (page != nullptr && (*page)[c & 0xFF] != nullptr) return *(*page)[c & 0xFF];
        if (page == nullptr) page = std::make_unique<std::array<const Glyph*, 256>>();
        const Glyph& made = MakeGlyph(c);
        (*page)[c & 0xFF] = &made;
        return made;
    }

    const Glyph& MakeGlyph(char16_t c)
    {
        auto it = glyphs_.find(c);
        if (it != glyphs_.end()) return it->second;
        Glyph& glyph = glyphs_[c];
        FT_Face face = face_;
        FT_UInt index = FT_Get_Char_Index(face_, c);
        for (size_t k = 0; index == 0 && k < fallbackFiles_.size(); ++k) {
            FT_Face other = Fallback(k);
            FT_UInt found = other != nullptr ? FT_Get_Char_Index(other, c) : 0;
            if (found != 0) face = other, index = found;
        }
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) return glyph;
        FT_GlyphSlot slot = face->glyph;
        if (synthBold_ || (face != face_ && request_.weight >= 600)) FT_GlyphSlot_Embolden(slot);
        if (request_.italic) FT_GlyphSlot_Oblique(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<LONG>(bitmap.width);
        glyph.rows = static_cast<LONG>(bitmap.rows);
        glyph.pitch = (glyph.width + 7) / 8;
        glyph.advance = Round26(slot->advance.x);
        glyph.bits.assign(static_cast<size_t>(glyph.pitch) * static_cast<size_t>(glyph.rows), 0);
        for (LONG y = 0; y < glyph.rows; ++y) {
            const unsigned char* row = bitmap.pitch >= 0
                                           ? bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch
                                           : bitmap.buffer + static_cast<ptrdiff_t>(glyph.rows - 1 - y) * -bitmap.pitch;
            std::copy(row, row + glyph.pitch, glyph.bits.begin() + static_cast<ptrdiff_t>(y) * glyph.pitch);
        }
        glyph.Spans(0, 0, [&](LONG row, LONG l, LONG r) { glyph.runs.push_back({row, l, r}); });
        return glyph;
    }

    // The fallback faces are opened the first time a character is missing, at the font's size.
    FT_Face Fallback(size_t k)
    {
        if (fallbacks_.size() < fallbackFiles_.size()) fallbacks_.resize(fallbackFiles_.size(), nullptr);
        if (fallbacks_[k] == nullptr && !fallbackTried_[k]) {
            fallbackTried_[k] = true;
            {
                std::lock_guard<std::mutex> guard(Faces().lock);
                fallbacks_[k] = OpenFace(fallbackFiles_[k]);
            }
            if (fallbacks_[k] != nullptr) FT_Set_Pixel_Sizes(fallbacks_[k], 0, emPixels_);
        }
        return fallbacks_[k];
    }

    FontRequest request_;
    FT_Face face_;
    std::vector<std::string> fallbackFiles_;
    std::vector<FT_Face> fallbacks_;
    std::vector<bool> fallbackTried_ = std::vector<bool>(fallbackFiles_.size(), false);
    bool synthBold_;
    std::string file_;
    FT_UInt emPixels_ = 12;
    TextMetrics metrics_;
    LONG underlinePosition_ = 0, underlineThickness_ = 1, strikePosition_ = 0;
    std::mutex lock_;
    std::unordered_map<char16_t, Glyph> glyphs_;
    std::array<std::unique_ptr<std::array<const Glyph*, 256>>, 256> pages_;
};

}  // namespace

std::shared_ptr<Font> Font::Create(const FontRequest& request)
{
    constexpr size_t kKeptFonts = 32;
    FaceLibrary& faces = Faces();
    // Fonts let go of are closed after the lock is released (closing takes it too).
    std::vector<std::shared_ptr<Font>> released;
    std::lock_guard<std::mutex> guard(faces.lock);
    auto key = std::make_tuple(request.face, request.height, request.weight, request.italic, request.underline,
                               request.strikeOut);
    auto cached = faces.cache.find(key);
    if (cached != faces.cache.end()) return cached->second;
    if (faces.cache.size() >= kKeptFonts)
        for (auto it = faces.cache.begin(); it != faces.cache.end();) {
            if (it->second.use_count() == 1) {
                released.push_back(std::move(it->second));
                it = faces.cache.erase(it);
            } else {
                ++it;
            }
        }
    Family family = FamilyOf(request.face);
    bool bold = request.weight >= 600;
    bool latin = family != Family::Gothic && family != Family::PGothic && family != Family::Chinese;
    std::string file = FileOf(family, bold && latin);
    FT_Face face = OpenFace(file);
    if (face == nullptr && family == Family::Chinese) {
        // Without the Chinese face the Japanese one draws what it has.
        file = FileOf(Family::Gothic, false);
        face = OpenFace(file);
    }
    if (face == nullptr && latin) {
        // Without the Latin faces the Japanese one still draws Latin text.
        file = FileOf(Family::Gothic, false);
        face = OpenFace(file);
        latin = false;
    }
    if (face == nullptr) return nullptr;
    auto font = std::make_shared<FreeTypeFont>(request, face, FallbacksOf(family), bold && !latin, file);
    faces.cache[key] = font;
    return font;
}

}  // namespace qvplat::raster
