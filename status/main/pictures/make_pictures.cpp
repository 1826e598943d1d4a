// Draws the status monitor's pictures (printer and laminator states, the status page, the
// resolution and the ribbons) as small GIF files into the folder given, beside the program.
#include <gif_lib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Colour = GifColorType;
using Pixel = std::function<int(int x, int y)>;  // an index into the palette

// Asks pixel for a palette index at each point, left to right and top to bottom, and encodes the
// rows as they come. The result is true only when every row was written and the file closed
// without an error.
bool Write(const std::string& path, int width, int height, std::vector<Colour> palette, const Pixel& pixel)
{
    // The GIF library makes colour maps only for counts that are powers of two, so shorter
    // palettes are filled with black to eight: a six-panel-style palette of seven entries gets one
    // more. A palette longer than eight must bring such a count itself.
    while (palette.size() < 8)
        palette.push_back({0, 0, 0});
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) return false;
    ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
    // The screen description must go out before the image description. The image passes no map of
    // its own, so its indexes refer to the screen's palette.
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(size_t(width), 0);
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x)
            line[size_t(x)] = GifPixelType(pixel(x, y));
        ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
    // The library keeps its own copy of the map from the screen description, so this one is
    // released here on success and failure alike.
    GifFreeMapObject(map);
    // The close stands first in the condition so that it also runs, and frees the handle, after a
    // failed row.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A state picture: a lamp of the state's colour on a grey body (a printer or a laminator).
bool State(const std::string& path, Colour lamp, bool laminator)
{
    return Write(path, 40, 32, {{255, 255, 255}, {96, 96, 96}, lamp, {200, 200, 200}}, [&](int x, int y) {
        const int dx = x - 30, dy = y - 9;
        // A disc of radius 4 around (30, 9), tested before the body so that it lies on top. It
        // covers rows 5 to 13: inside the printer's body, which starts at row 4, but just above
        // the laminator's, which starts at row 14.
        if (dx * dx + dy * dy <= 16) return 2;
        const bool body = laminator ? (y >= 14 && y < 28 && x >= 2 && x < 38) : (y >= 4 && y < 28 && x >= 4 && x < 36);
        if (!body) return 0;
        return (y == 20 && x > 8 && x < 28) ? 3 : 1;
    });
}

// A ribbon: a band of each panel's colour.
bool Ribbon(const std::string& path, std::vector<Colour> panels)
{
    std::vector<Colour> palette = {{255, 255, 255}, {64, 64, 64}};
    for (const Colour& c : panels)
        palette.push_back(c);
    const int n = int(panels.size());
    return Write(path, 60, 20, palette, [&](int x, int y) {
        if (y == 0 || y == 19 || x == 0 || x == 59) return 1;
        // The 58 columns inside the frame are shared out by integer division. With four panels, x
        // = 15 gives 2 + 56 / 58 = 2, x = 16 gives 2 + 60 / 58 = 3, and the last column, x = 58,
        // gives 2 + 228 / 58 = 5, so the index stays within the palette.
        return 2 + (x - 1) * n / 58;
    });
}

}  // namespace

// Exit code 2 means wrong arguments, 1 a picture that could not be written, 0 success. The chain
// of && stops at the first failure, and pictures written before it stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Colour green{0, 170, 0}, yellow{230, 190, 0}, red{220, 0, 0};
    const Colour cyan{0, 160, 230}, magenta{220, 0, 130}, ylw{250, 220, 0}, black{20, 20, 20};
    const Colour overlay{210, 210, 240}, uv{120, 60, 200};
    bool ok = State(dir + "P_READY.gif", green, false) && State(dir + "P_RUN.gif", yellow, false) &&
              State(dir + "P_ERROR.gif", red, false) && State(dir + "L_READY.gif", green, true) &&
              State(dir + "L_RUN.gif", yellow, true) && State(dir + "L_ERROR.gif", red, true);
    // The status page: a card, blank or with a cleaning brush across it.
    for (bool cleaning : {false, true}) {
        ok = ok && Write(dir + (cleaning ? "CLEANING.gif" : "LOGO.gif"), 120, 76,
                         {{255, 255, 255}, {40, 80, 160}, {150, 150, 150}, {200, 120, 40}}, [&](int x, int y) {
                             // Tested before the margin, so the brush runs over the whole width,
                             // beyond the card's edges.
                             if (cleaning && y >= 34 && y < 42) return 3;
                             if (x < 6 || x >= 114 || y < 6 || y >= 70) return 0;
                             if (x == 6 || x == 113 || y == 6 || y == 69) return 1;
                             return (y >= 14 && y < 22 && x >= 14 && x < 60) ? 2 : 0;
                         });
    }
    ok = ok && Write(dir + "600DPI.gif", 48, 20, {{255, 255, 255}, {40, 80, 160}}, [](int x, int y) {
             // Besides the frame, every second group of four columns is filled in rows 7 to 13: x
             // = 8 to 11 is drawn, x = 12 to 15 is left white.
             return (y < 2 || y >= 18 || x < 2 || x >= 46 || ((x / 4) % 2 == 0 && y > 6 && y < 14)) ? 1 : 0;
         });
    ok = ok && Ribbon(dir + "YMCK.gif", {ylw, magenta, cyan, black}) &&
         Ribbon(dir + "YMCKPO.gif", {ylw, magenta, cyan, black, overlay}) && Ribbon(dir + "K.gif", {black}) &&
         Ribbon(dir + "YMCKK.gif", {ylw, magenta, cyan, black, black}) &&
         Ribbon(dir + "YMCKUV.gif", {ylw, magenta, cyan, black, uv}) && Ribbon(dir + "KUVK.gif", {black, uv, black}) &&
         Ribbon(dir + "INKUNK.gif", {{160, 160, 160}});
    return ok ? 0 : 1;
}
