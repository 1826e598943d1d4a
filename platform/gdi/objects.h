// The engine's drawing objects behind the CLIPOBJ, BRUSHOBJ, XLATEOBJ, PATHOBJ, FONTOBJ and
// STROBJ records it hands to drivers. Every object the engine made is registered, so a pointer
// it did not make is recognised (and read only through its public record).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvplat/raster.h"
#include "winddi.h"

namespace qvgdi {

struct Object {
    virtual ~Object() = default;
};

struct ClipObject : Object {
    CLIPOBJ object = {};
    std::vector<RECTL> rects;
    size_t next = 0;
};

struct BrushObject : Object {
    BRUSHOBJ object = {};
    // A pattern brush: its 24-bit pixels, row-major.
    LONG width = 0, height = 0;
    std::vector<uint32_t> pattern;
};

struct XlateObject : Object {
    XLATEOBJ object = {};
    bool swap = false;  // red and blue bytes change places
};

struct PathFigure {
    std::vector<POINTFIX> points;
    bool closed = false;
    bool beziers = false;  // the points after the first come in threes: two controls and an end
};
struct PathObject : Object {
    PATHOBJ object = {};
    std::vector<PathFigure> figures;
    size_t next = 0;
};

struct FontObject : Object {
    FONTOBJ object = {};
    LOGFONTW logFont = {};
    std::shared_ptr<qvplat::raster::Font> font;
};

struct StringObject : Object {
    STROBJ object = {};
    std::u16string text;
    std::vector<GLYPHPOS> glyphs;
    bool enumerated = false;
};

// The engine object behind a record, or nullptr when the engine did not make it.
Object* FindObject(const void* record);
template <typename T>
T* Find(const void* record)
{
    return dynamic_cast<T*>(FindObject(record));
}

// Figures of a path in device pixels, curves flattened.
std::vector<qvplat::raster::Figure> PathFigures(PATHOBJ* path);

}  // namespace qvgdi
