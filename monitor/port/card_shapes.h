// Cards of every shape the engines print, with what the printer must see: the card steps from the
// first check to the eject (the same on both transports), and the passes each side of the card
// received.
#pragma once

#include <string>
#include <vector>

#include "card_stream.h"
#include "card_transcript.h"
#include "qvemu/printer_model.h"

namespace pmtest {

struct CardShape {
    const char* name;
    CardStream stream;
    std::vector<std::string> steps;  // per card, from the ribbon read to the eject
    std::vector<int> front, back;    // plane bits of each pass on the card's two sides
    int cards = 1;
};

inline std::vector<CardShape> CardShapes()
{
    using namespace jobstream;
    using Steps = std::vector<std::string>;
    std::vector<CardShape> shapes;
    auto twoSided = [](DWORD flags, bool frontPlanes) {
        CardStream s;
        s.JobHeader(1, 32, 0, 0, flags);
        if (frontPlanes) s.Colour();
        s.PageEnd().Settings({{70, 3}}).Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
        return s;
    };
    const Steps checks = {"status", "property"};
    auto with = [&](Steps tail) {
        Steps steps = checks;
        steps.insert(steps.end(), tail.begin(), tail.end());
        return steps;
    };
    {
        CardStream s;
        s.JobHeader(1, 16).Settings({{70, 3}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
        shapes.push_back({"one-sided colour", s,
                          with({"settings", "load", "image", "image", "image", "image", "print", "retransfer+eject"}),
                          {3}, {}});
    }
    shapes.push_back({"two sides, K and UV pages on the back", twoSided(0, true),
                      with({"property", "settings", "load", "image", "image", "image", "print", "retransfer+turn",
                            "image", "image", "print", "retransfer+eject"}),
                      {1}, {6}});
    shapes.push_back({"empty front: loaded, turned", twoSided(0, false),
                      with({"property", "settings", "load", "move", "image", "image", "print", "retransfer+eject"}),
                      {}, {6}});
    shapes.push_back({"back page first", twoSided(kJobFlagBackFirst, true),
                      with({"property", "settings", "load", "image", "image", "print", "retransfer+turn", "image",
                            "image", "image", "print", "retransfer+eject"}),
                      {6}, {1}});
    {
        CardStream s;
        s.JobHeader(3, 16).Colour().PageEnd().JobEnd();
        shapes.push_back({"copies 3", s,
                          with({"settings", "load", "image", "image", "image", "print", "retransfer+eject"}), {1}, {},
                          3});
    }
    {
        CardStream s;
        s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(2, 0).PageEnd().JobEnd();
        shapes.push_back({"UV selection 2: a pass of its own", s,
                          with({"property", "settings", "load", "image", "print", "retransfer", "image", "print",
                                "retransfer+eject"}),
                          {2, 4}, {}});
    }
    return shapes;
}

inline std::vector<int> PassPlanes(const std::vector<qvemu::FilmPass>& passes)
{
    std::vector<int> planes;
    for (const qvemu::FilmPass& pass : passes) planes.push_back(pass.planes);
    return planes;
}

}  // namespace pmtest
